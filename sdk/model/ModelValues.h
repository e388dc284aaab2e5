#pragma once

// Small conversions and comparisons shared by the resource model classes: optional fields to
// archive values and back, and the order-free comparison of light id lists. Pure functions;
// any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyedUnarchiver.h"
#include "platform/Value.h"
#include "sdk/model/KXNumber.h"

namespace kx_model {

// Returns the text as a value, or the null value when there is none.
inline pf::Value stringValue(const std::optional<std::string>& text) {
    return text ? pf::Value(*text) : pf::Value();
}

// Returns the number's value (keeping its kind), or the null value when there is none.
inline pf::Value numberValue(const std::optional<KXNumber>& number) {
    return number ? number->value() : pf::Value();
}

// Decodes a number field; nothing when the key is absent or holds no number.
inline std::optional<KXNumber> decodeNumber(pf::KeyedUnarchiver& coder, std::string_view key) {
    auto value = coder.decodeValueForKey(key);
    return value ? KXNumber::fromValue(*value) : std::nullopt;
}

// Decodes a 32-bit integer field as the platform reads it (the number's low 32 bits); 0 when
// the key is absent.
inline std::int32_t decodeInt32(pf::KeyedUnarchiver& coder, std::string_view key) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(coder.decodeInt64ForKey(key).value_or(0)));
}

// Decodes an enumeration archived as its 32-bit value; 0 when the key is absent.
template <typename Enum>
Enum decodeEnum(pf::KeyedUnarchiver& coder, std::string_view key) {
    return static_cast<Enum>(decodeInt32(coder, key));
}

// Same length, and every entry of b found in a: order and repetition do not count.
inline bool sameMembers(const std::optional<pf::Array>& a, const std::optional<pf::Array>& b) {
    const std::size_t countA = a ? a->size() : 0;
    const std::size_t countB = b ? b->size() : 0;
    if (countA != countB) return false;
    if (countB == 0) return true;
    return std::all_of(b->begin(), b->end(), [&](const pf::Value& id) {
        return std::find(a->begin(), a->end(), id) != a->end();
    });
}

}  // namespace kx_model
