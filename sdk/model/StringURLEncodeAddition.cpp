/*
 * Percent-encodes the bytes before the first zero byte, keeping unreserved characters and turning
 * spaces into "+"; decodes only well-formed "%XX" escapes and leaves every other byte as it is.
 */
#include "sdk/model/StringURLEncodeAddition.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string urlEncode(std::string_view text) {
    // Only the bytes before the first zero byte are encoded.
    text = text.substr(0, text.find('\0'));
    std::string result;
    // Reserves for the worst case, in which every byte becomes a three-character escape.
    result.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            result.push_back(ch);
        } else if (c == ' ') {
            result.push_back('+');
        } else {
            result.push_back('%');
            // The high nibble gives the first hex digit: a byte 0x26 gives "%26".
            result.push_back(kHex[c >> 4]);
            result.push_back(kHex[c & 0xF]);
        }
    }
    return result;
}

std::string urlDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%": for "%4" the size is 2, so i + 2 < 2 fails and the
        // text is kept.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            // The escape is decoded as high digit times 16 plus low digit, so "%41" gives 0x41.
            result.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}
