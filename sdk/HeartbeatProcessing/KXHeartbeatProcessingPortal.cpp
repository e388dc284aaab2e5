/*
 * Runs one portal heartbeat. It first checks that a decrypted access token and a cached bridge id
 * exist, then asks the portal wrapper for the bridge's full state. On reply, the completion
 * handler checks the JSON, the background global queue parses it and the main queue applies it.
 * Every outcome is posted through notificationManager_ with this object as sender, and request
 * errors are translated by checkErrorAndSendNotificationOnError. generation_ is shared by start,
 * cancel and both completion steps: each callback keeps the number it was started with and drops
 * its result once that number is stale.
 */
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingPortal.h"

#include <utility>

#include "logging/KXLogging.h"
#include "platform/DispatchQueue.h"
#include "platform/Json.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/model/KXError.h"
#include "sdk/model/KXParseError.h"

namespace {

using FullState = KXHeartbeatProcessingLocal::FullState;

// Builds a KXParseError in KXErrorDomain with code 1. The description goes under the
// localized-description key. The parse value is optional; handleReply passes the reply text with
// the whitelist left out.
std::shared_ptr<KXParseError> parseError(const std::string& description,
                                         std::optional<std::string> parseValue) {
    pf::Dictionary userInfo{{std::string(pf::kLocalizedDescriptionKey), description}};
    return KXParseError::errorWithDomainCodeParseValueUserInfo(
        std::string(KXErrorDomain), 1, std::move(parseValue), std::move(userInfo));
}

}  // namespace

std::shared_ptr<KXHeartbeatProcessingPortal> KXHeartbeatProcessingPortal::create(
    std::shared_ptr<KXNotificationManager> notificationManager) {
    // Passkey is private, so outside code only gets a shared_ptr-owned instance. The
    // weak_from_this and shared_from_this calls in the heartbeat depend on that ownership.
    return std::make_shared<KXHeartbeatProcessingPortal>(Passkey{}, std::move(notificationManager));
}

// A null manager is replaced by the default manager, so post dereferences notificationManager_
// without a check.
KXHeartbeatProcessingPortal::KXHeartbeatProcessingPortal(
    Passkey, std::shared_ptr<KXNotificationManager> notificationManager)
    : notificationManager_(notificationManager ? std::move(notificationManager)
                                               : KXNotificationManager::defaultManager()) {}

std::shared_ptr<KXPortalWrapper> KXHeartbeatProcessingPortal::portalWrapper() {
    // The wrapper is created once and reused. Every heartbeat calls configurePortalWrapper on it,
    // which overwrites the token and bridge id left by the previous run.
    if (!portalWrapper_) portalWrapper_ = std::make_shared<KXPortalWrapper>();
    return portalWrapper_;
}

void KXHeartbeatProcessingPortal::configurePortalWrapper(KXPortalWrapper& wrapper) {
    // Both values are read fresh on each call. A cache without a bridge configuration leaves the
    // bridge id unset, and the heartbeat reports that as NO_PORTAL_BRIDGE_KNOWN.
    wrapper.setAccessToken(KXPortalAuthenticationStorage::readDecryptedAccessToken());
    auto configuration = KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration();
    wrapper.setBridgeId(configuration ? configuration->bridgeId() : std::nullopt);
}

std::string KXHeartbeatProcessingPortal::requestId() const {
    // Log lines show the identifier of the latest request; before any request exists they show the
    // literal text "(null)".
    return activeHttpRequester_ ? activeHttpRequester_->identifier() : std::string("(null)");
}

void KXHeartbeatProcessingPortal::post(std::string_view name,
                                       std::optional<pf::Dictionary> userInfo) {
    // senderOf(this) is what observers filter on, so every notification from one instance carries
    // the same sender.
    notificationManager_->sendNotification(name, senderOf(this), std::move(userInfo));
}

void KXHeartbeatProcessingPortal::postParseError(const pf::ErrorPtr& error) {
    // The platform's dictionaries hold values, not objects: the error travels as its text.
    post(HEARTBEAT_PARSE_ERROR_NOTIFICATION,
         pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey),
                         error ? error->description() : std::string()}});
    KX_LOG(kLGLogFlagError,
           "[portaln request-id:%@] Sent HEARTBEAT_PARSE_ERROR_NOTIFICATION notificiation with "
           "error: %@",
           requestId(), error ? error->description() : std::string("(null)"));
}

void KXHeartbeatProcessingPortal::sendNoPortalConnectionNotification() {
    post(NO_PORTAL_CONNECTION_NOTIFICATION);
    KX_LOG(kLGLogFlagError,
           "[portaln request-id:%@] Sent NO_PORTAL_CONNECTION_NOTIFICATION notificiation",
           requestId());
}

void KXHeartbeatProcessingPortal::cancelHeartbeatProcessing() {
    // Bumping the number first makes both pending steps (request completion and main-queue apply)
    // see a stale value. This holds even if the request has already finished and parsing is under
    // way, which cancelRequest alone would not stop.
    ++generation_;
    // The requester is cancelled but stays set, so requestId keeps logging its identifier.
    if (activeHttpRequester_) activeHttpRequester_->cancelRequest();
}

void KXHeartbeatProcessingPortal::doHeartbeatProcessingForAllResources() {
    auto wrapper = portalWrapper();
    // The wrapper is reconfigured on every start, so a token or bridge change in storage since the
    // last heartbeat is picked up.
    configurePortalWrapper(*wrapper);
    // An empty token counts as no token. Both early returns happen before generation_ changes, so
    // a heartbeat already in flight keeps running.
    if (!wrapper->accessToken() || wrapper->accessToken()->empty()) {
        post(NO_PORTAL_TOKEN_KNOWN_NOTIFICATION);
        KX_LOG(kLGLogFlagError,
               "[portaln request-id:%@] Sent NO_PORTAL_TOKEN_KNOWN_NOTIFICATION notificiation",
               requestId());
        return;
    }
    if (!wrapper->bridgeId()) {
        post(NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION);
        KX_LOG(kLGLogFlagError,
               "[portaln request-id:%@] Sent NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION notificiation for "
               "error code",
               requestId());
        return;
    }
    auto cached = KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration();
    // The bridge version is set from the cached software and API versions before the request, so
    // the serializer check in handleReply uses it. A missing configuration passes nullopt for
    // both.
    KXBridgeVersionManager::sharedInstance()->setBridgeVersion(
        cached ? cached->swversion() : std::nullopt, cached ? cached->apiversion() : std::nullopt);
    // Each start takes a new number. For example, generation_ 4 becomes 5 and the callback keeps
    // 5; a later start or cancel makes it 6, and this callback then returns without posting.
    const std::uint64_t generation = ++generation_;
    // A weak pointer keeps the pending request from holding this object alive; if the object is
    // gone, the callback does nothing.
    std::weak_ptr<KXHeartbeatProcessingPortal> weak = weak_from_this();
    // Replacing activeHttpRequester_ does not cancel an earlier request. That request's callback
    // is dropped by the generation check instead.
    activeHttpRequester_ = wrapper->getApiWithCompletionHandler(
        [weak, generation](std::optional<std::string> text, pf::ErrorPtr error) {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;  // cancelled: post nothing
            if (error) {
                KX_LOG(kLGLogFlagError,
                       "[portaln request-id:%@] Could not fetch full config from portal: %@",
                       self->requestId(), error->description());
                self->checkErrorAndSendNotificationOnError(*error);
                return;
            }
            // text is passed on as received; handleReply treats a missing or non-JSON body as no
            // connection.
            self->handleReply(std::move(text));
        });
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] Portal heartbeat processing: do request",
           requestId());
}

void KXHeartbeatProcessingPortal::checkErrorAndSendNotificationOnError(const pf::Error& error) {
    // Codes are matched exactly. Any code not listed, 0 included, falls to the default branch and
    // posts NO_PORTAL_CONNECTION.
    const std::int64_t code = error.code();
    switch (code) {
        case 113:
        case 114:
        case 115:
        case 117:
        case 118:
        case 119:
        case 124:
        case 125:
        case 126:
            // Each error yields exactly one notification and never a parse error; these nine codes
            // all share the authentication outcome.
            post(PORTAL_AUTHENTICATION_FAILED_NOTIFICATION);
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Sent PORTAL_AUTHENTICATION_FAILED_NOTIFICATION "
                   "notificiation for error code: %li",
                   requestId(), static_cast<long>(code));
            return;
        case 120:
            post(PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION);
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Sent PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION "
                   "notificiation for error code: %li",
                   requestId(), static_cast<long>(code));
            return;
        case 127:
            post(NO_PORTAL_CONNECTION_NOTIFICATION);
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Quota violated ! There is no specific event defined, "
                   "so sent default NO_PORTAL_CONNECTION_NOTIFICATION error",
                   requestId());
            return;
        // This is the only code that posts nothing.
        case 26:
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Got CANCELLED error, no event has been sent",
                   requestId());
            return;
        case 21:
        case 116:
        case 121:
        case 122:
        case 129:
        case 130:
            post(NO_PORTAL_CONNECTION_NOTIFICATION);
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Sent NO_PORTAL_CONNECTION_NOTIFICATION notificiation "
                   "for error code: %li",
                   requestId(), static_cast<long>(code));
            return;
        default:
            post(NO_PORTAL_CONNECTION_NOTIFICATION);
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Sent default NO_PORTAL_CONNECTION_NOTIFICATION error "
                   "for not mapped error code: %li",
                   requestId(), static_cast<long>(code));
            return;
    }
}

void KXHeartbeatProcessingPortal::handleReply(std::optional<std::string> text) {
    // pf::json::read's result stands for both a missing body and text that does not parse; either
    // case is handled as an empty response with no parse error.
    std::optional<pf::Value> json = text ? pf::json::read(*text) : std::nullopt;
    if (!json) {
        KX_LOG(kLGLogFlagError,
               "[portaln request-id:%@] Empty response received from the portal. Send "
               "NO_PORTAL_CONNECTION_NOTIFICATION notification",
               requestId());
        sendNoPortalConnectionNotification();
        return;
    }
    // The top level must be an object holding all four of config, lights, groups and schedules. A
    // reply such as [1], or one missing schedules, fails here. text is present whenever json is,
    // so *text below holds.
    const pf::Dictionary* members = json->dictionary();
    if (!members || !members->count("config") || !members->count("lights") ||
        !members->count("groups") || !members->count("schedules")) {
        auto failure = parseError(
            "Error parsing full configuration: JSON does not contain required sub objects",
            KXHeartbeatProcessingLocal::replyWithoutWhitelist(*text));
        // The connection notification is posted before the parse error, and the cache is left
        // untouched.
        sendNoPortalConnectionNotification();
        postParseError(failure);
        return;
    }
    // Without a serializer for the version set at start, nothing can be parsed, so the heartbeat
    // fails before any background work.
    if (!KXBridgeVersionManager::sharedInstance()->getBridgeConfigSerializer()) {
        sendNoPortalConnectionNotification();
        postParseError(parseError("Error parsing full configuration: No config serializer detected",
                                  std::nullopt));
        return;
    }
    KX_LOG(kLGLogFlagInfo,
           "[portaln request-id:%@] Portal heartbeat processing: got response from the portal",
           requestId());
    auto cached = KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration();
    // With no cached configuration, parsing reads versions from an empty configuration.
    auto versions = cached ? cached : std::make_shared<const KXBridgeConfiguration>();
    auto self = shared_from_this();
    // The number is read, not bumped, because this reply still belongs to the heartbeat whose
    // callback just passed the check.
    const std::uint64_t generation = generation_;
    pf::DispatchQueue::global(pf::QueuePriority::Background)
        ->async([self, generation, versions, json = std::move(*json), text = std::move(*text)] {
            FullState state = KXHeartbeatProcessingLocal::parseFullState(json, text, *versions);
            pf::DispatchQueue::main()->async(
                [self, generation, state = std::move(state)]() mutable {
                    // The check runs again because a cancel or a new start may have arrived while
                    // parsing ran in the background.
                    if (generation != self->generation_) return;  // cancelled while parsing
                    self->applyOnMain(std::move(state));
                });
        });
}

void KXHeartbeatProcessingPortal::applyOnMain(FullState state) {
    // A fatal error stops before any cache change and posts no PORTAL_CONNECTION.
    if (state.fatalError) {
        sendNoPortalConnectionNotification();
        postParseError(state.fatalError);
        return;
    }
    post(PORTAL_CONNECTION_NOTIFICATION);
    KX_LOG(kLGLogFlagInfo,
           "[portaln request-id:%@] Sent PORTAL_CONNECTION_NOTIFICATION notification", requestId());
    // Partial errors still count as connected. One parse error holding all sub-errors follows
    // PORTAL_CONNECTION, and the resources that parsed are still applied.
    if (!state.errors.empty()) {
        pf::Dictionary userInfo{
            {std::string(pf::kLocalizedDescriptionKey),
             "Error parsing full bridge configuration: Not all full configuration resources "
             "could be retrieved because one or more parsing errors occurred"}};
        postParseError(KXParseError::errorWithDomainCodeSubErrorsUserInfo(
            std::string(KXErrorDomain), 1, state.errors, std::move(userInfo)));
    }
    auto old = KXBridgeResourcesReader::readBridgeResourcesCache();
    auto cachedConfig = old->bridgeConfiguration();
    // This runs even when cache updates are disabled. It receives the cached IP address, or
    // nullopt when no configuration is cached.
    KXHeartbeatProcessingLocal::adoptConfiguration(
        state, *old, cachedConfig ? cachedConfig->ipaddress() : std::nullopt);
    if (!disableCacheUpdate_) {
        // Notifications named by writeFullState go through post, so they carry this sender. A
        // write error is only logged, and the success notification still follows.
        pf::ErrorPtr writeError = KXHeartbeatProcessingLocal::writeFullState(
            state, *old, [this](std::string_view name) { post(name); });
        if (writeError) {
            KX_LOG(kLGLogFlagError,
                   "[portaln request-id:%@] Error occured while writing new cache: %@", requestId(),
                   writeError->description());
        }
    }
    // This is posted last on every path that reaches here, including disabled cache updates and
    // failed writes.
    post(PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
    KX_LOG(kLGLogFlagInfo,
           "[portaln request-id:%@] Sent PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION "
           "notification",
           requestId());
}
