/*
 * Checks pf::crypto against fixed input and output pairs and against round trips. The tests cover
 * one-shot and streamed digests, HMAC-SHA1 with keys longer than a block, AES-CBC with and without
 * PKCS#7 padding, refusal of malformed input, random bytes and the hex helpers. Expected values
 * are written as lower-case hex and compared with hexString output, so most tests also depend on
 * hexString being right.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pf::crypto::hexString;

// Turns a hex literal into bytes; a malformed literal is flagged as a failure but still yields
// empty Data, so the calling test keeps running.
pf::Data hex(std::string_view text) {
    auto data = pf::crypto::dataFromHexString(text);
    EXPECT_TRUE(data) << text;
    return data.value_or(pf::Data{});
}

TEST(CryptoTest, Md5MatchesRfc1321) {
    struct Case {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the message that produced it, since one test body runs every
        // case.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.digest, hexString(pf::crypto::md5(c.message)));
    }
}

TEST(CryptoTest, ShaDigestsMatchPublishedVectors) {
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hexString(pf::crypto::sha1("")));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hexString(pf::crypto::sha1("abc")));
    EXPECT_EQ(
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
        hexString(pf::crypto::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              hexString(pf::crypto::sha256("abc")));
}

// The two updates together make the same input as the one-shot "message digest" case above, so
// they must give the same MD5.
TEST(CryptoTest, DigestInPiecesEqualsOneShot) {
    pf::crypto::Digest digest(pf::crypto::DigestAlgorithm::MD5);
    digest.update("message ");
    digest.update("digest");
    EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", hexString(digest.finish()));
    // finish leaves the object spent, so a second call yields empty Data.
    EXPECT_TRUE(digest.finish().empty());
}

// Keys and messages are built either from repeated bytes or from hex. The two 80-byte keys are
// longer than SHA-1's 64-byte block, which covers that path through HMAC.
TEST(CryptoTest, HmacSha1MatchesRfc2202) {
    struct Case {
        pf::Data key;
        pf::Data message;
        const char* mac;
    } cases[] = {
        {pf::Data(20, 0x0b), hex("4869205468657265"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {hex("4a656665"), hex("7768617420646f2079612077616e7420666f72206e6f7468696e673f"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {pf::Data(20, 0xaa), pf::Data(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), pf::Data(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {pf::Data(20, 0x0c), hex("546573742057697468205472756e636174696f6e"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        // Keys longer than a block are hashed first.
        {pf::Data(80, 0xaa),
         hex("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048"
             "617368204b6579204669727374"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {pf::Data(80, 0xaa),
         hex("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e6420"
             "4c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(c.mac, hexString(pf::crypto::hmacSha1(c.key, c.message)));
    }
    // The string_view overload is checked against the same tag as the second case.
    EXPECT_EQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
              hexString(pf::crypto::hmacSha1("Jefe", "what do ya want for nothing?")));
    EXPECT_EQ(20u, pf::crypto::hmacSha1("", "").size());
}

// NIST SP 800-38A, F.2.1/F.2.2 (AES-128) and F.2.5/F.2.6 (AES-256).
TEST(CryptoTest, AesCbcMatchesNistVectors) {
    // The plaintext is four whole blocks and is used without padding, so each ciphertext is also
    // 64 bytes, and decrypting it must give the plaintext back.
    const pf::Data iv = hex("000102030405060708090a0b0c0d0e0f");
    const pf::Data plaintext =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* ciphertext;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    // Each case checks both directions, once with a 16-byte key and once with a 32-byte key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const pf::Data key = hex(c.key);
        auto encrypted = pf::crypto::aesCbcEncrypt(key, iv, plaintext, pf::crypto::Padding::None);
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(c.ciphertext, hexString(*encrypted));
        auto decrypted =
            pf::crypto::aesCbcDecrypt(key, iv, hex(c.ciphertext), pf::crypto::Padding::None);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(plaintext, *decrypted);
    }
}

TEST(CryptoTest, AesCbcPkcs7PaddingRoundTrips) {
    const pf::Data iv(16, 0x42);
    // Every key size is tried with every length. The lengths sit around the block size: 0 and 15
    // give one block, 16 and 17 give two, and 100 gives 112 bytes.
    for (std::size_t keySize : {16u, 24u, 32u}) {
        const pf::Data key(keySize, 0x17);
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
            SCOPED_TRACE(std::to_string(keySize) + "/" + std::to_string(length));
            const pf::Data plaintext(length, 0x61);
            auto encrypted =
                pf::crypto::aesCbcEncrypt(key, iv, plaintext, pf::crypto::Padding::PKCS7);
            ASSERT_TRUE(encrypted);
            // Always at least one byte of padding, up to a whole block.
            EXPECT_EQ((length / 16 + 1) * 16, encrypted->size());
            auto decrypted =
                pf::crypto::aesCbcDecrypt(key, iv, *encrypted, pf::crypto::Padding::PKCS7);
            ASSERT_TRUE(decrypted);
            EXPECT_EQ(plaintext, *decrypted);
        }
    }
}

TEST(CryptoTest, AesCbcRefusesBadInput) {
    const pf::Data key(16, 1), iv(16, 2), block(16, 3);
    using pf::crypto::Padding;
    // Each refusal hits one check in aesCbc: a 15-byte key, an 8-byte IV, 17 unpadded bytes, and
    // 17 bytes to decrypt, which are not whole blocks under any padding.
    EXPECT_FALSE(pf::crypto::aesCbcEncrypt(pf::Data(15, 1), iv, block, Padding::None));
    EXPECT_FALSE(pf::crypto::aesCbcEncrypt(key, pf::Data(8, 2), block, Padding::None));
    EXPECT_FALSE(pf::crypto::aesCbcEncrypt(key, iv, pf::Data(17, 3), Padding::None));
    EXPECT_FALSE(pf::crypto::aesCbcDecrypt(key, iv, pf::Data(17, 3), Padding::PKCS7));
    // A block whose last byte is not valid padding once decrypted.
    auto unpadded = pf::crypto::aesCbcEncrypt(key, iv, pf::Data(16, 0), Padding::None);
    ASSERT_TRUE(unpadded);
    // Decrypting gives back 16 zero bytes, and a final zero byte is no valid PKCS#7 padding, so
    // EVP_CipherFinal_ex fails and nothing is returned.
    EXPECT_FALSE(pf::crypto::aesCbcDecrypt(key, iv, *unpadded, Padding::PKCS7));
}

TEST(CryptoTest, RandomBytes) {
    auto a = pf::crypto::randomBytes(32);
    auto b = pf::crypto::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(32u, a->size());
    // Two 32-byte draws are expected to differ.
    EXPECT_NE(*a, *b);
    // A zero count must give an engaged, empty buffer, not nothing.
    EXPECT_EQ(pf::Data{}, pf::crypto::randomBytes(0));
}

// Covers lower-case output, mixed-case input, an odd length, a non-hex digit, and the empty
// string, which decodes to empty data instead of failing.
TEST(CryptoTest, HexHelpers) {
    EXPECT_EQ("00ff7f", hexString(pf::Data{0x00, 0xff, 0x7f}));
    EXPECT_EQ((pf::Data{0xab, 0xcd}), pf::crypto::dataFromHexString("AbcD"));
    EXPECT_FALSE(pf::crypto::dataFromHexString("abc"));
    EXPECT_FALSE(pf::crypto::dataFromHexString("zz"));
    EXPECT_EQ(pf::Data{}, pf::crypto::dataFromHexString(""));
}

}  // namespace
