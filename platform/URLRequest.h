#pragma once

// A mutable HTTP request as the platform's URL loading takes it: URL, method, body, cache
// policy, time-out and header fields (looked up without regard to case). Plain value type,
// owned by whoever builds it; a data task keeps its own copy.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HTTPHeaderFields.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace pf {

// The platform's cache policies. Sessions here keep no cache, so the policy is recorded only.
enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
};

class URLRequest {
public:
    // The platform's default time-out.
    static constexpr std::chrono::duration<double> kDefaultTimeoutInterval{60.0};

    URLRequest() = default;
    explicit URLRequest(std::optional<URL> url) : url_(std::move(url)) {}

    // The URL, or nothing when none was set or the text given did not parse.
    const std::optional<URL>& url() const { return url_; }
    void setURL(std::optional<URL> url) { url_ = std::move(url); }

    // "GET" unless set.
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const std::optional<Data>& httpBody() const { return body_; }
    void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }

    // How long the whole exchange may take before it fails with a time-out.
    std::chrono::duration<double> timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(std::chrono::duration<double> timeout) { timeout_ = timeout; }

    const HeaderFields& allHTTPHeaderFields() const { return headers_; }
    // Returns the field's value, the name compared without regard to case.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // Sets the field, replacing any value under that name in any case; nothing removes it.
    void setValue(std::optional<std::string> value, std::string_view field);
    // Appends a value to the field, separated by ", ", or sets it when absent.
    void addValue(std::string_view value, std::string_view field);

private:
    std::optional<URL> url_;
    std::string method_ = "GET";
    std::optional<Data> body_;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    std::chrono::duration<double> timeout_ = kDefaultTimeoutInterval;
    HeaderFields headers_;
};

}  // namespace pf
