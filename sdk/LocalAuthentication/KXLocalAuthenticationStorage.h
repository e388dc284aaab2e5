#pragma once

// The bridge whitelist user name of each bridge, in the standard defaults under the bridge
// id followed by "_authUsername", with the fallbacks of older versions: the one user name
// they shared by all bridges, then the device id. Class operations only; any thread.

#include <optional>
#include <string>

class KXLocalAuthenticationStorage {
public:
    KXLocalAuthenticationStorage() = delete;

    // Stores the user name of the bridge; a missing one removes the entry. Without a bridge
    // id nothing is stored.
    static void writeUsername(const std::optional<std::string>& username,
                              const std::optional<std::string>& bridgeId);
    // Returns the bridge's user name; else moves the shared legacy user name to the bridge,
    // else stores the device id as the bridge's user name; nothing when none is there.
    // Without a bridge id returns nothing and touches nothing.
    static std::optional<std::string> readUsernameForBridgeId(
        const std::optional<std::string>& bridgeId);
};
