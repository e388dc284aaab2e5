/*
 * Keeps each bridge's whitelist user name in the standard defaults under a key built from the
 * bridge id. On a read it falls back first to the single user name that older versions shared by
 * all bridges, then to the device identifier. Both fallbacks copy the value found under the
 * bridge's key through writeUsername, so the next read for that bridge takes the first branch. The
 * shared value is also removed, so only the first bridge to ask inherits it.
 */
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"

#include "logging/KXLogging.h"
#include "platform/UserDefaults.h"
#include "sdk/model/KXDevice.h"

namespace {

constexpr const char* kLegacyUsernameKey = "authUsername";

// For bridge id "bridgeA" the key is "bridgeA_authUsername".
std::string usernameKey(const std::string& bridgeId) { return bridgeId + "_authUsername"; }

std::optional<std::string> storedString(pf::UserDefaults& defaults, std::string_view key) {
    auto value = defaults.objectForKey(key);
    // A missing entry and one holding a non-string value both read as none, so a non-string value
    // under a key makes the reader fall through to the next fallback.
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

}  // namespace

void KXLocalAuthenticationStorage::writeUsername(const std::optional<std::string>& username,
                                                 const std::optional<std::string>& bridgeId) {
    if (!bridgeId) return;
    auto defaults = pf::UserDefaults::standard();
    if (!defaults) return;
    if (username) {
        defaults->setObject(pf::Value(*username), usernameKey(*bridgeId));
    } else {
        defaults->removeObjectForKey(usernameKey(*bridgeId));
    }
}

std::optional<std::string> KXLocalAuthenticationStorage::readUsernameForBridgeId(
    const std::optional<std::string>& bridgeId) {
    // Without a bridge the legacy value would be removed with nowhere to go.
    if (!bridgeId) return std::nullopt;
    auto defaults = pf::UserDefaults::standard();
    if (!defaults) return std::nullopt;
    if (auto username = storedString(*defaults, usernameKey(*bridgeId))) return username;

    KX_LOG(kLGLogFlagInfo,
           "username could not be read for bridge id: %@, so try to load the generic username "
           "for all bridges",
           *bridgeId);
    if (auto legacy = storedString(*defaults, kLegacyUsernameKey)) {
        KX_LOG(kLGLogFlagInfo, "remove generic username and save it for bridge id: %@", *bridgeId);
        // Stored under the bridge first, so a failed write loses nothing.
        writeUsername(legacy, bridgeId);
        defaults->removeObjectForKey(kLegacyUsernameKey);
        return legacy;
    }

    KX_LOG(kLGLogFlagInfo,
           "generic username could not be loaded, so try to load unique device identifier:");
    if (auto deviceId = storedString(*defaults, KXDevice::kDeviceIdentifierKey)) {
        KX_LOG(kLGLogFlagInfo, "save unique device identifier as username for bridge id: %@",
               *bridgeId);
        writeUsername(deviceId, bridgeId);
        return deviceId;
    }
    return std::nullopt;
}
