#include "sdk/LocalAuthentication/KXPortalTokenEncryption.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Vector {
    std::string key, deviceId, token, cipher;
};

std::vector<Vector> knownAnswers() {
    std::ifstream file(std::string(KX_SOURCE_DIR) +
                       "/sdk/LocalAuthentication/fixtures/token_vectors.txt");
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, '|');) fields.push_back(field);
        vectors.push_back({fields.at(0), fields.at(1), fields.at(2), fields.at(3)});
    }
    return vectors;
}

TEST(KXPortalTokenEncryptionTest, MatchesOpenSslVectorsBothWays) {
    auto vectors = knownAnswers();
    ASSERT_EQ(7u, vectors.size());
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.token + " / " + v.deviceId + " / " + v.key);
        // 1 to 16 spaces make the next whole block: 0 -> 16, 16 and 17 -> 32, 32 -> 48 bytes.
        EXPECT_EQ((v.token.size() / 16 + 1) * 32, v.cipher.size());
        EXPECT_EQ(v.cipher, KXPortalTokenEncryption::encryptToken(v.token, v.key, v.deviceId));
        EXPECT_EQ(v.token, KXPortalTokenEncryption::decryptToken(v.cipher, v.key, v.deviceId));
    }
    EXPECT_EQ(vectors[0].cipher, KXPortalTokenEncryption::encryptToken(
                                     std::nullopt, "0123456789abcdef", "Dev1234567"));
}

TEST(KXPortalTokenEncryptionTest, DecryptStripsSurroundingWhiteSpace) {
    auto cipher = KXPortalTokenEncryption::encryptToken(" tok\n en \t", "key", "device");
    EXPECT_EQ("tok\n en", KXPortalTokenEncryption::decryptToken(cipher, "key", "device"));
}

TEST(KXPortalTokenEncryptionTest, VectorFromDeviceId) {
    EXPECT_EQ(std::string("Dev1234567\0\0\0\0\0\0", 16),
              KXPortalTokenEncryption::getIvStringFromDeviceId("Dev1234567"));
    EXPECT_EQ("wxyz0123456789QR",
              KXPortalTokenEncryption::getIvStringFromDeviceId("ABCDwxyz0123456789QR"));
    // The last 16 bytes start inside "é": no UTF-8, so the vector is all zero.
    EXPECT_EQ(std::string(16, '\0'),
              KXPortalTokenEncryption::getIvStringFromDeviceId("abcd\xc3\xa9"
                                                               "0123456789abcde"));
}

TEST(KXPortalTokenEncryptionTest, HexReadingAsStrtoulReadsPairs) {
    struct Case {
        std::string hex;
        pf::Data bytes;
    } cases[] = {
        {"", {}},
        {"00ff7A", {0x00, 0xff, 0x7a}},
        {"abc", {0xab, 0x0c}},   // the odd last character stands alone
        {"zz1z", {0x00, 0x01}},  // what does not read gives 0, reading stops at the bad one
        {" 5", {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(c.bytes, KXPortalTokenEncryption::dataFromHexString(c.hex));
    }
    EXPECT_EQ("00ff7a", KXPortalTokenEncryption::hexStringWithNSData({0x00, 0xff, 0x7a}));
}

TEST(KXPortalTokenEncryptionTest, CipherFailures) {
    auto cipher = KXPortalTokenEncryption::encryptToken("token", "key", "device");
    // One more character makes 17 bytes: no whole number of blocks.
    EXPECT_FALSE(KXPortalTokenEncryption::decryptToken(cipher + "a", "key", "device"));
    // A key longer than one AES-128 key is refused rather than cut.
    EXPECT_EQ("", KXPortalTokenEncryption::encryptToken("token", "0123456789abcdefX", "device"));
    EXPECT_FALSE(KXPortalTokenEncryption::decryptToken(cipher, "0123456789abcdefX", "device"));
    // Another key gives bytes that are no UTF-8 (or another text), never the token.
    EXPECT_NE(std::optional<std::string>("token"),
              KXPortalTokenEncryption::decryptToken(cipher, "other", "device"));
}

}  // namespace
