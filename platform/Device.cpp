/*
 * Keeps the process-wide device state: the chosen profile, the battery-monitoring flag and the
 * cached vendor identifier, all behind deviceMutex. Battery readings come from the profile only
 * while monitoring is on. identifierForVendor reads the identifier file in the container, or makes
 * a random UUID and publishes it with link so that racing processes settle on one, and caches the
 * result per container path.
 */
#include "platform/Device.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/FileManager.h"

namespace pf {

namespace {

// One lock for all the state below.
std::mutex deviceMutex;
bool batteryMonitoring = false;             // guarded by deviceMutex
DeviceProfile currentProfile;               // guarded by deviceMutex
std::optional<std::string> cachedVendorId;  // guarded by deviceMutex
std::string cachedVendorIdContainer;        // guarded by deviceMutex

// Sets the version nibble to 4 and the variant bits to binary 10, as RFC 4122 prescribes for
// random UUIDs, then prints upper-case 8-4-4-4-12 hex: 36 characters plus the terminator fill
// text. Returns nothing when OpenSSL cannot supply random bytes.
std::optional<std::string> newUUID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text);
}

// Checks shape only: 36 characters, dashes at 8, 13, 18 and 23, and hex digits of either case
// everywhere else.
bool isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> readIdentifier(const std::string& path) {
    auto bytes = FileManager::readFile(path, nullptr, 256);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (!isUUID(text)) return std::nullopt;
    return text;
}

}  // namespace

DeviceProfile Device::profile() {
    std::lock_guard lock(deviceMutex);
    return currentProfile;
}

void Device::setProfile(DeviceProfile profile) {
    std::lock_guard lock(deviceMutex);
    currentProfile = std::move(profile);
}

bool Device::isBatteryMonitoringEnabled() {
    std::lock_guard lock(deviceMutex);
    return batteryMonitoring;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(deviceMutex);
    batteryMonitoring = enabled;
}

float Device::batteryLevel() {
    std::lock_guard lock(deviceMutex);
    return batteryMonitoring ? currentProfile.batteryLevel : -1.0f;
}

BatteryState Device::batteryState() {
    std::lock_guard lock(deviceMutex);
    return batteryMonitoring ? currentProfile.batteryState : BatteryState::Unknown;
}

void Device::resetForTesting() {
    std::lock_guard lock(deviceMutex);
    currentProfile = DeviceProfile{};
    batteryMonitoring = false;
    cachedVendorId.reset();
    cachedVendorIdContainer.clear();
}

std::optional<std::string> Device::identifierForVendor() {
    // The cache is keyed on this path, so a changed container makes the identifier be read again
    // there.
    std::string container = FileManager::containerDirectory();
    std::lock_guard lock(deviceMutex);
    // Checked before the cache, so a profile without an identifier answers nothing even after one
    // was cached.
    if (!currentProfile.hasIdentifierForVendor) return std::nullopt;
    if (cachedVendorId && cachedVendorIdContainer == container) return cachedVendorId;

    std::string folder = container + "/Library/Device";
    std::string path = folder + "/identifierForVendor";
    auto identifier = readIdentifier(path);
    if (!identifier && FileManager::createDirectory(folder, 0700)) {
        // Publish with link(): it fails when another process won the race, whose
        // identifier is then the one to use.
        auto fresh = newUUID();
        // The process id in the name keeps racing processes from writing the same temporary file.
        std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
        if (fresh && FileManager::writeFileAtomically(temporary, *fresh + "\n", 0600)) {
            // link fails when the file already exists, so the loser reads the winner's identifier;
            // the temporary name is unlinked afterwards in every case.
            if (::link(temporary.c_str(), path.c_str()) == 0) {
                identifier = fresh;
            } else {
                identifier = readIdentifier(path);
                if (!identifier) {
                    // An unreadable leftover: replace it.
                    if (::rename(temporary.c_str(), path.c_str()) == 0) identifier = fresh;
                }
            }
            ::unlink(temporary.c_str());
        }
    }
    // Only a found or created identifier is cached, so a failure is tried again on the next call.
    if (identifier) {
        cachedVendorId = identifier;
        cachedVendorIdContainer = container;
    }
    return identifier;
}

}  // namespace pf
