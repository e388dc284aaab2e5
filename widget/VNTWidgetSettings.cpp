/*
 * Resolves the widget's service identifiers and keys. Each is read from the main bundle's info
 * dictionary, with a built-in value as the fallback. The build flavour comes from comparing the
 * bundle identifier with the beta identifier, which can be overridden in the same way.
 */
#include "widget/VNTWidgetSettings.h"

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"

namespace {

// A missing key, a value with no string form and an empty string all count as absent, so an empty
// entry still yields the fallback.
std::optional<std::string> bundleString(const char* key) {
    auto value = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (!value) return std::nullopt;
    auto text = value->stringValue();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::string bundleString(const char* key, const char* fallback) {
    return bundleString(key).value_or(fallback);
}

}  // namespace

std::string VNTWidgetSettings::portalKey() {
    return bundleString(kPortalKeyKey, "7a3e09b5c41d82f6");
}

std::string VNTWidgetSettings::portalClientId() {
    return bundleString(kPortalClientIdKey, "Rw4pXnE8cK2sV7qLm9TzHa3dGf6YbJ1u");
}

std::optional<std::string> VNTWidgetSettings::portalClientSecret() {
    // A non-empty environment value wins, then the bundle. There is no built-in fallback, so the
    // result can be nullopt.
    auto fromEnvironment =
        pf::ProcessInfo::processInfo().environmentValue(kPortalClientSecretEnvironment);
    if (fromEnvironment && !fromEnvironment->empty()) return fromEnvironment;
    return bundleString(kPortalClientSecretKey);
}

std::string VNTWidgetSettings::betaBundleIdentifier() {
    return bundleString(kBetaBundleIdentifierKey, "com.corvane.qora.beta.widget");
}

std::string VNTWidgetSettings::crashReportingIdentifier(bool beta) {
    return beta ? bundleString(kCrashReportingIdentifierBetaKey, "0d4c8e21b7a9f36e5c1d02f8a4b9e7c3")
                : bundleString(kCrashReportingIdentifierReleaseKey,
                               "6e2a91f0c3d84b7a05e9c1d3f7b28a64");
}

std::string VNTWidgetSettings::analyticsApiKey(bool beta) {
    return beta ? bundleString(kAnalyticsApiKeyBetaKey, "KQ5PR0NP9AT5DW1XIX8T")
                : bundleString(kAnalyticsApiKeyReleaseKey, "TB1MW6AT6HN5ZB0DU2UF");
}

bool VNTWidgetSettings::isDebugVersion() {
    auto identifier = pf::Bundle::mainBundle()->bundleIdentifier();
    // A bundle without an identifier never counts as beta.
    return identifier && *identifier == betaBundleIdentifier();
}
