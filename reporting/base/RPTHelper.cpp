/*
 * These are helpers for the reporting code: URL and base64 encoding, version comparison, email
 * validation, random UUIDs, an anonymous app ID kept in the keychain, lookups of bundle names and
 * localized strings, and checks of the system version and environment. Values that cannot change
 * during a run are computed on first use and cached in one struct that a single mutex guards.
 * rpt_resetForTesting clears that cache.
 */
#include "reporting/base/RPTHelper.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/RegularExpression.h"
#include "reporting/base/RPTKeychainUtils.h"

namespace {

// Values kept for the process; one lock guards all of them.
struct OnceValues {
    std::mutex mutex;
    std::optional<std::string> settingsDir;
    std::optional<std::string> serviceName;
    // The outer optional marks the value as computed, and the inner one may be empty when no ID
    // could be made; that empty result is cached too.
    std::optional<std::optional<std::string>> appAnonID;
    std::optional<bool> preiOS7;
    std::optional<bool> preiOS8;
    std::optional<bool> appExtension;
    std::optional<std::shared_ptr<pf::Bundle>> resourceBundle;
};

OnceValues& once() {
    static OnceValues values;
    return values;
}

// Check, make, check again: two racing threads may both make a value, but the first one stored
// wins and both return it.
template <class T, class Make>
T onceValue(std::optional<T>& slot, Make make) {
    {
        std::lock_guard lock(once().mutex);
        if (slot) return *slot;
    }
    T value = make();  // outside the lock: making a value may need another one
    std::lock_guard lock(once().mutex);
    if (!slot) slot = std::move(value);
    return *slot;
}

constexpr const char* kSettingsFolderName = "com.kx.ReporterSDK";
constexpr const char* kResourceBundleName = "ReporterSDKResources.bundle";

// Only letters, digits and -_.~ pass unescaped; every other byte is percent-encoded.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// The first major number of the profile's system version.
int systemMajorVersion() {
    const std::string version = pf::Device::systemVersion();
    // For example "12.4.1" gives 12, and a version that does not start with a digit gives 0.
    int major = 0;
    for (char c : version) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
        // Stopping past 1000 keeps a long run of digits from overflowing.
        if (major > 1000) break;
    }
    return major;
}

// The head of the text before its first letter (or combining mark, as the platform's letter
// set holds them).
std::string_view cutAtFirstLetter(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // A negative value means an invalid UTF-8 sequence; U8_NEXT has already moved past it, so
        // it is skipped.
        if (c < 0) continue;
        const std::uint32_t mask = U_GET_GC_MASK(c);
        // For example "1.2b3" is cut to "1.2".
        if (mask & (U_GC_L_MASK | U_GC_M_MASK)) return text.substr(0, start);
    }
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Numeric string comparison: runs of ASCII digits compare by value, other bytes one by one.
int numericCompare(std::string_view a, std::string_view b) {
    // For example "1.10" against "1.9": the runs 1 and 1 are equal, the dots match, then 10 is
    // longer than 9, so the result is 1.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            // With leading zeros stripped (keeping at least one digit), "007" equals "7", and a
            // longer run is the larger number.
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string is a prefix of the other, the longer one sorts after.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Compiled once, case-insensitively, by rpt_validateEmail.
constexpr std::string_view kEmailPattern =
    R"(\A(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
    R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
    R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
    R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
    R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:)"
    R"((?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\])\z)";

}  // namespace

// For example "a b/é" becomes "a%20b%2F%C3%A9": each UTF-8 byte is escaped on its own, in
// uppercase hex.
std::string rpt_URLEncodedString(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string rpt_base64String(const pf::Data& data) {
    // Four characters for every three bytes, rounded up: 5 bytes need 8 characters.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    if (data.empty()) return out;
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                        static_cast<int>(data.size()));
    // Trimmed to the count the encoder reports, or to empty if the encoder fails.
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string rpt_settingsDir() {
    return onceValue(once().settingsDir, [] {
        std::string path = pf::FileManager::cachesDirectory() + "/" + kSettingsFolderName;
        // Crash reports and their user values live here: owner only (a failure is ignored,
        // the path is returned all the same).
        if (!pf::FileManager::fileExists(path)) pf::FileManager::createDirectory(path, 0700, true);
        return path;
    });
}

bool rpt_validateEmail(std::string_view text) {
    static const auto expression =
        pf::RegularExpression::create(kEmailPattern, {.caseInsensitive = true});
    // Empty text is rejected without matching, and so is every text if the pattern failed to
    // compile.
    if (!expression || text.empty()) return false;
    return expression->firstMatch(text).has_value();
}

std::optional<std::string> rpt_mainBundleIdentifier() {
    return pf::Bundle::mainBundle()->bundleIdentifier();
}

std::string rpt_keychainReporterSDKServiceName() {
    return onceValue(once().serviceName,
                     [] { return pf::format("%@.ReporterSDK", rpt_mainBundleIdentifier()); });
}

int rpt_versionCompare(std::string_view a, std::string_view b) {
    // The parts before the first letter decide first, so "1.10a" is above "1.9"; only when they
    // tie, as with "1.2" and "1.2b1", does the whole text decide, and there "1.2" is lower.
    if (int cut = numericCompare(cutAtFirstLetter(a), cutAtFirstLetter(b)); cut != 0) return cut;
    return numericCompare(a, b);
}

std::string rpt_encodeAppIdentifier(const std::optional<std::string>& appIdentifier) {
    // An explicit identifier wins; otherwise the main bundle's identifier is used, or an empty
    // string if it has none.
    if (appIdentifier) return rpt_URLEncodedString(*appIdentifier);
    return rpt_URLEncodedString(rpt_mainBundleIdentifier().value_or(""));
}

std::string rpt_appName(std::string_view placeholder) {
    auto bundle = pf::Bundle::mainBundle();
    // The localized info dictionary comes first, and the first string display name found is used.
    for (const pf::Value& info : {bundle->localizedInfoDictionary(), bundle->infoDictionary()}) {
        if (const pf::Value* name = info.find("CFBundleDisplayName"); name && name->string()) {
            return *name->string();
        }
    }
    return std::string(placeholder);
}

std::string rpt_UUIDPreiOS6() {
    auto bytes = pf::crypto::randomBytes(16);
    // An empty string means no random bytes were available.
    if (!bytes || bytes->size() != 16) return {};
    pf::Data& b = *bytes;
    // These set the version bits to 4 (random) and the variant bits to the standard variant.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string rpt_UUID() { return rpt_UUIDPreiOS6(); }

std::optional<std::string> rpt_appAnonID() {
    return onceValue(once().appAnonID, []() -> std::optional<std::string> {
        const std::string service = rpt_keychainReporterSDKServiceName();
        auto stored = RPTKeychainUtils::getPasswordForUsername("appAnonID", service, nullptr);
        // A stored ID is reused; otherwise a new UUID is stored for this device only. A failed
        // store is ignored, and the new ID is still used for the rest of the run.
        if (stored) return stored;
        std::string fresh = rpt_UUID();
        // No UUID means no ID, and that result is cached until a reset.
        if (fresh.empty()) return std::nullopt;
        (void)RPTKeychainUtils::storeUsername("appAnonID", fresh, service, true,
                                              kRPTAccessibleWhenUnlockedThisDeviceOnly, nullptr);
        return fresh;
    });
}

bool rpt_isPreiOS7Environment() {
    return onceValue(once().preiOS7, [] { return systemMajorVersion() < 7; });
}

bool rpt_isPreiOS8Environment() {
    return onceValue(once().preiOS8, [] { return systemMajorVersion() < 8; });
}

bool rpt_isAppStoreEnvironment() {
    // It counts as a store build when the bundle has no embedded mobileprovision resource.
    return !pf::Bundle::mainBundle()->pathForResource("embedded", "mobileprovision");
}

bool rpt_isRunningInAppExtension() {
    return onceValue(once().appExtension, [] {
        auto path = pf::Bundle::mainBundle()->executablePath();
        // True when the executable lies inside a directory whose name ends in ".appex".
        return path && path->find(".appex/") != std::string::npos;
    });
}

std::shared_ptr<pf::Bundle> RPTReporterBundle() {
    // A missing resource bundle is cached as well; localized lookups then fall back to the key.
    return onceValue(once().resourceBundle, [] {
        return pf::Bundle::bundleWithPath(pf::Bundle::mainBundle()->resourcePath() + "/" +
                                          kResourceBundleName);
    });
}

std::string RPTReporterLocalizedString(const std::optional<std::string>& key) {
    if (!key) return "";
    // The host app's tables are searched first, in its default table.
    std::string text = pf::Bundle::mainBundle()->localizedStringForKey(*key, "", "");
    if (!text.empty() && text != *key) return text;  // the host overrides the SDK's text
    if (auto bundle = RPTReporterBundle()) {
        std::string sdkText = bundle->localizedStringForKey(*key, "", "ReporterSDK");
        // The SDK's table is used next, and the key itself is the last fallback.
        return sdkText.empty() ? *key : sdkText;
    }
    return *key;
}

std::string RPTReporterMD5(std::string_view text) {
    const pf::Data digest = pf::crypto::md5(text);
    std::string out;
    // Two uppercase hex digits per digest byte, so a 16-byte MD5 gives 32 characters.
    for (std::uint8_t byte : digest) out += pf::format("%02X", byte);
    return out;
}

void rpt_resetForTesting() {
    // Clears every cached value under the same lock, so each next call computes it again.
    std::lock_guard lock(once().mutex);
    once().settingsDir.reset();
    once().serviceName.reset();
    once().appAnonID.reset();
    once().preiOS7.reset();
    once().preiOS8.reset();
    once().appExtension.reset();
    once().resourceBundle.reset();
}
