#pragma once

// Property lists (binary and XML) to and from pf::Value through libplist, for
// user defaults, Info.plist values and keyed archives. Reading never throws: a
// corrupt or truncated list gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace pf::plist {

enum class Format { Binary, XML };

// Domain and codes of the errors (the platform's property-list errors).
inline constexpr std::string_view kErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kErrorCodeCorrupt = 3840;
inline constexpr std::int64_t kErrorCodeWriteInvalid = 3852;
// Arrays and dictionaries nested deeper than this are an error, on reading and on writing.
inline constexpr std::size_t kMaxDepth = 512;
// A binary list may refer to one object from many places; expanded, its tree may hold at most
// this many objects and content bytes (strings, data), else reading refuses it before libplist
// builds the copies.
inline constexpr std::uint64_t kMaxExpandedNodes = 1'000'000;
inline constexpr std::uint64_t kMaxExpandedBytes = 64ull << 20;

// Reads a binary or XML property list (the format is detected). A property list's integers
// become integers, reals reals, booleans booleans, dates dates, data data; a keyed archive's
// object reference (UID) becomes the dictionary {"CF$UID" = n}, as XML spells it (and is written
// back as a UID). Lists nested deeper than kMaxDepth, and binary lists that expand to more than
// kMaxExpandedNodes objects or kMaxExpandedBytes bytes, are refused before libplist parses them.
[[nodiscard]] std::optional<Value> read(const Data& bytes, ErrorPtr* error = nullptr);
[[nodiscard]] std::optional<Value> read(std::string_view bytes, ErrorPtr* error = nullptr);

// Writes a property list. Returns nothing (and a kErrorCodeWriteInvalid error) when the value
// holds the null placeholder, which property lists cannot carry, a string or key that is not
// UTF-8 or holds a zero character, or nesting deeper than kMaxDepth. Binary lists keep a date's
// double exactly; XML keeps whole seconds, as the format does.
// Binary lists come from BinaryWriter (PropertyListWriter.h), which stores equal scalars once.
[[nodiscard]] std::optional<Data> write(const Value& value, Format format = Format::Binary,
                                        ErrorPtr* error = nullptr);

// True when a property list can hold the text as a string or a dictionary key: UTF-8 without a
// zero character.
bool canHoldText(std::string_view text);

// The error write() gives when it refuses a value, with `why` as its debug description.
[[nodiscard]] ErrorPtr writeFailure(std::string why);

}  // namespace pf::plist
