#include "platform/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace pf {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    // curl_url_set reads a C string: an embedded NUL would cut the URL short unseen.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    CurlUrlPtr handle(curl_url());
    if (!handle) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    URL url;
    auto absolute = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!absolute || !scheme || !host || host->empty()) return std::nullopt;
    url.absolute_ = std::move(*absolute);
    url.scheme_ = std::move(*scheme);
    url.host_ = std::move(*host);
    if (url.host_.size() >= 2 && url.host_.front() == '[' && url.host_.back() == ']') {
        url.host_ = url.host_.substr(1, url.host_.size() - 2);
    }
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        int value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
        url.port_ = value;
    }
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (url.path_.empty()) url.path_ = "/";
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    return url;
}

std::optional<int> URL::effectivePort() const {
    if (port_) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return std::nullopt;
}

std::string percentEncodePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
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
