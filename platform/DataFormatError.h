#pragma once

// The error the JSON and property-list readers and writers report: a fixed localized
// description plus an NSDebugDescription that says what was wrong. Header-only; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/Value.h"

namespace pf {

// The user-info key of the text that says what exactly went wrong.
inline constexpr std::string_view kDebugDescriptionKey = "NSDebugDescription";

// Returns an error of the domain and code whose localized description is text and whose
// debug description is debugDescription.
inline ErrorPtr dataFormatError(std::string_view domain, std::int64_t code, std::string_view text,
                                std::string debugDescription) {
    Dictionary userInfo;
    userInfo.emplace(std::string(kLocalizedDescriptionKey), Value(text));
    userInfo.emplace(std::string(kDebugDescriptionKey), Value(std::move(debugDescription)));
    return std::make_shared<const Error>(std::string(domain), code, std::move(userInfo));
}

}  // namespace pf
