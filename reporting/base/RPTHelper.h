#pragma once

// The crash-reporting SDK's small stateless services: escaping, the settings directory,
// version comparison, identifiers, the install id, localized texts and digests. Values marked
// "once" are computed on first use and then kept for the process (tests reset them with
// rpt_resetForTesting). Every function may be called from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Value.h"

// Percent-escapes everything but ASCII letters, digits and "-", "_", ".", "~" (UTF-8 bytes as
// "%XX", upper-case; a blank is "%20").
std::string rpt_URLEncodedString(std::string_view text);
// RFC 4648 Base64 with "=" padding and no line breaks.
std::string rpt_base64String(const pf::Data& data);
// The SDK's folder below the caches directory; created 0700 on the first call (once).
std::string rpt_settingsDir();
// True when the whole text is an e-mail address (RFC 5322 expression, any letter case).
bool rpt_validateEmail(std::string_view text);
// "<main bundle identifier>.ReporterSDK" (once).
std::string rpt_keychainReporterSDKServiceName();
std::optional<std::string> rpt_mainBundleIdentifier();
// -1, 0 or 1: the numeric parts before the first letter decide, then the whole texts.
int rpt_versionCompare(std::string_view a, std::string_view b);
// The identifier, or the main bundle's for none, escaped as rpt_URLEncodedString does.
std::string rpt_encodeAppIdentifier(const std::optional<std::string>& appIdentifier);
// "CFBundleDisplayName" of the localized, then the plain Info values, else the placeholder.
std::string rpt_appName(std::string_view placeholder);
// A new upper-case canonical UUID text (version 4).
std::string rpt_UUIDPreiOS6();
std::string rpt_UUID();
// The install id of keychain account "appAnonID", made and stored on first use (once).
std::optional<std::string> rpt_appAnonID();
// OS-version tests on the device profile's system version (once each).
bool rpt_isPreiOS7Environment();
bool rpt_isPreiOS8Environment();
// True when the main bundle holds no provisioning profile ("embedded.mobileprovision").
bool rpt_isAppStoreEnvironment();
// True when the main bundle's executable path holds ".appex/" (once).
bool rpt_isRunningInAppExtension();
// "ReporterSDKResources.bundle" in the main bundle's resources, or null (once).
std::shared_ptr<pf::Bundle> RPTReporterBundle();
// The host's text for the key, else the SDK bundle's "ReporterSDK" table, else the key.
std::string RPTReporterLocalizedString(const std::optional<std::string>& key);
// MD5 of the UTF-8 bytes as 32 upper-case hexadecimal digits.
std::string RPTReporterMD5(std::string_view text);

// Forgets every once-only value (tests that change the container or the main bundle).
void rpt_resetForTesting();
