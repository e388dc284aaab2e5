/*
 * Stores the portal's access and refresh tokens as cipher text in the default keychain, one item
 * per token under the shared service. Each token constant names both the keychain account and the
 * standard-defaults key that older versions used. Every read or write first runs moveFromDefaults.
 * It carries a leftover defaults value into the keychain unless the keychain already holds one,
 * then drops it from the defaults. Encryption and decryption both use the settings' token key and
 * the device id, while the raw readers return the stored text untouched.
 */
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"

#include "logging/KXLogging.h"
#include "platform/Keychain.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/LocalAuthentication/KXPortalTokenEncryption.h"
#include "sdk/model/KXDevice.h"

const char* const ACCESS_TOKEN_KEY = "sdkPortalAccessToken";
const char* const REFRESH_TOKEN_KEY = "sdkPortalRefreshToken";

namespace {

using Storage = KXPortalAuthenticationStorage;

// Moves a value an older version kept in the standard defaults into the keychain, unless the
// keychain already holds one; the defaults key is removed either way.
void moveFromDefaults(pf::Keychain& keychain, const char* account) {
    auto defaults = pf::UserDefaults::standard();
    if (!defaults) return;
    auto legacy = defaults->objectForKey(account);
    if (!legacy) return;
    // A value the keychain already holds wins, and the defaults copy is then dropped unread.
    if (!keychain.password(Storage::kKeychainService, account)) {
        // A non-string defaults value is not moved, but it is still removed below.
        if (const std::string* text = legacy->string()) {
            if (keychain.setPassword(Storage::kKeychainService, account,
                                     pf::Data(text->begin(), text->end())) !=
                pf::Keychain::kSuccess) {
                return;  // keep the old value rather than lose it
            }
        }
    }
    // Reached after a successful move, when the keychain already had a value, or when the defaults
    // value is not a string.
    defaults->removeObjectForKey(account);
    defaults->synchronize();
}

std::optional<std::string> readStored(const char* account) {
    auto keychain = pf::Keychain::defaultKeychain();
    if (!keychain) return std::nullopt;
    moveFromDefaults(*keychain, account);
    auto data = keychain->password(Storage::kKeychainService, account);
    if (!data) return std::nullopt;
    // The keychain bytes are taken as text unchanged.
    return std::string(data->begin(), data->end());
}

bool writeStored(const char* account, const std::string& text) {
    auto keychain = pf::Keychain::defaultKeychain();
    if (!keychain) return false;
    // Moving first empties the defaults entry now; the write then replaces whatever the move put
    // in the keychain.
    moveFromDefaults(*keychain, account);
    return keychain->setPassword(Storage::kKeychainService, account,
                                 pf::Data(text.begin(), text.end())) == pf::Keychain::kSuccess;
}

// Expects a set key, which both decrypting readers check before calling.
std::optional<std::string> readDecrypted(const char* account,
                                         const std::optional<std::string>& key) {
    auto stored = readStored(account);
    if (!stored) return std::nullopt;
    auto deviceId = KXDevice::getDeviceID();
    if (!deviceId) return std::nullopt;
    return KXPortalTokenEncryption::decryptToken(*stored, *key, *deviceId);
}

// Stores the token's cipher text; without a key logs the message at the error flag.
bool encryptAndWrite(const char* account, const std::optional<std::string>& token,
                     const char* noKeyMessage) {
    auto key = KXPortalConfig::sharedInstance()->portalTokenEncryptionKey();
    if (!key) {
        KX_LOG(kLGLogFlagError, "%@", noKeyMessage);
        return false;
    }
    auto deviceId = KXDevice::getDeviceID();
    if (!deviceId) return false;
    // The token is ciphered under the configured key and the device id, the same pair
    // readDecrypted passes to decryptToken.
    std::string cipher = KXPortalTokenEncryption::encryptToken(token, *key, *deviceId);
    // An empty cipher text stands for a failed cipher: storing it would lose the token
    // silently, so nothing is stored.
    if (cipher.empty()) return false;
    return writeStored(account, cipher);
}

}  // namespace

std::optional<std::string> KXPortalAuthenticationStorage::readDecryptedAccessToken() {
    auto key = KXPortalConfig::sharedInstance()->portalTokenEncryptionKey();
    // The access-token reader reports a missing key through the system log, while the
    // refresh-token reader uses KX_LOG at the error flag.
    if (!key) {
        pf::SystemLog::log(
            "[portaln] Could not get decrypted access token, because the encryption key is not "
            "set !");
        return std::nullopt;
    }
    return readDecrypted(ACCESS_TOKEN_KEY, key);
}

std::optional<std::string> KXPortalAuthenticationStorage::readAccessToken() {
    // Returns the stored cipher text as it is, after the same move from the defaults.
    return readStored(ACCESS_TOKEN_KEY);
}

bool KXPortalAuthenticationStorage::encryptAndWriteAccessToken(
    const std::optional<std::string>& token) {
    return encryptAndWrite(
        ACCESS_TOKEN_KEY, token,
        "[portaln] Could not store access token, because the encryption key is not set !");
}

std::optional<std::string> KXPortalAuthenticationStorage::readDecryptedRefreshToken() {
    auto key = KXPortalConfig::sharedInstance()->portalTokenEncryptionKey();
    if (!key) {
        KX_LOG(kLGLogFlagError,
               "[portaln] Could not get decrypted refresh token, because the encryption key is "
               "not set !");
        return std::nullopt;
    }
    return readDecrypted(REFRESH_TOKEN_KEY, key);
}

std::optional<std::string> KXPortalAuthenticationStorage::readRefreshToken() {
    return readStored(REFRESH_TOKEN_KEY);
}

bool KXPortalAuthenticationStorage::encryptAndWriteRefreshToken(
    const std::optional<std::string>& token) {
    return encryptAndWrite(
        REFRESH_TOKEN_KEY, token,
        "[portaln] Could not store refresh token, because the encryption key is not set !");
}

void KXPortalAuthenticationStorage::clearPortalTokens() {
    // Each store is cleared only if it is available, so a missing keychain still lets the defaults
    // entries go.
    if (auto keychain = pf::Keychain::defaultKeychain()) {
        keychain->deleteItem(kKeychainService, ACCESS_TOKEN_KEY);
        keychain->deleteItem(kKeychainService, REFRESH_TOKEN_KEY);
    }
    if (auto defaults = pf::UserDefaults::standard()) {
        defaults->removeObjectForKey(ACCESS_TOKEN_KEY);
        defaults->removeObjectForKey(REFRESH_TOKEN_KEY);
        defaults->synchronize();
    }
}
