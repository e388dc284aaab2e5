// Device and process facts, from the device profile (the phone's own facts) and from /proc and
// statvfs (the process's and the machine's).

#include "analytics/support/TallyUtilDevice.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "analytics/support/TallyUtilIdentifiers.h"
#include "analytics/support/TallyUtilLog.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

namespace tally {

namespace {

std::mutex gDeviceMutex;          // the lock of the device facts
// A version that computes to 0 counts as not computed and is worked out again on each call.
std::int32_t gSystemVersion = 0;  // guarded by gDeviceMutex; 0 = not computed
std::string gSystemRoot;          // guarded by gDeviceMutex

// Reads the leading decimal digits of one part, stopping at the first non-digit or once the value
// passes 99999; "3b" gives 3 and "" gives 0.
std::int32_t versionPart(const std::string& text) {
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 99999) break;
    }
    return value;
}

}  // namespace

std::int32_t getSystemVersionAsAnInteger() {
    std::lock_guard lock(gDeviceMutex);
    if (gSystemVersion != 0) return gSystemVersion;
    std::stringstream parts(pf::Device::systemVersion());
    std::string part;
    // At most three dot-separated parts are weighed and missing parts count 0, so "17.4.1" gives
    // 170401 and "12" gives 120000.
    std::int32_t factors[3] = {10000, 100, 1};
    std::int32_t value = 0;
    for (int i = 0; i < 3 && std::getline(parts, part, '.'); ++i) {
        value += versionPart(part) * factors[i];
    }
    gSystemVersion = value;
    return value;
}

std::string devicePlatform() { return pf::Device::modelIdentifier(); }

bool isIPad() { return pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad; }

bool isRetina() { return pf::Device::profile().screenScale == 2.0; }

std::string preferredLanguage() {
    // The first non-empty source wins; a defaults array whose first entry is not a string is
    // passed over.
    const auto languages = pf::Device::profile().preferredLanguages;
    if (!languages.empty()) return languages.front();
    const auto localizations = pf::Bundle::mainBundle()->preferredLocalizations();
    if (!localizations.empty()) return localizations.front();
    if (auto defaults = pf::UserDefaults::standard()->arrayForKey("AppleLanguages")) {
        if (!defaults->empty() && defaults->front().string()) return *defaults->front().string();
    }
    return "en";
}

namespace {

// Reads with battery monitoring on, switching it back off when it was off.
template <typename Read>
auto withBatteryMonitoring(Read read) {
    const bool wasOn = pf::Device::isBatteryMonitoringEnabled();
    if (!wasOn) pf::Device::setBatteryMonitoringEnabled(true);
    auto value = read();
    if (!wasOn) pf::Device::setBatteryMonitoringEnabled(false);
    return value;
}

}  // namespace

float getBatteryLevel() {
    // Both battery reads hold gDeviceMutex, so their switching of monitoring never interleaves;
    // the platform's fraction is scaled, so a reading of 0.5 gives 50.
    std::lock_guard lock(gDeviceMutex);
    return withBatteryMonitoring([] { return pf::Device::batteryLevel(); }) * 100.0f;
}

std::int32_t getBatteryState() {
    std::lock_guard lock(gDeviceMutex);
    return static_cast<std::int32_t>(
        withBatteryMonitoring([] { return pf::Device::batteryState(); }));
}

namespace {

std::optional<pf::FileSystemAttributes> documentsFileSystem() {
    pf::ErrorPtr error;
    auto attributes =
        pf::FileManager::attributesOfFileSystem(pf::FileManager::documentsDirectory(), &error);
    if (!attributes) {
        // With no error object the log shows an empty domain and code 0.
        logf(2, "Error Obtaining System Memory Info: Domain = %@, Code = %ld",
             error ? error->domain() : std::string(), static_cast<long>(error ? error->code() : 0));
    }
    return attributes;
}

}  // namespace

std::uint64_t getFreeDiskspace() {
    auto attributes = documentsFileSystem();
    return attributes ? attributes->freeSize : 0;
}

std::uint64_t getDiskSize() {
    auto attributes = documentsFileSystem();
    return attributes ? attributes->size : 0;
}

long lastBootTime() {
    // A missing or unreadable file just yields no lines, ending in the failure log and 0.
    std::ifstream stat(systemRoot() + "/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        // rfind with position 0 tests only for the prefix, so the first line beginning "btime " is
        // used.
        if (line.rfind("btime ", 0) == 0) {
            try {
                // stol reads the digits after the six-character prefix; a value it cannot parse
                // breaks out to the failure path instead of throwing.
                return std::stol(line.substr(6));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    log(2, "Failed to get last boot time");
    return 0;
}

void setSystemRootForTesting(std::string root) {
    std::lock_guard lock(gDeviceMutex);
    gSystemRoot = std::move(root);
}

// Returned by value under the lock, so callers build paths from a copy that a concurrent setter
// cannot change.
std::string systemRoot() {
    std::lock_guard lock(gDeviceMutex);
    return gSystemRoot;
}

void resetForTesting() {
    {
        std::lock_guard lock(gDeviceMutex);
        gSystemVersion = 0;
        gSystemRoot.clear();
    }
    setHardwareAddressInterfaceName("en0");
    setLogLevel(1);
    setShowErrorInLogEnabled(false);
    setLogSinkForTesting(nullptr);
}

}  // namespace tally
