#pragma once

// The portal's OAuth tokens of this installation, each kept as the token cipher's hex text
// (KXPortalTokenEncryption, under the settings' token key and the device id) in a keychain
// item of the service "kx.sdk.portal". Values an older version left in the standard
// defaults move to the keychain on first use. Class operations only; any thread.

#include <optional>
#include <string>
#include <string_view>

// The accounts of the two keychain items, which were the standard-defaults keys before.
extern const char* const ACCESS_TOKEN_KEY;   // "sdkPortalAccessToken"
extern const char* const REFRESH_TOKEN_KEY;  // "sdkPortalRefreshToken"

class KXPortalAuthenticationStorage {
public:
    KXPortalAuthenticationStorage() = delete;

    // The keychain service of both items.
    static constexpr std::string_view kKeychainService = "kx.sdk.portal";

    // Returns the stored access token decrypted; nothing without a token key (said in the
    // system log), without a stored value or when it does not decrypt.
    static std::optional<std::string> readDecryptedAccessToken();
    // Returns the stored hex text unchanged.
    static std::optional<std::string> readAccessToken();
    // Stores the token's cipher text. Returns false, storing nothing, without a token key,
    // without a device id, when the cipher fails or the keychain refuses.
    [[nodiscard]] static bool encryptAndWriteAccessToken(const std::optional<std::string>& token);

    static std::optional<std::string> readDecryptedRefreshToken();
    static std::optional<std::string> readRefreshToken();
    [[nodiscard]] static bool encryptAndWriteRefreshToken(const std::optional<std::string>& token);

    // Removes both tokens (and what an older version left in the defaults).
    static void clearPortalTokens();
};
