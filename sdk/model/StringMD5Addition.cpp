/*
 * Hashes the text up to its first zero byte and spells the digest as lower-case hex, giving
 * nothing for empty input.
 */
#include "sdk/model/StringMD5Addition.h"

#include "platform/Crypto.h"

std::optional<std::string> stringFromMD5(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : pf::crypto::md5(text)) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0xF]);
    }
    return hex;
}
