/*
 * Implements the module base's parts that have no UI: default setup, debug logging of errors, the
 * device model and executable identifier lookups, keychain access under the SDK's service name,
 * and parsing of the service's dates. The executable identifier comes from walking the loaded ELF
 * objects with dl_iterate_phdr and reading the GNU build-id note of the first object listed. The
 * add and read keychain calls reject an absent key or value before touching the keychain. They
 * also drop the error detail, returning only success or the value found. The date formatter is
 * built once in the constructor and reused by every parse.
 */
#include "reporting/base/RPTReporterBaseManager.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <vector>

#include "platform/TimeZone.h"
#include "platform/darwin/Sysctl.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTKeychainUtils.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTServiceTrust.h"

namespace {

// Filled in by findMainBuildId. The bytes start zeroed, so a build-id shorter than 16 bytes leaves
// the remaining bytes zero.
struct BuildId {
    bool found = false;
    std::uint8_t bytes[16] = {};
};

// The GNU build-id note of the first object the loader lists (the main program).
int findMainBuildId(dl_phdr_info* info, std::size_t, void* context) {
    auto* result = static_cast<BuildId*>(context);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        // dlpi_addr is the object's load bias; adding the segment's virtual address gives where
        // the notes sit in memory.
        const auto* p = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr);
        const std::uint8_t* end = p + header.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p, sizeof note);
            const std::uint8_t* name = p + sizeof note;
            // Name and descriptor are each padded to 4 bytes. For example, n_namesz 4 stays 4,
            // while 5 becomes (5+3)&~3 = 8.
            const std::uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
            const std::uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
            // A note that would run past the segment ends the scan of that segment.
            if (next > end) break;
            // A name size of 4 covers "GNU" plus its terminating NUL, and memcmp checks all four
            // bytes.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                // At most 16 bytes are kept: a 20-byte id loses its last 4 bytes, and an 8-byte id
                // leaves bytes 8 to 15 zero.
                std::memcpy(result->bytes, desc, std::min<std::size_t>(16, note.n_descsz));
                result->found = true;
                return 1;
            }
            p = next;
        }
    }
    // Any nonzero return stops dl_iterate_phdr after the first object, whether or not a note was
    // found there.
    return 1;  // only the main program counts
}

}  // namespace

RPTReporterBaseManager::RPTReporterBaseManager()
    : rfc3339Formatter_(std::make_unique<pf::DateFormatter>(
          pf::DateFormatterOptions{.dateFormat = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'",
                                   .localeIdentifier = "en_US_POSIX",
                                   .timeZone = pf::TimeZone::utc()})),
      serverURL_(RPTServiceTrust::defaultServerURL()) {
    if (rpt_isPreiOS7Environment()) barStyle_ = 1;
}

RPTReporterBaseManager::RPTReporterBaseManager(std::string appIdentifier,
                                               bool isAppStoreEnvironment)
    : RPTReporterBaseManager() {
    appIdentifier_ = std::move(appIdentifier);
    isAppStoreEnvironment_ = isAppStoreEnvironment;
}

void RPTReporterBaseManager::reportError(const pf::ErrorPtr& error) {
    RPT_ERROR("%@", error ? error->localizedDescription() : std::string());
}

std::string RPTReporterBaseManager::encodedAppIdentifier() const {
    return rpt_encodeAppIdentifier(appIdentifier_);
}

bool RPTReporterBaseManager::isPreiOS7Environment() const { return rpt_isPreiOS7Environment(); }

std::string RPTReporterBaseManager::getDevicePlatform() const {
    std::size_t size = 0;
    // The first call passes no buffer and only asks for the size. A failure or a zero size gives
    // "".
    if (pf::darwin::sysctlbyname("hw.machine", nullptr, &size) != 0 || size == 0) return "";
    std::vector<char> buffer(size);
    if (pf::darwin::sysctlbyname("hw.machine", buffer.data(), &size) != 0) return "";
    // strnlen drops the terminating NUL and stops at size if there is none. A reported size of 10
    // for a 9-character name yields those 9 characters.
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

std::string RPTReporterBaseManager::executableUUID() {
    BuildId id;
    dl_iterate_phdr(&findMainBuildId, &id);
    if (!id.found) return "";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Always 16 bytes, so always 32 characters. Each byte gives its high nibble and then its low
    // one; 0xa7 becomes "a7".
    for (std::uint8_t byte : id.bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool RPTReporterBaseManager::addStringValueToKeychain(const std::optional<std::string>& value,
                                                      const std::optional<std::string>& key) const {
    // Nothing is stored, and false is returned, unless both key and value are present.
    if (!key || !value) return false;
    pf::ErrorPtr error;
    return RPTKeychainUtils::storeUsername(key, value, rpt_keychainReporterSDKServiceName(), true,
                                           &error);
}

bool RPTReporterBaseManager::addStringValueToKeychainForThisDeviceOnly(
    const std::optional<std::string>& value, const std::optional<std::string>& key) const {
    if (!key || !value) return false;
    pf::ErrorPtr error;
    return RPTKeychainUtils::storeUsername(key, value, rpt_keychainReporterSDKServiceName(), true,
                                           kRPTAccessibleAfterFirstUnlockThisDeviceOnly, &error);
}

std::optional<std::string> RPTReporterBaseManager::stringValueFromKeychainForKey(
    const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    pf::ErrorPtr error;
    return RPTKeychainUtils::getPasswordForUsername(key, rpt_keychainReporterSDKServiceName(),
                                                    &error);
}

bool RPTReporterBaseManager::removeKeyFromKeychain(const std::optional<std::string>& key) const {
    pf::ErrorPtr error;
    return RPTKeychainUtils::deleteItemForUsername(key, rpt_keychainReporterSDKServiceName(),
                                                   &error);
}

std::optional<pf::Date> RPTReporterBaseManager::parseRFC3339Date(std::string_view text) const {
    auto date = rfc3339Formatter_->dateFromString(text);
    // On failure the text is logged and the empty result is passed back unchanged.
    if (!date) RPT_INFO("Invalid date '%@' string: %@", text, std::string("not an RFC 3339 date"));
    return date;
}
