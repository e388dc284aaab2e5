/*
 * Turns each backslash-slash pair into a slash in one forward pass, copying every other byte as it
 * is.
 */
#include "sdk/model/StringEscapeForwardSlash.h"

std::string stringByRemovingFordwardSlashEscapes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A pair is used up once found, so in "\\\\/" the first backslash is copied and the second
        // pairs with the slash.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            result.push_back('/');
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}
