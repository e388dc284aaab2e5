#pragma once

// JSON reading into pf::Value and writing from it, as the platform's JSON
// serialization: objects become dictionaries, arrays arrays, numbers integers
// (int64) or reals, true/false booleans, null the null placeholder. Reading never
// throws: bad text gives nothing and an error. Writing sorts keys and never
// escapes "/".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace pf::json {

// Domain and code of reading and writing errors (the platform's property-list/JSON error).
inline constexpr std::string_view kErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kErrorCodeCorrupt = 3840;
// Code of writing errors: the value holds something JSON cannot carry.
inline constexpr std::int64_t kErrorCodeWriteInvalid = 3852;

struct ReadOptions {
    bool allowFragments = true;  // a top-level scalar is accepted
    std::size_t maxDepth = 512;  // arrays and objects nested deeper are an error
    // Object members whose (last) value is null are left out, at every depth; null array
    // items and a null top-level value stay.
    bool dropNullMembers = false;
};

struct WriteOptions {
    bool prettyPrinted = false;  // two-space indentation, one member per line
};

// Parses UTF-8 JSON text. On failure returns nothing and, when error is given, stores an error
// of kErrorDomain/kErrorCodeCorrupt whose description says where reading stopped.
[[nodiscard]] std::optional<Value> read(std::string_view text, ErrorPtr* error = nullptr,
                                        ReadOptions options = {});

// Writes a value as JSON text. Returns nothing (and a kErrorCodeWriteInvalid error) when the
// value holds what JSON cannot carry: data, dates, a real that is NaN or infinite, or a string
// that is not valid UTF-8. A real is written in its shortest round-trip form and keeps a ".0"
// when it is whole, so it reads back as a real.
[[nodiscard]] std::optional<std::string> write(const Value& value, WriteOptions options = {},
                                               ErrorPtr* error = nullptr);

}  // namespace pf::json
