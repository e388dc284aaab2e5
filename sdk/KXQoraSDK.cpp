/*
 * Implements the SDK entry object by forwarding to the heartbeat, the two authenticators, the
 * shared portal configuration and the token storage. startUpSDK must run first: it builds the
 * heartbeat and authenticators and registers this object for the connection notifications, whose
 * receivers set the four flags. Before it, the forwarding methods find null members and do
 * nothing. stopSDK releases the heartbeat, ends the observations and removes the console logger,
 * but keeps the authenticators. setBridgeToUseWithId is the one method here that writes the
 * resource cache, by handing a changed copy to the writer.
 */
#include "sdk/KXQoraSDK.h"

#include <utility>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "logging/LGTTYLogger.h"
#include "platform/NotificationCenter.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/Heartbeat/KXHeartbeat.h"
#include "sdk/LocalAuthentication/KXLocalAuthentication.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/PortalAuthentication/KXPortalAuthentication.h"
#include "sdk/ResourceSerializers/KXRuleSerializer1.h"
#include "sdk/model/KXError.h"

namespace {

// Present and equal: an absent value never counts as the same.
bool same(const std::optional<std::string>& cached, const std::optional<std::string>& given) {
    // Because two absent values still differ, a call with any of the five values absent, given or
    // cached, always rewrites the cache.
    return cached && given && *cached == *given;
}

}  // namespace

// Passkey is private, so outside callers can build the object only here, owned by a shared_ptr as
// shared_from_this in startUpSDK needs.
std::shared_ptr<KXQoraSDK> KXQoraSDK::create() { return std::make_shared<KXQoraSDK>(Passkey{}); }

KXQoraSDK::KXQoraSDK(Passkey) {}

KXQoraSDK::~KXQoraSDK() {
    // Ends the observations made in startUpSDK; without a notification manager there are none to
    // end.
    if (notificationManager_) notificationManager_->deregisterObjectForAllNotifications(this);
}

void KXQoraSDK::startUpSDK() {
    // The old heartbeat's schedulers hold it only weakly; stopped first, none polls on
    // after it is replaced.
    if (kxHeartbeat_) {
        kxHeartbeat_->stopLocalHeartbeat();
        kxHeartbeat_->stopPortalHeartbeat();
    }
    // Each start makes a fresh heartbeat and authenticators; neither heartbeat side runs until an
    // enable call.
    kxHeartbeat_ = KXHeartbeat::create();
    kxLocalAuthentication_ = KXLocalAuthentication::create();
    notificationManager_ = KXNotificationManager::defaultManager();

    // Registered once per object: a second start replaces the first start's observations.
    notificationManager_->deregisterObjectForAllNotifications(this);
    // shared_from_this needs an existing shared_ptr owner, which create provides; on an object not
    // owned that way this throws.
    auto self = shared_from_this();
    notificationManager_->registerObject(self, &KXQoraSDK::localConnectionNotificationReceiver,
                                         LOCAL_CONNECTION_NOTIFICATION);
    // All three failure names go to one receiver, so any of them reads as no local connection.
    for (auto name : {NO_LOCAL_CONNECTION_NOTIFICATION, NO_LOCAL_AUTHENTICATION_NOTIFICATION,
                      NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION}) {
        notificationManager_->registerObject(
            self, &KXQoraSDK::noLocalConnectionNotificationReceiver, name);
    }

    portalAuthentication_ = KXPortalAuthentication::create();

    notificationManager_->registerObject(self, &KXQoraSDK::portalConnectionNotificationReceiver,
                                         PORTAL_CONNECTION_NOTIFICATION);
    // Any of these five outcomes, token and bridge problems included, counts as a finished portal
    // heartbeat without a connection.
    for (auto name :
         {NO_PORTAL_CONNECTION_NOTIFICATION, NO_PORTAL_TOKEN_KNOWN_NOTIFICATION,
          NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION, PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION,
          PORTAL_AUTHENTICATION_FAILED_NOTIFICATION}) {
        notificationManager_->registerObject(
            self, &KXQoraSDK::noPortalConnectionNotificationReceiver, name);
    }

    // The rule serializers sit below the cache's reader; they read the live cache through it.
    KXRuleSerializer1::setBridgeResourcesCacheProvider(
        [] { return KXBridgeResourcesReader::readBridgeResourcesCache(); });

    // stopSDK removes this logger again.
    LGLog::addLogger(LGTTYLogger::sharedInstance());
}

void KXQoraSDK::stopSDK() {
    // Clears both local flags and stops the local heartbeat before the heartbeat is released.
    disableLocalConnection();
    // The portal side is stopped only while it runs; nothing here clears the portal flags, so they
    // keep their last values.
    if (kxHeartbeat_ && kxHeartbeat_->portalHeartbeatRunning()) {
        kxHeartbeat_->stopPortalHeartbeat();
    }
    // With the heartbeat gone, the heartbeat forwarders below do nothing until the next
    // startUpSDK.
    kxHeartbeat_.reset();
    // After this no receiver runs, so all four flags stay as they are.
    if (notificationManager_) notificationManager_->deregisterObjectForAllNotifications(this);
    LGLog::removeLogger(LGTTYLogger::sharedInstance());
}

void KXQoraSDK::enableLogging(bool enable) { KXLogging::setLogLevel(enable ? 7 : 0); }

void KXQoraSDK::setBridgeToUseWithId(const Text& bridgeId, const Text& ipAddress,
                                     const Text& userName, const Text& softwareVersion,
                                     const Text& apiVersion) {
    // The cache is read fresh on every call, so the comparison is against the configuration last
    // written.
    auto cache = KXBridgeResourcesReader::readBridgeResourcesCache();
    // Without a cached configuration the bridge is always written.
    if (auto cached = cache->bridgeConfiguration()) {
        if (same(cached->bridgeId(), bridgeId) && same(cached->ipaddress(), ipAddress) &&
            same(cached->username(), userName) && same(cached->swversion(), softwareVersion) &&
            same(cached->apiversion(), apiVersion)) {
            return;
        }
    }

    // A new configuration, not an edit of the cached one: any field not set here is absent
    // afterwards.
    auto configuration = std::make_shared<KXBridgeConfiguration>();
    configuration->setIpaddress(ipAddress);
    configuration->setBridgeId(bridgeId);
    // Versions are written only when at least one is given; then both are set, so giving only the
    // API version leaves the software version absent, and the pair goes to the shared version
    // manager.
    if (softwareVersion || apiVersion) {
        configuration->setApiversion(apiVersion);
        configuration->setSwversion(softwareVersion);
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(softwareVersion, apiVersion);
    }
    configuration->setUsername(userName);

    // Edits a copy, so the live cache changes only through the writer.
    auto changed = cache->copy();
    changed->setBridgeConfiguration(configuration);
    // The user name is stored for the bridge before the cache write, whatever that write's result.
    KXLocalAuthenticationStorage::writeUsername(userName, bridgeId);

    pf::ErrorPtr error;
    // Logs only when the writer both fails and reports an error; a failure with no error object
    // passes silently.
    if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(changed, &error) && error) {
        KX_LOG(kLGLogFlagError, "Error while saving new bridge: %@", error);
    }
}

void KXQoraSDK::setBridgeToUseWithId(const Text& bridgeId, const Text& ipAddress) {
    // The versions are always absent here, so same() never holds: every call rewrites the cached
    // configuration and drops any cached versions.
    setBridgeToUseWithId(bridgeId, ipAddress,
                         KXLocalAuthenticationStorage::readUsernameForBridgeId(bridgeId),
                         std::nullopt, std::nullopt);
}

// ---- portal settings and tokens

void KXQoraSDK::setPortalUrl(const Text& url) {
    // Each portal setter writes through to the process-wide KXPortalConfig, so the values are
    // shared with any other instance and need no startUpSDK.
    KXPortalConfig::sharedInstance()->setPortalUrl(url);
}

void KXQoraSDK::setPortalDiscoveryUrl(const Text& url) {
    KXPortalConfig::sharedInstance()->setPortalDiscoveryUrl(url);
}

void KXQoraSDK::setPortalClientId(const Text& clientId) {
    KXPortalConfig::sharedInstance()->setPortalClientId(clientId);
}

void KXQoraSDK::setPortalClientSecret(const Text& clientSecret) {
    KXPortalConfig::sharedInstance()->setPortalClientSecret(clientSecret);
}

void KXQoraSDK::setPortalAppId(const Text& appId) {
    KXPortalConfig::sharedInstance()->setPortalAppId(appId);
}

void KXQoraSDK::setPortalRedirectUrl(const Text& redirectUrl) {
    KXPortalConfig::sharedInstance()->setPortalRedirectUrl(redirectUrl);
}

void KXQoraSDK::setPortalKey(const Text& key) {
    KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey(key);
}

void KXQoraSDK::setPortalDigestFunctionPointer(KXPortalDigestFunction function) {
    KXPortalConfig::sharedInstance()->setPortalDigestFunctionPointer(function);
}

KXQoraSDK::Text KXQoraSDK::decryptedPortalAccessToken() const {
    // The token methods go straight to the storage and also work before startUpSDK.
    return KXPortalAuthenticationStorage::readDecryptedAccessToken();
}

KXQoraSDK::Text KXQoraSDK::portalAccessToken() const {
    return KXPortalAuthenticationStorage::readAccessToken();
}

bool KXQoraSDK::setUnencryptedPortalAccessToken(const Text& token) {
    return KXPortalAuthenticationStorage::encryptAndWriteAccessToken(token);
}

KXQoraSDK::Text KXQoraSDK::decryptedPortalRefreshToken() const {
    return KXPortalAuthenticationStorage::readDecryptedRefreshToken();
}

KXQoraSDK::Text KXQoraSDK::portalRefreshToken() const {
    return KXPortalAuthenticationStorage::readRefreshToken();
}

bool KXQoraSDK::setUnencryptedPortalRefreshToken(const Text& token) {
    return KXPortalAuthenticationStorage::encryptAndWriteRefreshToken(token);
}

// ---- portal connection and login

void KXQoraSDK::enablePortalConnectionUsingInterval(std::int64_t seconds) {
    // Before startUpSDK or after stopSDK there is no heartbeat, and the call does nothing.
    if (!kxHeartbeat_) return;
    kxHeartbeat_->setPortalHeartbeatInterval(seconds);
    kxHeartbeat_->startPortalHeartbeat();
}

std::int64_t KXQoraSDK::getPortalHeartbeatInterval() const {
    return kxHeartbeat_ ? kxHeartbeat_->portalHeartbeatInterval() : 0;
}

void KXQoraSDK::disablePortalConnection() {
    // Both flags clear at once, without waiting for a notification, even when there is no
    // heartbeat.
    connectedPortal_ = false;
    firstPortalHeartbeatCompletedAfterStart_ = false;
    if (kxHeartbeat_) kxHeartbeat_->stopPortalHeartbeat();
}

bool KXQoraSDK::connectsPortal() const {
    // Tells whether the portal heartbeat runs, not whether the portal answered; portalConnected
    // holds the last result.
    return kxHeartbeat_ && kxHeartbeat_->portalHeartbeatRunning();
}

void KXQoraSDK::disableCacheUpdatePortalHeartbeat(bool disable) {
    if (kxHeartbeat_) kxHeartbeat_->disableCacheUpdatePortalHeartbeat(disable);
}

void KXQoraSDK::loginToPortal() {
    if (portalAuthentication_) portalAuthentication_->loginToPortal();
}

void KXQoraSDK::authenticateToPortalWithCallbackUrl(const Text& callbackUrl,
                                                    PortalCompletionHandler completionHandler) {
    // Before startUpSDK the handler runs at once, on this thread, with the error; a null handler
    // is skipped.
    if (!portalAuthentication_) {
        if (completionHandler) {
            completionHandler(
                false, KXError::withCode(KXErrorCode::MissingArgument, "The SDK is not started"));
        }
        return;
    }
    portalAuthentication_->authenticateWithCallbackUrl(callbackUrl, std::move(completionHandler));
}

void KXQoraSDK::logoutPortal() {
    // Only the connection flag clears; firstPortalHeartbeatCompletedAfterStart keeps its value and
    // the portal heartbeat keeps running.
    connectedPortal_ = false;
    if (portalAuthentication_) portalAuthentication_->invalidateTokens();
}

// ---- local connection

void KXQoraSDK::enableLocalConnectionUsingInterval(std::int64_t seconds) {
    if (!kxHeartbeat_) return;
    // The whole-second interval is converted to float and applied to every resource type at once.
    kxHeartbeat_->setLocalHeartbeatInterval(static_cast<float>(seconds),
                                            KXHeartbeatResourceTypeAll);
    kxHeartbeat_->startLocalHeartbeat();
}

void KXQoraSDK::enableLocalConnection() {
    // Starts with whatever intervals are already set, unlike enableLocalConnectionUsingInterval.
    if (kxHeartbeat_) kxHeartbeat_->startLocalHeartbeat();
}

void KXQoraSDK::disableLocalConnection() {
    connectedLocal_ = false;
    firstLocalHeartbeatCompletedAfterStart_ = false;
    if (kxHeartbeat_) kxHeartbeat_->stopLocalHeartbeat();
}

bool KXQoraSDK::connectsLocal() const {
    return kxHeartbeat_ && kxHeartbeat_->localHeartbeatRunning();
}

void KXQoraSDK::setLocalHeartbeatInterval(float seconds, KXHeartbeatResourceType resourceType) {
    if (kxHeartbeat_) kxHeartbeat_->setLocalHeartbeatInterval(seconds, resourceType);
}

void KXQoraSDK::removeLocalHeartbeatForResourceType(KXHeartbeatResourceType resourceType) {
    if (kxHeartbeat_) kxHeartbeat_->removeLocalHeartbeatForResourceType(resourceType);
}

float KXQoraSDK::getLocalHeartbeatIntervalForResourceType(
    KXHeartbeatResourceType resourceType) const {
    return kxHeartbeat_ ? kxHeartbeat_->getLocalHeartbeatIntervalForResourceType(resourceType)
                        : 0.0F;
}

void KXQoraSDK::disableCacheUpdateLocalHeartbeat(bool disable) {
    if (kxHeartbeat_) kxHeartbeat_->disableCacheUpdateLocalHeartbeat(disable);
}

// ---- pairing

void KXQoraSDK::startPushlinkAuthentication() {
    // Before startUpSDK there is no authenticator, and pairing does not start.
    if (kxLocalAuthentication_) kxLocalAuthentication_->localAuthentication();
}

void KXQoraSDK::cancelPushLinkAuthentication() {
    if (kxLocalAuthentication_) kxLocalAuthentication_->cancelLocalAuthentication();
}

// ---- notification receivers

void KXQoraSDK::localConnectionNotificationReceiver(const pf::Notification&) {
    // Both receivers of a side set the first-completed flag, so it means that some heartbeat
    // result arrived; the connected flag holds the latest result.
    firstLocalHeartbeatCompletedAfterStart_ = true;
    connectedLocal_ = true;
}

void KXQoraSDK::noLocalConnectionNotificationReceiver(const pf::Notification&) {
    firstLocalHeartbeatCompletedAfterStart_ = true;
    connectedLocal_ = false;
}

// Any of the five portal failure names lands in the receiver below instead, which clears
// connectedPortal_.
void KXQoraSDK::portalConnectionNotificationReceiver(const pf::Notification&) {
    firstPortalHeartbeatCompletedAfterStart_ = true;
    connectedPortal_ = true;
}

void KXQoraSDK::noPortalConnectionNotificationReceiver(const pf::Notification&) {
    firstPortalHeartbeatCompletedAfterStart_ = true;
    connectedPortal_ = false;
}
