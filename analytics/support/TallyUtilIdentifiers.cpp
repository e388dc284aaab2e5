/*
 * Makes identifiers and digests for the SDK. UUIDs come from random bytes, the hardware address is
 * read from the interface file below systemRoot() only while the global settings enable it, and
 * getMACUID turns that address into a SHA-1 digest. The interface name is shared state behind
 * gInterfaceMutex.
 */
#include "analytics/support/TallyUtilIdentifiers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>

#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"
#include "analytics/support/TallyUtilDevice.h"
#include "analytics/support/TallyUtilSettings.h"
#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace tally {

namespace {

constexpr const char* kDataKey = "TallyDataKey";

std::mutex gInterfaceMutex;
std::string gInterfaceName = "en0";  // guarded by gInterfaceMutex

}  // namespace

std::string generateCFUUID() {
    auto bytes = pf::crypto::randomBytes(16).value_or(pf::Data(16, 0));
    // Sets the version nibble to 4 and the two top variant bits to 10, as a random (version 4)
    // UUID requires.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = pf::crypto::hexString(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return std::toupper(c); });
    // The 32 uppercase hex digits are split 8-4-4-4-12, giving the 36-character form.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string generateCFUUIDBasedUID() { return "ID" + generateCFUUID(); }

void cleanupStoredIdentifierForVendor() {
    if (auto keychain = sdkKeychain()) keychain->removeObjectForKey(kDataKey);
}

pf::Data hashData(const pf::Data& data) {
    // The platform's digest takes a 32-bit count.
    const std::size_t count = std::min<std::size_t>(data.size(), 4294967295u);
    // SHA-1, so the result is 20 bytes; only the first 4294967295 bytes of a larger buffer are
    // hashed.
    return pf::crypto::sha1(pf::crypto::Bytes(data.data(), count));
}

std::string hashDataToHexString(const std::uint8_t* bytes, std::size_t count) {
    // A null pointer gives the empty string whatever the count.
    if (!bytes) return {};
    return pf::crypto::hexString(pf::crypto::Bytes(bytes, count));
}

std::string md5String(std::string_view string) {
    const std::size_t zero = string.find('\0');
    // Only the text before the first NUL is hashed: "ab\0cd" hashes as "ab".
    if (zero != std::string_view::npos) string = string.substr(0, zero);
    return pf::crypto::hexString(pf::crypto::md5(string));
}

pf::Data getFixedSalt() {
    // Put together at run time from three pieces, so the salt is not one string in the binary.
    static constexpr std::uint8_t kPieces[3][5] = {{0x4B, 0x78, 0x54, 0x61, 0x6C},
                                                   {0x6C, 0x79, 0x53, 0x61, 0x6C},
                                                   {0x74, 0x21, 0x39, 0x33, 0x37}};
    static const pf::Data salt = [] {
        pf::Data bytes;
        for (const auto& piece : kPieces) bytes.insert(bytes.end(), piece, piece + 5);
        return bytes;
    }();
    return salt;
}

std::int32_t stableHash(std::string_view key) {
    // FNV-1a over unsigned bytes; the final cast can be negative, e.g. an empty key keeps
    // 2166136261, which reads as -2128831035.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

bool isSafePathComponent(std::string_view text) {
    // ".." is rejected anywhere in the text, so a name like "a..b" fails too.
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find("..") == std::string_view::npos;
}

std::string maskedKey(std::string_view key) {
    // Takes up to four bytes of the key: "abcdefgh" gives "abcd…[8]" and "ab" gives "ab…[2]".
    const std::string head(key.substr(0, std::min<std::size_t>(4, key.size())));
    return pf::format("%@…[%lu]", head, static_cast<unsigned long>(key.size()));
}

std::optional<std::string> getIdentifierForVendor() { return pf::Device::identifierForVendor(); }

std::optional<std::string> MACString() {
    if (!TallyGlobalVariableStorage::sharedInstance()->macAddressEnabled()) return std::nullopt;
    std::string name;
    {
        std::lock_guard lock(gInterfaceMutex);
        // The name is copied under the lock and the file is read without it.
        name = gInterfaceName;
    }
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    std::ifstream file(systemRoot() + "/sys/class/net/" + name + "/address");
    std::string address;
    // Only the first line is taken; a missing file or an empty line gives nothing.
    if (!std::getline(file, address) || address.empty()) return std::nullopt;
    return pf::text::uppercase(address);
}

std::optional<pf::Data> getMACUID() {
    // From system version 7.0.0 (70000) on, no hardware-address digest is produced.
    if (getSystemVersionAsAnInteger() > 69999) return std::nullopt;
    auto address = MACString();
    if (!address || address->empty()) return std::nullopt;
    return hashData(pf::Data(address->begin(), address->end()));
}

std::optional<std::string> getTallyId() { return std::nullopt; }

bool isAdTrackingEnabled() { return true; }

void setHardwareAddressInterfaceName(std::string name) {
    std::lock_guard lock(gInterfaceMutex);
    gInterfaceName = std::move(name);
}

}  // namespace tally
