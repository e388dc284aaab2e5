/*
 * Encrypts and decrypts stored portal tokens with AES-CBC and no cipher padding. encryptToken pads
 * the token with spaces to a whole block, makes the key from the secret's bytes and the vector
 * from the device id, and writes the result as hex. decryptToken reads the hex back, runs the
 * reverse cipher, checks for UTF-8, and strips white space at both ends, which removes the padding
 * spaces. Both paths share the vector and hex helpers, which are also public class operations.
 */
#include "sdk/LocalAuthentication/KXPortalTokenEncryption.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>

#include "platform/Crypto.h"
#include "platform/Text.h"

namespace {

// Length of one AES block and of one AES-128 key; the key and the vector both have this length.
constexpr std::size_t kBlockSize = 16;

// The key bytes filled up with zeros; nothing for a key longer than one AES-128 key, which
// would otherwise be cut silently.
std::optional<std::array<std::uint8_t, kBlockSize>> keyBytes(std::string_view secretKey) {
    if (secretKey.size() > kBlockSize) return std::nullopt;
    std::array<std::uint8_t, kBlockSize> key{};
    for (std::size_t i = 0; i < secretKey.size(); ++i)
        key[i] = static_cast<std::uint8_t>(secretKey[i]);
    return key;
}

// Copies the 16-byte vector string into a byte array; the loop bound keeps every index within both
// lengths.
std::array<std::uint8_t, kBlockSize> ivBytes(std::string_view deviceId) {
    std::string iv = KXPortalTokenEncryption::getIvStringFromDeviceId(deviceId);
    std::array<std::uint8_t, kBlockSize> bytes{};
    for (std::size_t i = 0; i < kBlockSize && i < iv.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(iv[i]);
    return bytes;
}

// White space and line breaks as the platform's character set of both counts them.
bool isWhiteSpaceOrNewline(UChar32 c) {
    // Tab, line feed through carriage return, and next line are named directly because u_charType
    // classes them as controls, not as separators.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        // U8_NEXT moves next past one code point. decryptToken only passes text that has already
        // passed the UTF-8 check.
        U8_NEXT(bytes, next, length, c);
        if (!isWhiteSpaceOrNewline(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Steps back one whole code point from end without going below start, so a multi-byte
        // space is dropped as a unit.
        U8_PREV(bytes, start, previous, c);
        if (!isWhiteSpaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace

std::string KXPortalTokenEncryption::encryptToken(const std::optional<std::string>& token,
                                                  std::string_view secretKey,
                                                  std::string_view deviceId) {
    auto key = keyBytes(secretKey);
    if (!key) return "";
    std::string plain = token.value_or("");
    // Always adds 1 to 16 spaces. A 5-byte token gets 11 to reach 16 bytes, a 16-byte token gets
    // 16 more to reach 32, and an empty token becomes one block of 16 spaces.
    plain.append(kBlockSize - plain.size() % kBlockSize, ' ');
    auto iv = ivBytes(deviceId);
    auto cipher =
        pf::crypto::aesCbcEncrypt(*key, iv, pf::crypto::bytesOf(plain), pf::crypto::Padding::None);
    if (!cipher) return "";
    return hexStringWithNSData(*cipher);
}

std::optional<std::string> KXPortalTokenEncryption::decryptToken(std::string_view hexText,
                                                                 std::string_view secretKey,
                                                                 std::string_view deviceId) {
    auto key = keyBytes(secretKey);
    if (!key) return std::nullopt;
    // Characters that are not hex digits read as zero bytes rather than failing. A byte count that
    // is not a whole number of blocks makes the cipher fail below.
    pf::Data cipher = dataFromHexString(hexText);
    auto iv = ivBytes(deviceId);
    auto plain = pf::crypto::aesCbcDecrypt(*key, iv, cipher, pf::crypto::Padding::None);
    if (!plain) return std::nullopt;
    std::string text(plain->begin(), plain->end());
    // A wrong key or vector usually gives random bytes, and this check turns them into nothing
    // rather than a garbled token.
    if (!pf::text::isValidUtf8(text)) return std::nullopt;
    // Removes the padding spaces along with any white space the token itself had at its ends; for
    // example " tok\n en \t" comes back as "tok\n en".
    return trimmed(text);
}

std::string KXPortalTokenEncryption::getIvStringFromDeviceId(std::string_view deviceId) {
    // Starts as 16 zero bytes, which is what remains when a long id's tail is not UTF-8.
    std::string iv(kBlockSize, '\0');
    if (deviceId.size() > kBlockSize) {
        // For the 20-byte id "ABCDwxyz0123456789QR", the tail is its last 16 bytes,
        // "wxyz0123456789QR".
        std::string_view tail = deviceId.substr(deviceId.size() - kBlockSize);
        if (pf::text::isValidUtf8(tail)) iv.assign(tail);
        return iv;
    }
    // A 10-byte id fills the first 10 bytes and leaves 6 zero bytes; an empty id gives all zeros.
    iv.replace(0, deviceId.size(), deviceId);
    return iv;
}

std::string KXPortalTokenEncryption::hexStringWithNSData(const pf::Data& data) {
    return pf::crypto::hexString(data);
}

pf::Data KXPortalTokenEncryption::dataFromHexString(std::string_view hexText) {
    pf::Data bytes;
    // Two characters make one byte; the count is rounded up for an odd length.
    bytes.reserve((hexText.size() + 1) / 2);
    for (std::size_t at = 0; at < hexText.size(); at += 2) {
        // An odd last character is read alone, with a NUL in place of its partner, so "abc" gives
        // 0xab and then 0x0c.
        char pair[3] = {hexText[at], at + 1 < hexText.size() ? hexText[at + 1] : '\0', '\0'};
        // strtoul skips leading white space, stops at the first non-hex character, and returns 0
        // when nothing reads. So "zz" gives 0, "1z" gives 1 and " 5" gives 5.
        bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}
