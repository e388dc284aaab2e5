#pragma once

// An absolute URL parsed by libcurl's URL parser, so that the host the TLS layer checks is the
// host the transfer connects to. The plain URLs the SDK builds are read by a scan of our own that
// yields exactly what the parser would. Immutable value type; any thread.
//
// Example:
//   auto url = pf::URL::parse("https://portal.example.com:8443/v2/bridges");
//   if (url) connect(url->host(), url->port());  // "portal.example.com", 8443

#include <optional>
#include <string>
#include <string_view>

namespace pf {

class URL {
public:
    // Parses an absolute URL with a scheme and a host; nothing when the parser refuses the text
    // (no scheme, bad characters, a port out of range, ...).
    [[nodiscard]] static std::optional<URL> parse(std::string_view text);
    // The two roads of parse, apart so that tests can hold them side by side. parsePlain reads
    // only "http" or "https" (lower case), "://", a canonical IPv4 literal or a lower-case host
    // name whose first character is a letter, an optional port "0" or 1 to 65535 without leading
    // zeros, and a path of unreserved characters and "%XX" (no "." or ".." segment), nothing
    // else; for anything else it returns nothing and parse takes parseWithCurl.
    [[nodiscard]] static std::optional<URL> parsePlain(std::string_view text);
    [[nodiscard]] static std::optional<URL> parseWithCurl(std::string_view text);

    // The URL as the parser normalised it; this is what the transfer uses.
    const std::string& absoluteString() const { return absolute_; }
    // The scheme in lower case ("http", "https").
    const std::string& scheme() const { return scheme_; }
    // The host as written in the URL; an IPv6 literal without its brackets.
    const std::string& host() const { return host_; }
    // The port written in the URL, if any.
    std::optional<int> port() const { return port_; }
    // The port written in the URL, else the scheme's default (80, 443), else nothing.
    std::optional<int> effectivePort() const;
    // The path, at least "/".
    const std::string& path() const { return path_; }
    // The query without "?", if any.
    const std::optional<std::string>& query() const { return query_; }

    friend bool operator==(const URL&, const URL&) = default;

private:
    URL() = default;
    std::string absolute_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
};

// Returns text percent-encoded as one path segment: only ASCII letters, digits, "-", "_" and "~"
// stay; every other byte (also ".", "/", "?", "#", "%", a space, each byte of a non-ASCII
// character) becomes "%XX" in upper-case hex. So an identifier from outside can neither add
// segments, a query or a fragment, nor be the dot segment "." or "..".
std::string percentEncodePathSegment(std::string_view text);

}  // namespace pf
