#pragma once

// The answer of an HTTP exchange: the URL it came from, the status code and every header
// field (names looked up without regard to case). Immutable once the session built it; shared
// as a const pointer across queues.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HTTPHeaderFields.h"
#include "platform/URL.h"

namespace pf {

class HTTPURLResponse {
public:
    HTTPURLResponse(std::optional<URL> url, std::int64_t statusCode, HeaderFields headerFields)
        : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headerFields)) {}

    const std::optional<URL>& url() const { return url_; }
    std::int64_t statusCode() const { return statusCode_; }
    const HeaderFields& allHeaderFields() const { return headers_; }
    // Returns the field's value, the name compared without regard to case.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;

private:
    std::optional<URL> url_;
    std::int64_t statusCode_;
    HeaderFields headers_;
};

}  // namespace pf
