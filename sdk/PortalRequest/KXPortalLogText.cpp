#include "sdk/PortalRequest/KXPortalLogText.h"

#include <unicode/utf8.h>

#include "sdk/model/StringJSON.h"

namespace {

constexpr std::string_view kMask = "********";

bool isSecretMember(std::string_view key) {
    return key == "access_token" || key == "refresh_token" || key == "username" ||
           key == "whitelist";
}

}  // namespace

pf::Value portalMaskedValue(const pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        pf::Dictionary result;
        for (const auto& [key, member] : *dictionary)
            result.emplace(key, isSecretMember(key) ? pf::Value(kMask) : portalMaskedValue(member));
        return pf::Value(std::move(result));
    }
    if (const pf::Array* array = value.array()) {
        pf::Array result;
        for (const auto& element : *array) result.push_back(portalMaskedValue(element));
        return pf::Value(std::move(result));
    }
    return value;
}

std::string portalLogBody(const std::optional<std::string>& text) {
    if (!text || text->empty()) return "";
    auto parsed = objectFromJSONString(*text);
    if (!parsed) return "(unparsed body)";
    return portalMaskedValue(*parsed).description();
}

std::string portalEncodeComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '~';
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

std::string portalLogUrl(std::string_view url) {
    std::string shown(url);
    std::size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    for (std::size_t at = query; at != std::string::npos && at < shown.size();
         at = shown.find('&', at + 1)) {
        if (shown.compare(at + 1, 5, "code=") != 0) continue;
        std::size_t start = at + 6;
        std::size_t end = shown.find('&', start);
        if (end == std::string::npos) end = shown.size();
        shown.replace(start, end - start, kMask);
    }
    return shown;
}

std::optional<std::string> portalReplyText(const std::optional<pf::Data>& data) {
    if (!data || data->empty()) return std::nullopt;
    const auto* bytes = data->data();
    const auto length = static_cast<std::int32_t>(data->size());
    for (std::int32_t index = 0; index < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}
