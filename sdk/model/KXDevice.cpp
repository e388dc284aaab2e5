/*
 * Keeps process-wide device facts behind one mutex: a cached identifier, read from or created into
 * the standard user defaults, and the list of interface names that decides which IPv4 addresses
 * count as local. getDeviceID holds the lock through creation and storage. The address lookup only
 * copies the names under the lock.
 */
#include "sdk/model/KXDevice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/Device.h"
#include "platform/UserDefaults.h"
#include "sdk/model/StringRandom.h"

namespace {

constexpr std::size_t kDeviceIdentifierLength = 16;

std::mutex deviceMutex;
std::optional<std::string> cachedIdentifier;            // guarded by deviceMutex
std::vector<std::string> interfaceNames{"en0", "en1"};  // guarded by deviceMutex

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::optional<std::string> KXDevice::getDeviceID() {
    // One creation per process: concurrent first calls wait for the one that creates it.
    std::lock_guard lock(deviceMutex);
    // Once cached, later calls skip the defaults until resetForTesting clears the cache.
    if (cachedIdentifier) return cachedIdentifier;
    auto defaults = pf::UserDefaults::standard();
    if (!defaults) return std::nullopt;
    // An empty stored string counts as no identifier and is replaced by a new one.
    if (auto stored = defaults->stringForKey(kDeviceIdentifierKey); stored && !stored->empty()) {
        cachedIdentifier = stored;
        return cachedIdentifier;
    }
    std::string identifier = randomAlphanumericStringWithLength(kDeviceIdentifierLength);
    // The identifier is cached only after both the write and the flush succeed. On failure nothing
    // is cached, so the next call makes a fresh one.
    if (!defaults->setObject(pf::Value(identifier), kDeviceIdentifierKey) ||
        !defaults->synchronize()) {
        return std::nullopt;
    }
    cachedIdentifier = std::move(identifier);
    return cachedIdentifier;
}

std::string KXDevice::getDeviceName() { return pf::Device::name(); }

std::vector<std::string> KXDevice::getLocalipAddresses() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(deviceMutex);
        // The names are copied so that the system interface walk runs without holding the mutex.
        names = interfaceNames;
    }
    std::vector<std::string> addresses;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return addresses;
    // Owning the list makes freeifaddrs run on every exit, including the normal end of the loop.
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        // Only IPv4 entries that have an address and a name in the chosen list count; other
        // families are skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        if (std::find(names.begin(), names.end(), entry->ifa_name) == names.end()) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // An address that inet_ntop cannot format is dropped rather than reported.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    return addresses;
}

std::optional<std::string> KXDevice::getLocalipAddress() {
    auto addresses = getLocalipAddresses();
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

void KXDevice::setLocalInterfaceNames(std::vector<std::string> names) {
    std::lock_guard lock(deviceMutex);
    interfaceNames = std::move(names);
}

void KXDevice::resetForTesting() {
    std::lock_guard lock(deviceMutex);
    cachedIdentifier.reset();
}
