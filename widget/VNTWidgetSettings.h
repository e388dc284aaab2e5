#pragma once

// The widget's fixed identifiers and keys, read from the main bundle's Info.plist so a build
// can change them without code; each falls back to the widget's own value. The portal's
// client secret has no fallback: without the bundle value (or VNT_PORTAL_CLIENT_SECRET in the
// environment) there is none. Any thread.

#include <optional>
#include <string>

class VNTWidgetSettings {
public:
    VNTWidgetSettings() = delete;

    // Info.plist keys.
    static constexpr const char* kPortalKeyKey = "VNTPortalKey";
    static constexpr const char* kPortalClientIdKey = "VNTPortalClientId";
    static constexpr const char* kPortalClientSecretKey = "VNTPortalClientSecret";
    static constexpr const char* kBetaBundleIdentifierKey = "VNTBetaBundleIdentifier";
    static constexpr const char* kCrashReportingIdentifierBetaKey =
        "VNTCrashReportingIdentifierBeta";
    static constexpr const char* kCrashReportingIdentifierReleaseKey =
        "VNTCrashReportingIdentifierRelease";
    static constexpr const char* kAnalyticsApiKeyBetaKey = "VNTAnalyticsApiKeyBeta";
    static constexpr const char* kAnalyticsApiKeyReleaseKey = "VNTAnalyticsApiKeyRelease";
    // Environment variable that overrides the client secret of the bundle.
    static constexpr const char* kPortalClientSecretEnvironment = "VNT_PORTAL_CLIENT_SECRET";

    static std::string portalKey();
    static std::string portalClientId();
    static std::optional<std::string> portalClientSecret();
    static std::string betaBundleIdentifier();
    static std::string crashReportingIdentifier(bool beta);
    static std::string analyticsApiKey(bool beta);
    // True when the running bundle is the beta widget's.
    static bool isDebugVersion();
};
