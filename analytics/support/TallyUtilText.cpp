/*
 * Checks and repairs UTF-8 text, percent-escapes and unescapes URL text, splits URL parameters and
 * searches bytes. Text counts as valid when it is UTF-8 with no zero byte. validString repairs
 * text by a UTF-16 round trip and then replaces the zero bytes that the round trip keeps. The
 * makeValid overloads first walk a value with holdsInvalidText, and they copy and rebuild only
 * when something is bad, recursing through arrays and dictionaries. Both encoders share
 * percentEscape and differ only in the extra characters they force to be escaped.
 */
#include "analytics/support/TallyUtilText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Text.h"

namespace tally {

namespace {

// Gives the value of one hex digit in either case, or -1. The decoder uses -1 to leave a malformed
// escape as literal text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that may stand in a URL as they are (unreserved, reserved and "%").
bool isLegalUrlCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    // The zero check is needed because strchr also matches the list's terminating null, which
    // would make a zero byte look legal.
    return c != 0 && std::strchr("-._~!*'();:@&=+$,/?#[]%", c) != nullptr;
}

std::string percentEscape(std::string_view string, const char* alsoEscaped) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(string.size());
    for (unsigned char c : string) {
        // Bytes listed in alsoEscaped are escaped even though they are legal; with "" only illegal
        // bytes are escaped. In the tests, each of the two bytes of "é" is escaped separately,
        // giving "%C3%A9".
        const bool escape = !isLegalUrlCharacter(c) || (c != 0 && std::strchr(alsoEscaped, c));
        if (escape) {
            out += '%';
            // The high nibble comes first, in uppercase digits, so 0x2F gives "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Declared ahead because the value and dictionary overloads call each other for nested members.
bool holdsInvalidText(const pf::Dictionary& dictionary);

// Scans without copying anything; a value that is neither text nor a container counts as valid.
bool holdsInvalidText(const pf::Value& value) {
    if (const std::string* text = value.string()) return !isValidString(*text);
    if (const pf::Array* items = value.array()) {
        return std::any_of(items->begin(), items->end(),
                           [](const pf::Value& item) { return holdsInvalidText(item); });
    }
    if (const pf::Dictionary* members = value.dictionary()) return holdsInvalidText(*members);
    return false;
}

bool holdsInvalidText(const pf::Dictionary& dictionary) {
    return std::any_of(dictionary.begin(), dictionary.end(), [](const auto& member) {
        // Keys are checked as well, so a dictionary whose only fault is a bad key is still
        // rebuilt.
        return !isValidString(member.first) || holdsInvalidText(member.second);
    });
}

}  // namespace

bool isValidString(std::string_view string) {
    return string.find('\0') == std::string_view::npos && pf::text::isValidUtf8(string);
}

std::string validString(std::string_view string) {
    // Valid input comes back as a plain copy and skips the UTF-16 round trip.
    if (isValidString(string)) return std::string(string);
    // ICU's conversion replaces bad bytes; zero characters pass through it.
    const std::string converted = pf::text::fromUtf16(pf::text::toUtf16(string));
    std::string repaired;
    repaired.reserve(converted.size());
    for (char c : converted) {
        if (c == '\0') {
            // Each zero byte grows to the three bytes of U+FFFD. For example, the 6-byte
            // "\0zero\0" becomes 3 + 4 + 3 = 10 bytes.
            repaired += "\xEF\xBF\xBD";
        } else {
            repaired.push_back(c);
        }
    }
    return repaired;
}

void makeValid(std::string& string) {
    if (!isValidString(string)) string = validString(string);
}

void makeValid(std::optional<std::string>& string) {
    if (string) makeValid(*string);
}

void makeValid(pf::Value& value) {
    if (!holdsInvalidText(value)) return;  // the common case copies nothing
    if (const std::string* text = value.string()) {
        value = pf::Value(validString(*text));
    } else if (const pf::Array* items = value.array()) {
        // The array is copied, repaired, and then assigned back, because value.array() gives only
        // a const view.
        pf::Array repaired = *items;
        for (pf::Value& item : repaired) makeValid(item);
        value = pf::Value(std::move(repaired));
    } else if (const pf::Dictionary* members = value.dictionary()) {
        pf::Dictionary repaired = *members;
        makeValid(repaired);
        value = pf::Value(std::move(repaired));
    }
}

// Builds a new dictionary because the keys themselves may change. insert_or_assign lets a member
// met later in iteration replace an earlier one whose key repairs to the same text, as with
// "a\xFF" and "a\xFE" in the tests.
void makeValid(pf::Dictionary& dictionary) {
    if (!holdsInvalidText(dictionary)) return;
    pf::Dictionary repaired;
    for (auto& [key, member] : dictionary) {
        pf::Value value = member;
        makeValid(value);
        repaired.insert_or_assign(validString(key), std::move(value));
    }
    dictionary = std::move(repaired);
}

std::string decodeFromPercentEscapeString(std::string_view string) {
    std::string out;
    out.reserve(string.size());
    for (std::size_t i = 0; i < string.size(); ++i) {
        // An escape needs two characters after the '%', and i + 2 < size ensures both exist. A
        // trailing "%" and a non-hex pair such as "%zz" are copied literally.
        if (string[i] == '%' && i + 2 < string.size()) {
            const int high = hexValue(string[i + 1]);
            const int low = hexValue(string[i + 2]);
            if (high >= 0 && low >= 0) {
                // Two hex digits give one byte, for example "%C3" gives 0xC3. The decoded bytes
                // are not checked for UTF-8.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += string[i];
    }
    return out;
}

std::string encodeToPercentEscapeString(std::string_view string) {
    // Reserved characters are escaped as well, so "/", "?" and "&" become %2F, %3F and %26, and a
    // literal '%' becomes "%25".
    return percentEscape(string, "!*'();:@&=+$,/?%#[]");
}

std::string encodeIllegalCharsToPercentEscapeString(std::string_view string) {
    // Only bytes outside the legal set are escaped, so "a b/?&é" becomes "a%20b/?&%C3%A9".
    return percentEscape(string, "");
}

std::optional<std::map<std::string, std::string>> createParamKeysDictFromUrlParams(
    std::string_view url, std::string* paramsHeader, std::string* paramsKVString) {
    // Only the first '?' splits the URL; any later '?' stays in the parameter text.
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        if (paramsHeader) *paramsHeader = std::string(url);
        return std::nullopt;
    }
    if (paramsHeader) *paramsHeader = std::string(url.substr(0, question));
    const std::string_view parameters = url.substr(question + 1);
    if (paramsKVString) *paramsKVString = std::string(parameters);
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    // Using <= lets an empty parameter text or a trailing '&' yield one last empty piece, which is
    // then dropped for having no '='. The loop ends because start moves past the size after the
    // final piece.
    while (start <= parameters.size()) {
        std::size_t end = parameters.find('&', start);
        if (end == std::string_view::npos) end = parameters.size();
        const std::string_view piece = parameters.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // Pieces without '=' such as "b" are skipped, an empty key is kept, and a repeated key
        // keeps its last value. For example, "c=2=3" stores c as "2", and "=4" stores "" as "4".
        if (equals != std::string_view::npos) {
            std::string_view value = piece.substr(equals + 1);
            value = value.substr(0, value.find('='));  // the second part only
            result[std::string(piece.substr(0, equals))] = std::string(value);
        }
        start = end + 1;
    }
    return result;
}

TallyByteRange tallyRangeOfData(const pf::Data* needle, const pf::Data* haystack) {
    // Null pointers, an empty needle and a needle longer than the haystack all give (0, 0), the
    // same as a miss. A hit always has a nonzero length.
    if (!needle || !haystack || needle->empty() || needle->size() > haystack->size()) return {};
    auto it = std::search(haystack->begin(), haystack->end(), needle->begin(), needle->end());
    if (it == haystack->end()) return {};
    // The location is the offset of the first match, so needle {2, 3} in {1, 2, 3} gives (1, 2).
    return {static_cast<std::size_t>(it - haystack->begin()), needle->size()};
}

std::optional<pf::Value> firstElementFromArray(const pf::Array* array) {
    // A null or empty array gives nothing.
    if (!array || array->empty()) return std::nullopt;
    return array->front();
}

}  // namespace tally
