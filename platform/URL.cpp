/*
 * Parses URLs along two paths. A hand scan accepts a narrow set of plain http/https URLs, and
 * libcurl's URL API handles everything else. parse() tries parsePlain() first and falls back to
 * parseWithCurl() when the scan declines. The scan's checks refuse spellings that curl would
 * rewrite, such as other numeric host forms, dot segments, and upper-case hosts or schemes. Curl
 * handles and curl-allocated strings are held in unique_ptrs with custom deleters, so every return
 * path frees them. percentEncodePathSegment() builds single path segments for such URLs.
 */
#include "platform/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace pf {
namespace {

// Lets CurlUrlPtr release the handle with curl_url_cleanup on every return path.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Returns one component, or nothing when curl reports an error, for example for a part the URL
// lacks. The curl string is copied and then freed through curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
    return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// Reads a decimal number without leading zeros ("0" itself allowed) of at most `max`.
std::optional<int> canonicalNumber(std::string_view text, int max) {
    // At most five digits keeps value far below int overflow before the max check. "0" passes, and
    // "08" is refused.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // For example, "65536" passes the length check but fails here against 65535.
    if (value > max) return std::nullopt;
    return value;
}

// Four decimal parts of 0 to 255 without leading zeros: curl reads other spellings ("1.2.3",
// "010.0.0.1", "0x7f.1") as numbers it rewrites.
bool isCanonicalIPv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const std::size_t dot = host.find('.');
        // substr(0, npos) takes the rest, so the last part is checked too. "1.2.3.4." ends with an
        // empty part and fails, and "1.2.3.4.5" reaches npos with 5 parts.
        if (!canonicalNumber(host.substr(0, dot), 255)) return false;
        ++parts;
        if (dot == std::string_view::npos) return parts == 4;
        host.remove_prefix(dot + 1);
    }
}

// Dotted labels of lower-case letters, digits and "-", starting with a letter: curl takes such a
// host as a name as it is (it reads a host starting with a digit as a number first).
bool isPlainHostName(std::string_view host) {
    if (host.empty() || !isLower(host.front())) return false;
    char previous = '.';
    for (char c : host) {
        // Starting previous at '.' makes any ".." fail. For example, "api.example.com" passes,
        // while "a..b" and "Api.x" fail.
        if (c == '.' ? previous == '.' : !(isLower(c) || isDigit(c) || c == '-')) return false;
        previous = c;
    }
    return previous != '.';  // a trailing dot is left to curl
}

// "/"-separated segments of unreserved characters and "%XX"; curl removes "." and ".."
// segments, so a path holding one is not plain.
bool isPlainPath(std::string_view path) {
    std::size_t segmentStart = 0;
    // The loop runs one past the end so the final segment is also checked for "." and "..". For
    // example, "/a/../b" fails at its third segment.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string_view segment = path.substr(segmentStart, i - segmentStart);
            if (segment == "." || segment == "..") return false;
            segmentStart = i + 1;
        } else if (path[i] == '%') {
            // "%" needs two hex digits before the end: "%41" passes, while "%4" and "%G1" fail.
            // The i += 2 and the loop's ++i skip both digits.
            if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(path[i])) {
            return false;
        }
    }
    return true;
}

// Longer texts are left to curl, whose own limits then hold.
constexpr std::size_t kMaxPlainLength = 8192;

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (auto url = parsePlain(text)) return url;
    return parseWithCurl(text);
}

std::optional<URL> URL::parsePlain(std::string_view text) {
    // Overlong text skips the scan and goes to curl.
    if (text.size() > kMaxPlainLength) return std::nullopt;
    std::string_view scheme;
    if (text.starts_with("http://")) {
        scheme = "http";
    } else if (text.starts_with("https://")) {
        scheme = "https";
    } else {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size() + 3);
    const std::size_t slash = rest.find('/');
    // The authority runs to the first '/', or to the end if there is none. Userinfo with '@' or a
    // bracketed IPv6 host then fails the checks below.
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::optional<int> port;
    // The first ':' starts the port. "host:" leaves an empty port, which is refused, and "host:0"
    // is accepted.
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        port = canonicalNumber(authority.substr(colon + 1), 65535);
        if (!port) return std::nullopt;
        authority = authority.substr(0, colon);
    }
    if (!isCanonicalIPv4(authority) && !isPlainHostName(authority)) return std::nullopt;
    if (!isPlainPath(path)) return std::nullopt;

    URL url;
    url.scheme_ = scheme;
    url.host_ = authority;
    url.port_ = port;
    url.path_ = path.empty() ? std::string_view("/") : path;
    url.absolute_.reserve(text.size() + 1);
    // Everything before the path is copied as written. No query is ever set on this path because
    // '?' is not allowed.
    url.absolute_.append(text.substr(0, text.size() - path.size()));
    url.absolute_.append(url.path_);
    return url;
}

std::optional<URL> URL::parseWithCurl(std::string_view text) {
    // curl_url_set reads a C string: an embedded NUL would cut the URL short unseen.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    CurlUrlPtr handle(curl_url());
    if (!handle) return std::nullopt;
    std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets curl accept schemes it cannot transfer itself.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    URL url;
    auto absolute = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    // A URL without a usable scheme, host or full form is refused, as is one with an empty host.
    if (!absolute || !scheme || !host || host->empty()) return std::nullopt;
    url.absolute_ = std::move(*absolute);
    url.scheme_ = std::move(*scheme);
    url.host_ = std::move(*host);
    // An IPv6 literal such as "[::1]" is stored as "::1".
    if (url.host_.size() >= 2 && url.host_.front() == '[' && url.host_.back() == ']') {
        url.host_ = url.host_.substr(1, url.host_.size() - 2);
    }
    // Curl returns a port only when one was written, so port_ stays empty otherwise.
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        int value = 0;
        // The whole port text must be a number, or the URL is refused.
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
        url.port_ = value;
    }
    // A missing or empty path becomes "/", matching the plain scan.
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (url.path_.empty()) url.path_ = "/";
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    return url;
}

std::optional<int> URL::effectivePort() const {
    // An explicit port wins over the scheme default.
    if (port_) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return std::nullopt;
}

std::string percentEncodePathSegment(std::string_view text) {
    // The sixteen digits are indexed by a nibble from 0 to 15.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    // Reading bytes as unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 upward.
    for (unsigned char c : text) {
        // '.' is not plain, so "." becomes "%2E". For example, a space (0x20) becomes "%20", and
        // "/" (0x2F) becomes "%2F".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace pf
