#pragma once

// The widget's read side of what the companion app shares through the app group: the bridge
// and portal settings in the group's user-defaults suite (portal tokens encrypted), the
// stored scenes, the shared container and the device's scene limit. Settings are read from
// the suite at every use, so what another process wrote is seen at once. The writers fix the
// stored forms the companion uses. Base of the scene activation service; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserDefaults.h"
#include "widget/VNTCoreDataManager.h"

class WidgetScene;

class VNTExtensionService {
public:
    // The Info.plist key of the app group identifier, and its default.
    static constexpr std::string_view kAppGroupIdentifierKey = "VNTAppGroupIdentifier";
    static constexpr std::string_view kDefaultAppGroupIdentifier = "group.com.corvane.qora";

    static constexpr std::string_view kBridgeIpKey = "BridgeIp";
    static constexpr std::string_view kBridgeIdKey = "BridgeId";
    static constexpr std::string_view kBridgeUsernameKey = "BridgeUsername";
    static constexpr std::string_view kBridgeApiVersionKey = "BridgeApiVersion";
    static constexpr std::string_view kBridgeMacKey = "BridgeMac";
    static constexpr std::string_view kPortalAddressKey = "PortalAddress";
    static constexpr std::string_view kPortalTokenKey = "PortalToken";
    static constexpr std::string_view kPortalRefreshTokenKey = "PortalRefreshToken";
    static constexpr std::string_view kPortalEnvironmentKey = "PortalEnvironment";

    // Opens the store (read-only for the widget; the companion writes) and the suite of the
    // app group, then migrates a legacy bridge MAC address.
    explicit VNTExtensionService(
        VNTCoreDataManager::StoreAccess storeAccess = VNTCoreDataManager::StoreAccess::ReadOnly);
    VNTExtensionService(const VNTExtensionService&) = delete;
    VNTExtensionService& operator=(const VNTExtensionService&) = delete;
    virtual ~VNTExtensionService();

    // The app group identifier: the main bundle's value, else the default.
    static std::string appGroupIdentifier();
    // The app group's shared container; none when the identifier cannot name a folder.
    static std::optional<std::string> sharedSpaceDirectory();
    // Scenes the device shows: 10 on an iPhone 6 or 6 Plus, 8 on another iPhone, 16 on an
    // iPad, 0 on anything else.
    static int widgetSceneLimit();

    const std::shared_ptr<VNTCoreDataManager>& coreDataManager() const { return coreDataManager_; }
    // Null when the app group identifier cannot name a suite.
    const std::shared_ptr<pf::UserDefaults>& userDefaults() const { return userDefaults_; }

    // Every stored scene in store order; none when the store cannot be read.
    std::optional<std::vector<std::shared_ptr<WidgetScene>>> scenes();

    // Settings. Readers give none for an absent key; writers store (none removes the key)
    // and synchronise the suite.
    std::optional<std::string> bridgeIpAddress() const;
    void setBridgeIpAddress(const std::optional<std::string>& value);
    std::optional<std::string> bridgeId() const;
    void setBridgeId(const std::optional<std::string>& value);
    std::optional<std::string> bridgeUsername() const;
    void setBridgeUsername(const std::optional<std::string>& value);
    std::optional<std::string> bridgeApiVersion() const;
    void setBridgeApiVersion(const std::optional<std::string>& value);
    std::optional<std::string> portalAddress() const;
    // Both an address and a user name are set for the local bridge (one read of the settings).
    bool hasBridgeIpAddressAndUsername() const;
    void setPortalAddress(const std::optional<std::string>& value);
    // The decrypted tokens: stored data is decrypted (none when it does not decrypt), a
    // stored string is returned as it is. The writers store the encrypted form.
    std::optional<std::string> portalToken() const;
    void setPortalToken(const std::optional<std::string>& token);
    std::optional<std::string> portalRefreshToken() const;
    void setPortalRefreshToken(const std::optional<std::string>& token);
    // 0 when absent.
    std::int64_t portalEnvironment() const;
    void setPortalEnvironment(std::int64_t value);

    // Copies a legacy "BridgeMac" (colons removed; its first six characters, "fffe", the
    // next six) into "BridgeId", only while "BridgeId" is absent or empty: a bridge set
    // since is never replaced by the old one. A value shorter than 12 characters changes
    // nothing.
    void migrateMacAddressToBridgeId();

private:
    std::optional<std::string> stringSetting(std::string_view key) const;
    void setStringSetting(std::string_view key, const std::optional<std::string>& value);
    std::optional<std::string> tokenSetting(std::string_view key) const;
    void setTokenSetting(std::string_view key, const std::optional<std::string>& token);

    std::shared_ptr<VNTCoreDataManager> coreDataManager_;
    std::shared_ptr<pf::UserDefaults> userDefaults_;
};
