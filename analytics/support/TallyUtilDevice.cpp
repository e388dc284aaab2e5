// TallyUtil: device and process facts, from the device profile (the phone's
// own facts) and from /proc and statvfs (the process's and the machine's).

#include <fstream>
#include <sstream>

#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace {

std::mutex gDeviceMutex;             // the class lock of the device facts
std::int32_t gSystemVersion = 0;     // guarded by gDeviceMutex; 0 = not computed
std::string gInterfaceName = "en0";  // guarded by gDeviceMutex
std::string gSystemRoot;             // guarded by gDeviceMutex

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

std::int32_t TallyUtil::getSystemVersionAsAnInteger() {
    std::lock_guard lock(gDeviceMutex);
    if (gSystemVersion != 0) return gSystemVersion;
    std::stringstream parts(pf::Device::systemVersion());
    std::string part;
    std::int32_t factors[3] = {10000, 100, 1};
    std::int32_t value = 0;
    for (int i = 0; i < 3 && std::getline(parts, part, '.'); ++i) {
        value += versionPart(part) * factors[i];
    }
    gSystemVersion = value;
    return value;
}

std::string TallyUtil::devicePlatform() { return pf::Device::modelIdentifier(); }

bool TallyUtil::isIPad() { return pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad; }

bool TallyUtil::isRetina() { return pf::Device::profile().screenScale == 2.0; }

TallyRect TallyUtil::deviceScreenBounds() {
    const pf::Size size = pf::Device::profile().screenSize;
    return {0, 0, std::min(size.width, size.height), std::max(size.width, size.height)};
}

TallyRect TallyUtil::screenBounds() { return screenBounds(std::nullopt); }

TallyRect TallyUtil::screenBounds(std::optional<std::string_view> orientation) {
    TallyRect bounds = deviceScreenBounds();
    bounds.height += 0.1;
    if (canvasInLandscape(orientation)) {
        // Width and height change places, the 0.1 staying with the longer side.
        const double width = bounds.width;
        bounds.width = bounds.height;
        bounds.height = width;
    }
    return bounds;
}

bool TallyUtil::canvasInLandscapeRight() { return pf::Device::profile().statusBarOrientation == 3; }
bool TallyUtil::canvasInLandscapeLeft() { return pf::Device::profile().statusBarOrientation == 4; }
bool TallyUtil::canvasInPortraitUpsideDown() {
    return pf::Device::profile().statusBarOrientation == 2;
}
bool TallyUtil::canvasInLandscape() { return canvasInLandscapeRight() || canvasInLandscapeLeft(); }

bool TallyUtil::canvasInLandscapeRight(std::optional<std::string_view> orientation) {
    if (!orientation) return canvasInLandscapeRight();
    return pf::text::equalsCaseInsensitive(*orientation, "landscapeRight");
}

bool TallyUtil::canvasInLandscapeLeft(std::optional<std::string_view> orientation) {
    if (!orientation) return canvasInLandscapeLeft();
    return pf::text::equalsCaseInsensitive(*orientation, "landscapeLeft");
}

bool TallyUtil::canvasInLandscape(std::optional<std::string_view> orientation) {
    return canvasInLandscapeRight(orientation) || canvasInLandscapeLeft(orientation);
}

std::string TallyUtil::getCanvasOrientation() {
    if (canvasInLandscapeRight()) return "landscapeRight";
    if (canvasInLandscapeLeft()) return "landscapeLeft";
    if (canvasInPortraitUpsideDown()) return "portraitUpsideDown";
    return "portrait";
}

std::optional<std::string> TallyUtil::getOrientationStrFromInterfaceOrientation(
    std::int64_t value) {
    switch (value) {
        case 1:
            return "portrait";
        case 2:
            return "portraitUpsideDown";
        case 3:
            return "landscapeRight";
        case 4:
            return "landscapeLeft";
        default:
            return std::nullopt;
    }
}

std::string TallyUtil::preferredLanguage() {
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

float TallyUtil::getBatteryLevel() {
    std::lock_guard lock(gDeviceMutex);
    return withBatteryMonitoring([] { return pf::Device::batteryLevel(); }) * 100.0f;
}

std::int32_t TallyUtil::getBatteryState() {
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
        TallyUtil::logf(2, "Error Obtaining System Memory Info: Domain = %@, Code = %ld",
                        error ? error->domain() : std::string(),
                        static_cast<long>(error ? error->code() : 0));
    }
    return attributes;
}

}  // namespace

std::uint64_t TallyUtil::getFreeDiskspace() {
    auto attributes = documentsFileSystem();
    return attributes ? attributes->freeSize : 0;
}

std::uint64_t TallyUtil::getDiskSize() {
    auto attributes = documentsFileSystem();
    return attributes ? attributes->size : 0;
}

long TallyUtil::lastBootTime() {
    std::ifstream stat(systemRoot() + "/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stol(line.substr(6));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    log(2, "Failed to get last boot time");
    return 0;
}

std::optional<std::string> TallyUtil::getIdentifierForVendor() {
    return pf::Device::identifierForVendor();
}

std::optional<std::string> TallyUtil::MACString() {
    if (!TallyGlobalVariableStorage::sharedInstance()->macAddressEnabled()) return std::nullopt;
    std::string name;
    {
        std::lock_guard lock(gDeviceMutex);
        name = gInterfaceName;
    }
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    std::ifstream file(systemRoot() + "/sys/class/net/" + name + "/address");
    std::string address;
    if (!std::getline(file, address) || address.empty()) return std::nullopt;
    return pf::text::uppercase(address);
}

std::optional<pf::Data> TallyUtil::getMACUID() {
    if (getSystemVersionAsAnInteger() > 69999) return std::nullopt;
    auto address = MACString();
    if (!address || address->empty()) return std::nullopt;
    return hashData(pf::Data(address->begin(), address->end()));
}

std::optional<std::string> TallyUtil::getTallyId() { return std::nullopt; }

bool TallyUtil::isAdTrackingEnabled() { return true; }

void TallyUtil::setHardwareAddressInterfaceName(std::string name) {
    std::lock_guard lock(gDeviceMutex);
    gInterfaceName = std::move(name);
}

void TallyUtil::setSystemRootForTesting(std::string root) {
    std::lock_guard lock(gDeviceMutex);
    gSystemRoot = std::move(root);
}

std::string TallyUtil::systemRoot() {
    std::lock_guard lock(gDeviceMutex);
    return gSystemRoot;
}

void TallyUtil::resetForTesting() {
    {
        std::lock_guard lock(gDeviceMutex);
        gSystemVersion = 0;
        gInterfaceName = "en0";
        gSystemRoot.clear();
    }
    setLogLevel(1);
    setShowErrorInLogEnabled(false);
    setLogSinkForTesting(nullptr);
}
