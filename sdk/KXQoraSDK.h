#pragma once

// The lighting SDK's entry object: starts and stops the SDK, names the bridge to use, fills
// the portal settings and tokens, switches the heartbeats, push-link pairing and the SDK's
// logging, and keeps four connection flags from the heartbeats' notifications. The embedding
// application owns one; used on the main thread only.
//
// Example:
//   auto sdk = KXQoraSDK::create();
//   sdk->startUpSDK();
//   sdk->enableLogging(false);
//   sdk->setBridgeToUseWithId(bridgeId, ipAddress, userName, std::nullopt, apiVersion);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatResourceType.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"

namespace pf {
struct Notification;
}
class KXHeartbeat;
class KXLocalAuthentication;
class KXNotificationManager;
class KXPortalAuthentication;

class KXQoraSDK : public std::enable_shared_from_this<KXQoraSDK> {
    struct Passkey {};

public:
    using Text = std::optional<std::string>;
    // (success, error: none on success).
    using PortalCompletionHandler = std::function<void(bool success, pf::ErrorPtr error)>;

    // An entry object with nothing started; startUpSDK creates what it owns.
    static std::shared_ptr<KXQoraSDK> create();
    explicit KXQoraSDK(Passkey);
    KXQoraSDK(const KXQoraSDK&) = delete;
    KXQoraSDK& operator=(const KXQoraSDK&) = delete;
    ~KXQoraSDK();

    // Life cycle and logging.

    // Creates the heartbeat (neither side started), the push-link and portal authenticators,
    // observes the connection notifications, lets the rule serializers read the live resource
    // cache and adds the console logger to the logging hub. A second call stops both sides of
    // the old heartbeat before replacing everything it owns.
    void startUpSDK();
    // Stops the local and portal heartbeats, releases the heartbeat, ends the observations
    // and removes the console logger. The authenticators stay.
    void stopSDK();
    // Sets the SDK's log mask to 7 (true) or 0 (false).
    void enableLogging(bool enable);

    // Bridge to use.

    // Makes the bridge the cached configuration (a new one holding the address, id, user name
    // and the versions given) and stores the user name for the bridge; nothing when the cache
    // already holds all five values. Given a version, selects the serializers for it.
    void setBridgeToUseWithId(const Text& bridgeId, const Text& ipAddress, const Text& userName,
                              const Text& softwareVersion, const Text& apiVersion);
    // The same with the user name stored for the bridge and no versions.
    void setBridgeToUseWithId(const Text& bridgeId, const Text& ipAddress);

    // Portal settings and tokens (the shared KXPortalConfig and token storage).

    void setPortalUrl(const Text& url);
    void setPortalDiscoveryUrl(const Text& url);
    void setPortalClientId(const Text& clientId);
    void setPortalClientSecret(const Text& clientSecret);
    void setPortalAppId(const Text& appId);
    void setPortalRedirectUrl(const Text& redirectUrl);
    void setPortalKey(const Text& key);
    void setPortalDigestFunctionPointer(KXPortalDigestFunction function);
    Text decryptedPortalAccessToken() const;
    // The stored (encrypted) hex text.
    Text portalAccessToken() const;
    // False when the token could not be stored (no portal key set, for one).
    [[nodiscard]] bool setUnencryptedPortalAccessToken(const Text& token);
    Text decryptedPortalRefreshToken() const;
    Text portalRefreshToken() const;
    [[nodiscard]] bool setUnencryptedPortalRefreshToken(const Text& token);

    // Portal connection and login. Without a heartbeat the heartbeat operations do nothing
    // (or answer false or 0); before startUpSDK the login operations do nothing.

    void enablePortalConnectionUsingInterval(std::int64_t seconds);
    std::int64_t getPortalHeartbeatInterval() const;
    void disablePortalConnection();
    bool connectsPortal() const;
    bool portalConnected() const { return connectedPortal_; }
    void disableCacheUpdatePortalHeartbeat(bool disable);
    void loginToPortal();
    // Completes once; before startUpSDK at once with KXError code 2 "The SDK is not started".
    void authenticateToPortalWithCallbackUrl(const Text& callbackUrl,
                                             PortalCompletionHandler completionHandler);
    // Clears the portal flag and removes both stored tokens.
    void logoutPortal();

    // Local connection.

    void enableLocalConnectionUsingInterval(std::int64_t seconds);
    void enableLocalConnection();
    void disableLocalConnection();
    bool connectsLocal() const;
    bool localConnected() const { return connectedLocal_; }
    void setLocalHeartbeatInterval(float seconds, KXHeartbeatResourceType resourceType);
    void removeLocalHeartbeatForResourceType(KXHeartbeatResourceType resourceType);
    float getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceType resourceType) const;
    void disableCacheUpdateLocalHeartbeat(bool disable);

    // Pairing.

    void startPushlinkAuthentication();
    void cancelPushLinkAuthentication();

    // Connection flags: all false at first.
    bool firstLocalHeartbeatCompletedAfterStart() const {
        return firstLocalHeartbeatCompletedAfterStart_;
    }
    bool connectedLocal() const { return connectedLocal_; }
    bool connectedPortal() const { return connectedPortal_; }
    bool firstPortalHeartbeatCompletedAfterStart() const {
        return firstPortalHeartbeatCompletedAfterStart_;
    }

    // What startUpSDK made; null before it (the heartbeat also after stopSDK).
    const std::shared_ptr<KXHeartbeat>& kxHeartbeat() const { return kxHeartbeat_; }
    const std::shared_ptr<KXLocalAuthentication>& kxLocalAuthentication() const {
        return kxLocalAuthentication_;
    }
    const std::shared_ptr<KXNotificationManager>& notificationManager() const {
        return notificationManager_;
    }
    const std::shared_ptr<KXPortalAuthentication>& portalAuthentication() const {
        return portalAuthentication_;
    }

    // Notification receivers, run on the posting thread.
    void localConnectionNotificationReceiver(const pf::Notification& notification);
    void noLocalConnectionNotificationReceiver(const pf::Notification& notification);
    void portalConnectionNotificationReceiver(const pf::Notification& notification);
    void noPortalConnectionNotificationReceiver(const pf::Notification& notification);

private:
    // All below: main thread only.
    bool firstLocalHeartbeatCompletedAfterStart_ = false;
    bool connectedLocal_ = false;
    bool connectedPortal_ = false;
    bool firstPortalHeartbeatCompletedAfterStart_ = false;
    std::shared_ptr<KXHeartbeat> kxHeartbeat_;
    std::shared_ptr<KXLocalAuthentication> kxLocalAuthentication_;
    std::shared_ptr<KXNotificationManager> notificationManager_;
    std::shared_ptr<KXPortalAuthentication> portalAuthentication_;
};
