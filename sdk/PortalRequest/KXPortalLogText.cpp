/*
 * Turns outside text into what log lines may show: JSON bodies with their secret members masked at
 * any depth, and URLs with the value of a "code" query parameter masked.
 */
#include "sdk/PortalRequest/KXPortalLogText.h"

#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringJSON.h"

namespace {

bool isSecretMember(std::string_view key) {
    return key == "access_token" || key == "refresh_token" || isSecretMemberName(key);
}

}  // namespace

// Rebuilds dictionaries and arrays recursively. A secret member's whole value is replaced, even
// when it is an object, and scalars come back unchanged. {"a":[{"refresh_token":"x"}]} becomes
// {"a":[{"refresh_token":masked}]}.
pf::Value portalMaskedValue(const pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        pf::Dictionary result;
        for (const auto& [key, member] : *dictionary)
            result.emplace(
                key, isSecretMember(key) ? pf::Value(kMaskedSecret) : portalMaskedValue(member));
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

// Only the text right after '?' or an '&' is tested for "code=", so "xcode=1" stays shown.
// "u?a=1&code=z&b=2" becomes "u?a=1&code=" plus the mask plus "&b=2".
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
        shown.replace(start, end - start, kMaskedSecret);
    }
    return shown;
}
