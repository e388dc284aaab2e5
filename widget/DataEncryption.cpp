/*
 * Seals and opens byte data with AES-256 in CBC mode through the platform cipher, using a key that
 * keyBytes builds from a key text. The encrypt and decrypt entry points take that text from
 * defaultEncryptionKey() on every call. decrypt also requires the plaintext to be valid UTF-8.
 */
#include "widget/DataEncryption.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Text.h"

namespace {

constexpr std::size_t kKeySize = 32;  // AES-256

// The key buffer as the stored form fixes it: the text's bytes when they fit with their
// terminating NUL in 33 bytes, else nothing (all zero).
std::array<std::uint8_t, kKeySize> keyBytes(const std::optional<std::string>& key) {
    // One byte longer than the key, so a 32-byte text fits with its terminating zero; that extra
    // byte is dropped when copying out. Example: "abc" gives 61 62 63 followed by 29 zero bytes.
    std::array<std::uint8_t, kKeySize + 1> buffer{};
    if (key && key->size() <= kKeySize) std::copy(key->begin(), key->end(), buffer.begin());
    std::array<std::uint8_t, kKeySize> bytes{};
    std::copy_n(buffer.begin(), kKeySize, bytes.begin());
    return bytes;
}

constexpr std::array<std::uint8_t, 16> kZeroIv{};

}  // namespace

std::optional<std::string> defaultEncryptionKey() {
    auto vendor = pf::Device::identifierForVendor();
    if (!vendor) return std::nullopt;
    std::string key = *vendor;
    // Removes every dash, so an identifier like the tests' 36-character one with four dashes
    // becomes 32 characters.
    std::erase(key, '-');
    return key;
}

std::optional<pf::Data> AES256EncryptWithKey(const pf::Data& data,
                                             const std::optional<std::string>& key) {
    auto bytes = keyBytes(key);
    return pf::crypto::aesCbcEncrypt(bytes, kZeroIv, data, pf::crypto::Padding::PKCS7);
}

std::optional<pf::Data> AES256DecryptWithKey(const pf::Data& data,
                                             const std::optional<std::string>& key) {
    auto bytes = keyBytes(key);
    return pf::crypto::aesCbcDecrypt(bytes, kZeroIv, data, pf::crypto::Padding::PKCS7);
}

std::optional<pf::Data> encrypt(const pf::Data& data) {
    return AES256EncryptWithKey(data, defaultEncryptionKey());
}

std::optional<std::string> decrypt(const pf::Data& data) {
    auto plain = AES256DecryptWithKey(data, defaultEncryptionKey());
    if (!plain) return std::nullopt;
    std::string text(plain->begin(), plain->end());
    // A plaintext whose bytes are not valid UTF-8 reads as none, the same as a failed decryption.
    if (!pf::text::isValidUtf8(text)) return std::nullopt;
    return text;
}
