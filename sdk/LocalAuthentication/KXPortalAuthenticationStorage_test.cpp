/*
 * Exercises the portal token storage against the default keychain and standard defaults, using the
 * token key and device id provided by the portal storage fixture. The tests cover round trips, the
 * raw stored text, behaviour without a usable key, the one-time move of older defaults values, and
 * stored text that cannot be decrypted.
 */
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"

#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/LocalAuthentication/KXPortalTokenEncryption.h"
#include "testing/sdk/LocalAuthentication/PortalTestSupport.h"

namespace {

using Storage = KXPortalAuthenticationStorage;

class KXPortalAuthenticationStorageTest : public kxtest::PortalStorageTest {
protected:
    // Reads the keychain item directly, bypassing the move from the defaults that the storage
    // readers perform.
    static std::optional<std::string> keychainText(const char* account) {
        auto data = pf::Keychain::defaultKeychain()->password(Storage::kKeychainService, account);
        if (!data) return std::nullopt;
        return std::string(data->begin(), data->end());
    }
};

TEST_F(KXPortalAuthenticationStorageTest, TokensLiveEncryptedInTheKeychain) {
    ASSERT_TRUE(Storage::encryptAndWriteAccessToken("access-1"));
    ASSERT_TRUE(Storage::encryptAndWriteRefreshToken("refresh-1"));
    EXPECT_EQ("access-1", Storage::readDecryptedAccessToken());
    EXPECT_EQ("refresh-1", Storage::readDecryptedRefreshToken());

    // Encrypting the same token with the same key and device id gives the same text, so the raw
    // reader and the keychain item can be compared with it.
    std::string expected = KXPortalTokenEncryption::encryptToken("access-1", kTokenKey, kDeviceId);
    EXPECT_EQ(expected, Storage::readAccessToken());
    EXPECT_EQ(expected, keychainText("sdkPortalAccessToken"));
    EXPECT_FALSE(pf::UserDefaults::standard()->objectForKey("sdkPortalAccessToken"));
    EXPECT_FALSE(pf::UserDefaults::standard()->objectForKey("sdkPortalRefreshToken"));

    // Clearing removes both items, so even the raw reader finds nothing.
    Storage::clearPortalTokens();
    EXPECT_FALSE(Storage::readDecryptedAccessToken());
    EXPECT_FALSE(Storage::readDecryptedRefreshToken());
    EXPECT_FALSE(Storage::readAccessToken());
}

TEST_F(KXPortalAuthenticationStorageTest, WithoutUsableKeyNothingIsStoredOrRead) {
    ASSERT_TRUE(Storage::encryptAndWriteAccessToken("kept"));
    auto stored = Storage::readAccessToken();

    KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey(std::nullopt);
    // Without a key both writes fail and the decrypting reads give none, while the raw read still
    // returns the earlier text.
    EXPECT_FALSE(Storage::encryptAndWriteAccessToken("new"));
    EXPECT_FALSE(Storage::encryptAndWriteRefreshToken("new"));
    EXPECT_FALSE(Storage::readDecryptedAccessToken());
    EXPECT_FALSE(Storage::readDecryptedRefreshToken());
    EXPECT_EQ(stored, Storage::readAccessToken());

    // A cipher failure (a key too long for AES-128) stores nothing and says so.
    KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey("0123456789abcdef+");
    // The key has 17 characters, one more than the 16 bytes of an AES-128 key, so the cipher
    // yields empty text and encryptAndWrite stores nothing.
    EXPECT_FALSE(Storage::encryptAndWriteAccessToken("new"));
    EXPECT_EQ(stored, Storage::readAccessToken());

    KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey(kTokenKey);
    // The value stored before the failed writes is intact and decrypts again once the usable key
    // is back.
    EXPECT_EQ("kept", Storage::readDecryptedAccessToken());
}

TEST_F(KXPortalAuthenticationStorageTest, OldDefaultsValuesMoveToTheKeychainOnce) {
    auto defaults = pf::UserDefaults::standard();
    defaults->setObject(
        pf::Value(KXPortalTokenEncryption::encryptToken("old-access", kTokenKey, kDeviceId)),
        "sdkPortalAccessToken");
    defaults->setObject(
        pf::Value(KXPortalTokenEncryption::encryptToken("old-refresh", kTokenKey, kDeviceId)),
        "sdkPortalRefreshToken");

    // The first reads move both cipher texts from the defaults into the keychain and decrypt them
    // there.
    EXPECT_EQ("old-access", Storage::readDecryptedAccessToken());
    EXPECT_EQ("old-refresh", Storage::readDecryptedRefreshToken());
    EXPECT_FALSE(defaults->objectForKey("sdkPortalAccessToken"));
    EXPECT_FALSE(defaults->objectForKey("sdkPortalRefreshToken"));
    EXPECT_TRUE(keychainText("sdkPortalAccessToken"));

    // A value left in the defaults later never replaces the keychain's.
    defaults->setObject(pf::Value(std::string("stale")), "sdkPortalAccessToken");
    // The keychain already has a value, so the stale text is dropped from the defaults without
    // being used.
    EXPECT_EQ("old-access", Storage::readDecryptedAccessToken());
    EXPECT_FALSE(defaults->objectForKey("sdkPortalAccessToken"));
}

TEST_F(KXPortalAuthenticationStorageTest, StoredTextThatDoesNotDecryptReadsAsNone) {
    // Odd hex: 33 characters give 17 bytes.
    pf::Keychain::defaultKeychain()->setPassword(Storage::kKeychainService, "sdkPortalAccessToken",
                                                 pf::Data(33, static_cast<std::uint8_t>('a')));
    // The stored text does not decrypt, so the reader returns none instead of a partial token.
    EXPECT_FALSE(Storage::readDecryptedAccessToken());
}

}  // namespace
