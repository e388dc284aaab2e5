/*
 * Cuts text to a UTF-8 byte limit through the platform text helpers, keeping composed character
 * sequences whole.
 */
#include "sdk/model/StringSubstringBytes.h"

#include "platform/Text.h"

std::string substringToWithBytes(std::string_view text, std::size_t maxBytes) {
    // Text that already fits is returned as it is, without calling the helper.
    if (text.size() <= maxBytes) return std::string(text);
    return pf::text::prefixFittingBytes(text, maxBytes);
}

std::string substringFromWithBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    return pf::text::suffixFittingBytes(text, maxBytes);
}
