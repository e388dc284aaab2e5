#include "widget/DataEncryption.h"

#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "testing/TemporaryContainer.h"
#include "widget/StringEncryption.h"

namespace {

pf::Data bytes(std::string_view text) { return pf::Data(text.begin(), text.end()); }
pf::Data hex(std::string_view text) { return *pf::crypto::dataFromHexString(text); }

class EncryptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-encryption", "container"));
        pf::Device::resetForTesting();
        // A fixed vendor identifier, so the key is known: its 32 characters without dashes.
        std::string folder = pf::FileManager::containerDirectory() + "/Library/Device";
        ASSERT_TRUE(pf::FileManager::createDirectory(folder));
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(
            folder + "/identifierForVendor",
            std::string("01234567-89AB-CDEF-0123-456789ABCDEF\n")));
    }
    void TearDown() override {
        pf::Device::resetForTesting();
        container_.remove();
    }

    kxtest::TemporaryContainer container_;
};

TEST_F(EncryptionTest, KeyIsTheVendorIdentifierWithoutDashes) {
    EXPECT_EQ(defaultEncryptionKey(), "0123456789ABCDEF0123456789ABCDEF");
}

TEST_F(EncryptionTest, MatchesTheOpensslCommandLine) {
    // printf 'access-token-123' | openssl enc -aes-256-cbc -iv 0...0
    //     -K "$(printf 0123456789ABCDEF0123456789ABCDEF | xxd -p)"
    // A 16-byte token grows by a whole block of padding to 32 bytes.
    auto sealed = encrypt(std::string_view("access-token-123"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, hex("daaf0efcef3620253ad0f2cc78a3be6bdc12d0bb481c53a89d7a240f7f283422"));
    EXPECT_EQ(decrypt(*sealed), "access-token-123");

    // A short key is zero-padded: -K 616263 followed by zeros.
    EXPECT_EQ(AES256EncryptWithKey(bytes("hello"), "abc"), hex("dde96e5dfbaa4b30050022059519b411"));
}

TEST_F(EncryptionTest, NoVendorIdentifierEncryptsWithTheZeroKey) {
    auto profile = pf::Device::profile();
    profile.hasIdentifierForVendor = false;
    pf::Device::setProfile(profile);
    EXPECT_EQ(defaultEncryptionKey(), std::nullopt);
    // openssl enc -aes-256-cbc -K <64 zeros> -iv <32 zeros>
    const pf::Data zeroKeyHello = hex("c235de24d239e03cc8e377c604fca67b");
    EXPECT_EQ(encrypt(bytes("hello")), zeroKeyHello);
    EXPECT_EQ(decrypt(zeroKeyHello), "hello");
    // A key text that cannot fit the buffer leaves it zero as well.
    EXPECT_EQ(AES256EncryptWithKey(bytes("hello"), std::string(33, 'k')), zeroKeyHello);
}

TEST_F(EncryptionTest, WhatDoesNotDecryptReadsAsNone) {
    auto sealed = *encrypt(std::string_view("token"));
    struct Case {
        const char* name;
        pf::Data data;
    };
    pf::Data corrupt = sealed;
    corrupt.back() ^= 0x5a;
    const Case cases[] = {
        {"wrong key", *AES256EncryptWithKey(bytes("token"), "another key")},
        {"corrupt", corrupt},
        {"not whole blocks", pf::Data(sealed.begin(), sealed.end() - 1)},
        {"empty", {}},
        {"invalid UTF-8", *encrypt(hex("c328ff"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decrypt(c.data), std::nullopt);
    }
}

TEST(StringEncryptionTest, StringDecryptsToItself) {
    EXPECT_EQ(decrypt(std::string_view("plain-token")), "plain-token");
}

}  // namespace
