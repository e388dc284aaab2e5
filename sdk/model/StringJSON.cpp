#include "sdk/model/StringJSON.h"

#include <utility>

#include "platform/Json.h"
#include "platform/RegularExpression.h"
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

// An object member whose value is written as a plus sign and digits.
const std::shared_ptr<const pf::RegularExpression>& plusSignMember() {
    static const auto expression =
        pf::RegularExpression::create(R"re((\,|\{)\s*"[^"]*"\s*:\s*\+[0-9]*\s*(\,|\}))re");
    return expression;
}

}  // namespace

std::string filterInvalidJson(std::string_view text) {
    // Without a plus sign nothing can match; most replies take this path.
    if (text.find('+') == std::string_view::npos) return std::string(text);
    auto matches = plusSignMember()->matches(text);
    if (matches.empty()) return std::string(text);
    // Match ranges count UTF-16 units, so the deletions are made in UTF-16.
    std::u16string units = pf::text::toUtf16(text);
    // Text that is not UTF-8 is left to the reader, which refuses it.
    if (pf::text::fromUtf16(units) != text) return std::string(text);
    std::size_t removed = 0;
    for (const auto& match : matches) {
        pf::Range range = match.range();
        std::u16string_view matched(units.data() + range.location - removed, range.length);
        std::size_t plus = matched.rfind(u'+');
        if (plus == std::u16string_view::npos) continue;
        units.erase(range.location - removed + plus, 1);
        ++removed;
    }
    return pf::text::fromUtf16(units);
}

std::optional<pf::Value> objectFromJSONStringWithError(std::string_view text, pf::ErrorPtr* error) {
    std::string repaired = filterInvalidJson(text);
    auto value = pf::json::read(repaired, error, pf::json::ReadOptions{.allowFragments = true});
    if (!value) return std::nullopt;
    return filterNullKeysFromResults(*value);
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
