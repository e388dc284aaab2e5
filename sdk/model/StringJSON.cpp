#include "sdk/model/StringJSON.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <utility>

#include "platform/Json.h"
#include "platform/Text.h"

namespace {

// Returns the filtered value, or nothing when filtering would not change it; unchanged
// subtrees are then shared with the input rather than rebuilt.
std::optional<pf::Value> filtered(const pf::Value& value);

std::optional<pf::Dictionary> filteredDictionary(const pf::Dictionary& dictionary) {
    std::optional<pf::Dictionary> result;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        std::optional<pf::Value> replacement;
        bool drop = it->second.isNull();
        if (!drop) replacement = filtered(it->second);
        if (!drop && !replacement) {
            if (result) result->emplace_hint(result->end(), it->first, it->second);
            continue;
        }
        if (!result) result.emplace(dictionary.begin(), it);
        if (!drop) result->emplace_hint(result->end(), it->first, std::move(*replacement));
    }
    return result;
}

std::optional<pf::Array> filteredArray(const pf::Array& array) {
    std::optional<pf::Array> result;
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto replacement = filtered(array[i]);
        if (!replacement) {
            if (result) result->push_back(array[i]);
            continue;
        }
        if (!result) {
            result.emplace(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(i));
            result->reserve(array.size());
        }
        result->push_back(std::move(*replacement));
    }
    return result;
}

std::optional<pf::Value> filtered(const pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        if (auto result = filteredDictionary(*dictionary)) return pf::Value(std::move(*result));
    } else if (const pf::Array* array = value.array()) {
        if (auto result = filteredArray(*array)) return pf::Value(std::move(*result));
    }
    return std::nullopt;
}

// Whitespace as the repair's pattern reads "\\s" (Unicode White_Space): the length in bytes of
// the whitespace character the text starts with, or 0.
std::size_t whitespaceLength(std::string_view text) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) return (first == ' ' || (first >= '\t' && first <= '\r')) ? 1 : 0;
    const std::size_t length = pf::text::utf8SequenceLength(text);
    if (length == 0) return 0;
    UChar32 c = 0;
    std::int32_t at = 0;
    U8_NEXT_UNSAFE(reinterpret_cast<const std::uint8_t*>(text.data()), at, c);
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? length : 0;
}

std::size_t skipWhitespace(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t length = whitespaceLength(text.substr(at));
        if (length == 0) break;
        at += length;
    }
    return at;
}

struct PlusSignMember {
    std::size_t plus;  // where the plus sign stands
    std::size_t end;   // the "," or "}" after the member, which may open the next one
};

// Reads, from the "," or "{" at start, a member written `"name" : +digits` that a "," or "}"
// follows.
std::optional<PlusSignMember> plusSignMemberAt(std::string_view text, std::size_t start) {
    std::size_t at = skipWhitespace(text, start + 1);
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    at = skipWhitespace(text, close + 1);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skipWhitespace(text, at + 1);
    if (at >= text.size() || text[at] != '+') return std::nullopt;
    const std::size_t plus = at++;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    at = skipWhitespace(text, at);
    if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
    return PlusSignMember{plus, at};
}

}  // namespace

std::string filterInvalidJson(std::string_view text) {
    // Without a plus sign nothing can match; most replies take this path.
    if (text.find('+') == std::string_view::npos) return std::string(text);
    // Text that is not UTF-8 is left to the reader, which refuses it.
    if (!pf::text::isValidUtf8(text)) return std::string(text);
    // One pass, copying the text between the plus signs: the "," or "}" that ends a member
    // is where the next member's search starts, so adjacent members are all repaired. Each
    // byte is read a bounded number of times (a failed member read stops at the first byte
    // that does not fit, and two reads never share a name's closing quote).
    std::string result;
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find_first_of(",{", at)) != std::string_view::npos) {
        auto member = plusSignMemberAt(text, at);
        if (!member) {
            ++at;
            continue;
        }
        if (copied == 0) result.reserve(text.size());
        result.append(text, copied, member->plus - copied);
        copied = member->plus + 1;
        at = member->end;
    }
    if (copied == 0) return std::string(text);
    result.append(text, copied, std::string_view::npos);
    return result;
}

std::optional<pf::Value> objectFromJSONStringWithError(std::string_view text, pf::ErrorPtr* error) {
    // The reader leaves out null members as it builds, as filterNullKeysFromResults would.
    constexpr pf::json::ReadOptions options{.allowFragments = true, .dropNullMembers = true};
    // Text without a plus sign needs no repair (nor a copy).
    if (text.find('+') == std::string_view::npos) return pf::json::read(text, error, options);
    return pf::json::read(filterInvalidJson(text), error, options);
}

std::optional<pf::Value> objectFromJSONString(std::string_view text) {
    return objectFromJSONStringWithError(text, nullptr);
}

pf::Value filterNullKeysFromResults(const pf::Value& value) {
    auto result = filtered(value);
    return result ? std::move(*result) : value;
}

pf::Dictionary filterNullKeysFromDictionary(const pf::Dictionary& dictionary) {
    auto result = filteredDictionary(dictionary);
    return result ? std::move(*result) : dictionary;
}

pf::Array filterNullKeysFromArray(const pf::Array& array) {
    auto result = filteredArray(array);
    return result ? std::move(*result) : array;
}
