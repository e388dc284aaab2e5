/*
 * Implements the analytics SDK's shared utility operations over a few pieces of process-wide
 * state: an atomic log level and error-report switch, a replaceable log sink, a debug-counter map,
 * a mutex around the keychain opt-out flag, and CRC-32 tables built once. Logging gates most of
 * it, since the exception reporters and the counters only produce output or counts at level 2 or
 * above. Each message goes to the test sink when one is set, and to the system log otherwise.
 * Archive reads delete any file the unarchiver cannot decode, and archive writes are atomic with
 * mode 0600. The text helpers repair invalid UTF-8 and zero bytes, both in strings and in nested
 * values; the rest are stateless conversions, hashes and URL escaping.
 */
#include "analytics/support/TallyUtil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "analytics/support/TallyException.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyKeychainWrapper.h"
#include "platform/Crypto.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace {

// Starts at 1, so every level-2 message in this file is dropped until the level is raised. It is
// atomic, so any thread can read and set it without a lock.
std::atomic<std::int32_t> gLogLevel{1};
// Off by default, so the handleException family writes nothing unless a caller turns it on.
std::atomic<bool> gShowErrorInLog{false};

std::mutex gLogSinkMutex;
// When set, it receives every message that passes the level gate, and the system log gets nothing.
std::function<void(const std::string&)> gLogSink;  // guarded by gLogSinkMutex

std::mutex gCountersMutex;
// Counts are only recorded while the log level is 2 or more, so they start at zero and miss any
// changes made at a lower level.
std::map<std::string, std::int64_t> gCounters;  // guarded by gCountersMutex

// Serialises the keychain read of hasUserOptedOut against the write of setTallyOptOut.
std::mutex gOptOutMutex;  // one opt-out read or write at a time

std::once_flag gChecksumTableOnce;
// gChecksumTables[0] is the CRC-32 table; table k gives the register change of a byte followed
// by k zero bytes, so eight bytes are folded per step (one lookup per byte). Written once under
// gChecksumTableOnce.
std::array<std::array<std::uint32_t, 256>, 8> gChecksumTables;

constexpr const char* kOptOutKey = "TallyUserOptOut";
constexpr const char* kDataKey = "TallyDataKey";

// Looks the wrapper up again on every call. Callers handle a null result by doing nothing.
std::shared_ptr<TallyKeychainWrapper> sdkKeychain() {
    return TallyKeychainWrapper::keychainWrapperWithIdentifier(TallyUtil::kTallyKeychainIdentifier);
}

// Logged at level 2 like the reports it separates, so it appears only when they do.
void logDashes() { TallyUtil::log(2, "Tally: -----------------------------------------"); }

// Returns -1 for a non-hex character, and decodeFromPercentEscapeString then keeps the '%'
// sequence literally.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that may stand in a URL as they are (unreserved, reserved and "%").
bool isLegalUrlCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    return c != 0 && std::strchr("-._~!*'();:@&=+$,/?#[]%", c) != nullptr;
}

// Each byte is escaped when it is not a legal URL character or appears in alsoEscaped, and hex
// digits are uppercase. For example, with "/" in alsoEscaped, "a b/c" becomes "a%20b%2Fc", and a
// byte 0xC3 becomes "%C3".
std::string percentEscape(std::string_view string, const char* alsoEscaped) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(string.size());
    for (unsigned char c : string) {
        const bool escape = !isLegalUrlCharacter(c) || (c != 0 && std::strchr(alsoEscaped, c));
        if (escape) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// --- Logging and exceptions ---

void TallyUtil::setLogLevel(std::int32_t level) { gLogLevel = level; }
std::int32_t TallyUtil::logLevel() { return gLogLevel; }
void TallyUtil::setShowErrorInLogEnabled(bool enabled) { gShowErrorInLog = enabled; }
bool TallyUtil::showErrorInLogEnabled() { return gShowErrorInLog; }

// A message shows when the current level is at least its own level. With the default level 1,
// log(1, ...) is written and log(2, ...) is not.
void TallyUtil::log(std::int32_t level, std::string_view message) {
    if (logLevel() >= level) writeLog(std::string(message));
}

void TallyUtil::setLogSinkForTesting(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(gLogSinkMutex);
    gLogSink = std::move(sink);
}

// The sink is copied under the lock and called after the lock is released. A sink that logs, or
// replaces the sink, therefore cannot deadlock on gLogSinkMutex.
void TallyUtil::writeLog(std::string message) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(gLogSinkMutex);
        sink = gLogSink;
    }
    if (sink) {
        sink(message);
    } else {
        pf::SystemLog::log(pf::SystemLog::Level::Notice, message);
    }
}

// Output needs both the show-error switch and log level 2 or more, because every line goes through
// log(2).
void TallyUtil::handleException(const TallyException& exception) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Exception in Tally Analytics Code");
    logDashes();
    logf(2, "Tally: Name:%@ Reason:%@", exception.name(), exception.reason());
    logf(2, "Tally: %@", pf::Value(exception.userInfo()));
}

void TallyUtil::handleException(const pf::Error& error) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Error in Tally Analytics Code");
    logDashes();
    logf(2, "Tally: Code:%ld Domain:%@", static_cast<long>(error.code()), error.domain());
    logf(2, "Tally: %@", pf::Value(error.userInfo()));
}

// Gives a shorter report with no dashes line, carrying only what() as the detail.
void TallyUtil::handleException(const std::exception& exception) {
    if (!showErrorInLogEnabled()) return;
    log(2, "Tally: Caught Error in Tally Analytics Code");
    logf(2, "Tally: %@", std::string(exception.what()));
}

// Must be called from inside a catch handler, since a bare rethrow with no active exception calls
// std::terminate. TallyException is tried first so it gets its own report even if it also derives
// from std::exception.
void TallyUtil::handleCurrentException() {
    try {
        throw;
    } catch (const TallyException& exception) {
        handleException(exception);
    } catch (const std::exception& exception) {
        handleException(exception);
    } catch (...) {
        if (!showErrorInLogEnabled()) return;
        log(2, "Tally: Caught Error in Tally Analytics Code");
        log(2, "Tally: (unknown)");
    }
}

// --- Files and archives ---

std::string TallyUtil::filePathDirectory() {
    // With a version integer below 50100 (for example 50000), the caches directory is returned as
    // is. Otherwise the TallyFiles folder under application support is created with mode 0700 and
    // excluded from backup on every call.
    if (getSystemVersionAsAnInteger() < 50100) return pf::FileManager::cachesDirectory();
    const std::string path = pf::FileManager::applicationSupportDirectory() + "/TallyFiles";
    pf::FileManager::createDirectory(path, 0700, true);
    addSkipBackupAttributeToItemAtURL(path);
    return path;
}

std::string TallyUtil::oldFilePathDirectoryUptilAgentVersion109() {
    // The boundary is <= 50000 here, not < 50100, and unlike filePathDirectory this folder is not
    // marked to skip backup.
    if (getSystemVersionAsAnInteger() <= 50000) return pf::FileManager::cachesDirectory();
    const std::string path = pf::FileManager::libraryDirectory() + "/TallyFiles";
    pf::FileManager::createDirectory(path, 0700, true);
    return path;
}

bool TallyUtil::addSkipBackupAttributeToItemAtURL(const std::string& path) {
    // Returns false without touching the file below version integer 50001. Otherwise the attribute
    // is written as a single byte of value 1.
    if (getSystemVersionAsAnInteger() < 50001) return false;
    return pf::FileManager::setExtendedAttribute(path, kSkipBackupAttributeName, pf::Data{1});
}

namespace {

// Reads the file; nothing for a missing file (which is no failure).
std::optional<pf::Data> readArchiveFile(const std::string& path) {
    // An empty path and a missing file both yield nothing, so callers cannot tell either case
    // apart from the other.
    if (path.empty() || !pf::FileManager::fileExists(path)) return std::nullopt;
    return pf::FileManager::readFile(path);
}

void discardUnreadableArchive(const std::string& path, const pf::ErrorPtr& error) {
    // Deletes the file so later reads don't meet the same undecodable bytes. The error is reported
    // only if the unarchiver supplied one.
    pf::FileManager::removeItem(path);
    if (error) TallyUtil::handleException(*error);
}

}  // namespace

// Gives nullopt for a missing file and also for an undecodable one, and only the undecodable file
// is removed.
std::optional<pf::Value> TallyUtil::safeUnarchiveValueWithFile(const std::string& path) {
    auto bytes = readArchiveFile(path);
    if (!bytes) return std::nullopt;
    pf::ErrorPtr error;
    auto value = pf::KeyedUnarchiver::unarchivedValue(*bytes, &error);
    if (!value) discardUnreadableArchive(path, error);
    return value;
}

// The unarchiver is asked only for className. A file that decodes to another class yields null and
// is deleted like a corrupt one.
std::shared_ptr<pf::Object> TallyUtil::safeUnarchiveObjectWithFile(const std::string& path,
                                                                   std::string_view className) {
    auto bytes = readArchiveFile(path);
    if (!bytes) return nullptr;
    pf::ErrorPtr error;
    auto object = pf::KeyedUnarchiver::unarchivedObjectOfClass(className, *bytes, &error);
    if (!object) discardUnreadableArchive(path, error);
    return object;
}

// written works as a cache of the bytes last saved. If the new archive matches it, the disk write
// is skipped and true is returned. After a successful write it holds the new bytes, and it is left
// unchanged on failure.
bool TallyUtil::archiveDictionary(const pf::Value& object, const std::string& path,
                                  pf::Data* written) {
    auto archive = pf::KeyedArchiver::archivedDataWithRootValue(object);
    if (archive && written && *archive == *written) return true;
    if (!archive || !pf::FileManager::writeFileAtomically(path, *archive, 0600)) {
        logf(2, "%s: map not saved to disk at path[%@]", "+[TallyUtil archiveDictionary:toFile:]",
             path);
        return false;
    }
    if (written) *written = std::move(*archive);
    return true;
}

bool TallyUtil::archiveObject(const std::shared_ptr<const pf::Object>& object,
                              const std::string& path, pf::ErrorPtr* error) {
    // error is only filled by the archiver. A failed file write returns false and leaves error as
    // it was.
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(object, error);
    return archive && pf::FileManager::writeFileAtomically(path, *archive, 0600);
}

// --- Identifiers and hashing (platform-independent part) ---

std::string TallyUtil::generateCFUUID() {
    // A version-4 layout: byte 6 gets high nibble 4, and byte 8 gets top bits 10. The 32 hex
    // digits are uppercased and split 8-4-4-4-12, which gives 36 characters.
    auto bytes = pf::crypto::randomBytes(16).value_or(pf::Data(16, 0));
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = pf::crypto::hexString(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return std::toupper(c); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// The result is 38 characters: "ID" followed by the 36-character UUID.
std::string TallyUtil::generateCFUUIDBasedUID() { return "ID" + generateCFUUID(); }

void TallyUtil::cleanupStoredIdentifierForVendor() {
    // Does nothing when no keychain wrapper is available.
    if (auto keychain = sdkKeychain()) keychain->removeObjectForKey(kDataKey);
}

pf::Data TallyUtil::hashData(const pf::Data& data) {
    // The platform's digest takes a 32-bit count.
    const std::size_t count = std::min<std::size_t>(data.size(), 4294967295u);
    // Returns the SHA-1 digest. Beyond the cap, only the first 4294967295 bytes are hashed.
    return pf::crypto::sha1(pf::crypto::Bytes(data.data(), count));
}

std::string TallyUtil::hashDataToHexString(const std::uint8_t* bytes, std::size_t count) {
    // A null pointer yields an empty string whatever count is.
    if (!bytes) return {};
    return pf::crypto::hexString(pf::crypto::Bytes(bytes, count));
}

std::string TallyUtil::md5String(std::string_view string) {
    // Hashing stops at the first zero byte, so "ab\0cd" hashes the same as "ab".
    const std::size_t zero = string.find('\0');
    if (zero != std::string_view::npos) string = string.substr(0, zero);
    return pf::crypto::hexString(pf::crypto::md5(string));
}

pf::Data TallyUtil::getFixedSalt() {
    // Put together at run time from three pieces, so the salt is not one string in the binary.
    static constexpr std::uint8_t kPieces[3][5] = {{0x4B, 0x78, 0x54, 0x61, 0x6C},
                                                   {0x6C, 0x79, 0x53, 0x61, 0x6C},
                                                   {0x74, 0x21, 0x39, 0x33, 0x37}};
    // Built on the first call and kept in a function-local static, whose initialisation C++ runs
    // exactly once even across threads. The result is 15 bytes, returned by copy.
    static const pf::Data salt = [] {
        pf::Data bytes;
        for (const auto& piece : kPieces) bytes.insert(bytes.end(), piece, piece + 5);
        return bytes;
    }();
    return salt;
}

std::int32_t TallyUtil::stableHash(std::string_view key) {
    // 32-bit FNV-1a, using its standard offset basis and prime, so the value is the same across
    // runs and platforms, unlike std::hash. For example, an empty key returns the basis
    // reinterpreted as int32, which is -2128831035.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

bool TallyUtil::isSafePathComponent(std::string_view text) {
    // Rejects any '/' or '\\' and any "..", even inside a name such as "a..b". An empty string
    // passes.
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find("..") == std::string_view::npos;
}

std::string TallyUtil::maskedKey(std::string_view key) {
    // Keeps at most the first four bytes and appends the full length, so "abcdef123" becomes
    // "abcd…[9]".
    const std::string head(key.substr(0, std::min<std::size_t>(4, key.size())));
    return pf::format("%@…[%lu]", head, static_cast<unsigned long>(key.size()));
}

// --- Opt-out, cookies, text and numbers ---

void TallyUtil::setTallyOptOut(bool optOut) {
    std::lock_guard lock(gOptOutMutex);
    // If no keychain is available, the choice is not stored and no error is raised.
    if (auto keychain = sdkKeychain()) keychain->setObject(pf::Value(optOut), kOptOutKey);
}

bool TallyUtil::hasUserOptedOut() {
    std::lock_guard lock(gOptOutMutex);
    auto keychain = sdkKeychain();
    if (!keychain) return false;
    auto value = keychain->objectForKey(kOptOutKey);
    // Gives false when there is no keychain, no stored value, or a value that is not a bool.
    return value && value->boolValue().value_or(false);
}

bool TallyUtil::updateIfChangedCookieValue(const std::optional<pf::Data>& value,
                                           const std::string& key) {
    bool changed = false;
    TallyGlobalVariableStorage::sharedInstance()->updatePersistentCookiesMap(
        [&](std::optional<pf::Dictionary>& cookies) {
            // A missing map is created, so the first cookie can be stored.
            if (!cookies) cookies.emplace();
            // A missing or empty value removes the key and reports a change even when the key was
            // absent.
            if (!value || value->empty()) {
                cookies->erase(key);
                changed = true;
                return;
            }
            auto it = cookies->find(key);
            if (it != cookies->end()) {
                const pf::Data* stored = it->second.data();
                // Storing identical bytes again reports no change.
                if (stored && *stored == *value) return;
            } else if (cookies->size() >= kMaxCookies) {
                return;
            }
            (*cookies)[key] = pf::Value(*value);
            changed = true;
        });
    return changed;
}

bool TallyUtil::isValidString(std::string_view string) {
    // A zero byte makes the string invalid even though it is well-formed UTF-8.
    return string.find('\0') == std::string_view::npos && pf::text::isValidUtf8(string);
}

std::string TallyUtil::validString(std::string_view string) {
    if (isValidString(string)) return std::string(string);
    // ICU's conversion replaces bad bytes; zero characters pass through it.
    const std::string converted = pf::text::fromUtf16(pf::text::toUtf16(string));
    std::string repaired;
    repaired.reserve(converted.size());
    for (char c : converted) {
        if (c == '\0') {
            // Each zero byte becomes U+FFFD (EF BF BD), so "a\0b" becomes "a\xEF\xBF\xBDb", which
            // then passes isValidString.
            repaired += "\xEF\xBF\xBD";
        } else {
            repaired.push_back(c);
        }
    }
    return repaired;
}

namespace {

// Declared here because the Value and Dictionary overloads call each other when walking nested
// data.
bool holdsInvalidText(const pf::Dictionary& dictionary);

// Recurses through arrays and dictionaries. Values that are neither text nor containers always
// count as valid.
bool holdsInvalidText(const pf::Value& value) {
    if (const std::string* text = value.string()) return !TallyUtil::isValidString(*text);
    if (const pf::Array* items = value.array()) {
        return std::any_of(items->begin(), items->end(),
                           [](const pf::Value& item) { return holdsInvalidText(item); });
    }
    if (const pf::Dictionary* members = value.dictionary()) return holdsInvalidText(*members);
    return false;
}

bool holdsInvalidText(const pf::Dictionary& dictionary) {
    // Keys are checked as well as values, so a bad key alone is enough to trigger a repair.
    return std::any_of(dictionary.begin(), dictionary.end(), [](const auto& member) {
        return !TallyUtil::isValidString(member.first) || holdsInvalidText(member.second);
    });
}

}  // namespace

void TallyUtil::makeValid(std::string& string) {
    if (!isValidString(string)) string = validString(string);
}

void TallyUtil::makeValid(std::optional<std::string>& string) {
    if (string) makeValid(*string);
}

// Containers are copied and rebuilt only when something inside is invalid, and the repair recurses
// element by element.
void TallyUtil::makeValid(pf::Value& value) {
    if (!holdsInvalidText(value)) return;  // the common case copies nothing
    if (const std::string* text = value.string()) {
        value = pf::Value(validString(*text));
    } else if (const pf::Array* items = value.array()) {
        pf::Array repaired = *items;
        for (pf::Value& item : repaired) makeValid(item);
        value = pf::Value(std::move(repaired));
    } else if (const pf::Dictionary* members = value.dictionary()) {
        pf::Dictionary repaired = *members;
        makeValid(repaired);
        value = pf::Value(std::move(repaired));
    }
}

void TallyUtil::makeValid(pf::Dictionary& dictionary) {
    if (!holdsInvalidText(dictionary)) return;
    // Keys are repaired too. If two keys repair to the same text, the one later in iteration order
    // overwrites the earlier.
    pf::Dictionary repaired;
    for (auto& [key, member] : dictionary) {
        pf::Value value = member;
        makeValid(value);
        repaired.insert_or_assign(validString(key), std::move(value));
    }
    dictionary = std::move(repaired);
}

std::string TallyUtil::decodeFromPercentEscapeString(std::string_view string) {
    std::string out;
    out.reserve(string.size());
    for (std::size_t i = 0; i < string.size(); ++i) {
        // Needs two characters after the '%'. "%41" becomes "A", while "%4" at the end and "%G1"
        // are copied unchanged. A '+' is never turned into a space.
        if (string[i] == '%' && i + 2 < string.size()) {
            const int high = hexValue(string[i + 1]);
            const int low = hexValue(string[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += string[i];
    }
    return out;
}

std::string TallyUtil::encodeToPercentEscapeString(std::string_view string) {
    // Reserved characters and '%' itself are escaped too, so "a=b&c" becomes "a%3Db%26c" and "%"
    // becomes "%25".
    return percentEscape(string, "!*'();:@&=+$,/?%#[]");
}

std::string TallyUtil::encodeIllegalCharsToPercentEscapeString(std::string_view string) {
    // Escapes only characters that are illegal in a URL and leaves '%' alone, so "a b%20" becomes
    // "a%20b%20" without double escaping.
    return percentEscape(string, "");
}

std::optional<std::map<std::string, std::string>> TallyUtil::createParamKeysDictFromUrlParams(
    std::string_view url, std::string* paramsHeader, std::string* paramsKVString) {
    const std::size_t question = url.find('?');
    // Without a '?', the whole URL becomes the header, paramsKVString is left untouched, and
    // nullopt is returned.
    if (question == std::string_view::npos) {
        if (paramsHeader) *paramsHeader = std::string(url);
        return std::nullopt;
    }
    if (paramsHeader) *paramsHeader = std::string(url.substr(0, question));
    const std::string_view parameters = url.substr(question + 1);
    if (paramsKVString) *paramsKVString = std::string(parameters);
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    // The <= bound lets the last piece be read. When no '&' remains, end is set to the size and
    // start moves past it, which ends the loop.
    while (start <= parameters.size()) {
        std::size_t end = parameters.find('&', start);
        if (end == std::string_view::npos) end = parameters.size();
        const std::string_view piece = parameters.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // Pieces without '=' are skipped, and a repeated key keeps its last value. For example,
        // "p?a=1&b=2=3&c" gives header "p" and the map {a:1, b:2}.
        if (equals != std::string_view::npos) {
            std::string_view value = piece.substr(equals + 1);
            value = value.substr(0, value.find('='));  // the second part only
            result[std::string(piece.substr(0, equals))] = std::string(value);
        }
        start = end + 1;
    }
    return result;
}

TallyByteRange TallyUtil::tallyRangeOfData(const pf::Data* needle, const pf::Data* haystack) {
    // A missing, empty or oversized needle, like a needle that is not found, gives a
    // default-constructed range.
    if (!needle || !haystack || needle->empty() || needle->size() > haystack->size()) return {};
    auto it = std::search(haystack->begin(), haystack->end(), needle->begin(), needle->end());
    if (it == haystack->end()) return {};
    // The range is the offset and length of the first match. For needle "bc" in "abcd", the result
    // is {1, 2}.
    return {static_cast<std::size_t>(it - haystack->begin()), needle->size()};
}

std::optional<pf::Value> TallyUtil::firstElementFromArray(const pf::Array* array) {
    if (!array || array->empty()) return std::nullopt;
    return array->front();
}

double TallyUtil::reduceLocationPrecision(double value) {
    // Truncates toward zero at three decimals: 12.34567 gives 12345, and so 12.345, while
    // -12.34567 gives -12.345. NaN returns 0.
    const double thousandths = value * 1000.0;
    if (std::isnan(thousandths)) return 0;
    // The 32-bit conversion is undefined outside its range: clamp first.
    const double clamped = std::clamp(thousandths, -2147483648.0, 2147483647.0);
    return static_cast<double>(static_cast<std::int32_t>(clamped)) / 1000.0;
}

std::uint32_t TallyUtil::uint32FromNSUInteger(std::uint64_t value) {
    // Saturates, so 5000000000 gives 4294967295.
    return value >= 4294967295u ? 4294967295u : static_cast<std::uint32_t>(value);
}

std::int32_t TallyUtil::int32FromNSInteger(std::int64_t value) {
    // Values outside the int32 range clamp to its ends instead of wrapping.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// --- Debug counters ---

void TallyUtil::changeCounter(std::string name, std::int64_t delta) {
    // Below level 2 the change is discarded, not deferred. A name seen for the first time starts
    // from zero.
    if (logLevel() < 2) return;
    std::lock_guard lock(gCountersMutex);
    gCounters[std::move(name)] += delta;
}

void TallyUtil::incrementCounter(std::string_view name) { changeCounter(std::string(name), 1); }
void TallyUtil::decrementCounter(std::string_view name) { changeCounter(std::string(name), -1); }

void TallyUtil::incrementCounter(std::string_view name, std::string_view locationName) {
    // The combined name has the form name_location_locationName, so each location gets its own
    // counter.
    changeCounter(pf::format("%@_location_%s", name, std::string(locationName)), 1);
}

void TallyUtil::decrementCounter(std::string_view name, std::string_view locationName) {
    changeCounter(pf::format("%@_location_%s", name, std::string(locationName)), -1);
}

std::map<std::string, std::int64_t> TallyUtil::allCounters() {
    std::lock_guard lock(gCountersMutex);
    // Returns a copy, so printCounters can log without holding gCountersMutex.
    return gCounters;
}

void TallyUtil::printCounters() {
    if (logLevel() < 2) return;
    log(2, "=========== Printing All Counters [name, value] ===========");
    for (const auto& [name, value] : allCounters()) {
        // Names are left-aligned in a 100-character field, and values are printed as int.
        logf(2, "[%-100s=> %5d]", name, static_cast<int>(value));
    }
    log(2, "===========================================================");
}

// --- Checksum ---

void TallyUtil::generateChecksumTable() {
    // call_once makes any thread that arrives during the build wait for it to finish, so readers
    // never see a half-filled table.
    std::call_once(gChecksumTableOnce, [] {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Table 0 is the reflected CRC-32 table for polynomial 0xEDB88320, one bit shifted out
            // per inner step.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            gChecksumTables[0][n] = c;
        }
        for (std::size_t k = 1; k < gChecksumTables.size(); ++k) {
            for (std::uint32_t n = 0; n < 256; ++n) {
                const std::uint32_t previous = gChecksumTables[k - 1][n];
                // Each entry of table k is the entry of table k-1 advanced by one more zero byte,
                // following the rule in the gChecksumTables comment.
                gChecksumTables[k][n] = gChecksumTables[0][previous & 0xFF] ^ (previous >> 8);
            }
        }
    });
}

// Standard CRC-32 with initial value 0xFFFFFFFF and a final inversion, so "123456789" gives
// 0xCBF43926. A count of 0 returns 0, which is also the CRC of empty input, and bytes is not read
// in that case.
std::uint32_t TallyUtil::dataChecksum(const std::uint8_t* bytes, std::size_t count) {
    generateChecksumTable();
    if (count == 0) return 0;
    const auto& t = gChecksumTables;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t i = 0;
    // Full 8-byte blocks go through the sliced tables. For 13 bytes, that is one block followed by
    // five single-byte steps.
    for (; i + 8 <= count; i += 8) {
        // The same register as eight single steps, the bytes taken little-end first.
        const std::uint32_t low =
            crc ^ (std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                   std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^
              t[0][bytes[i + 7]];
    }
    // Processes the fewer than eight bytes left over, one table lookup each.
    for (; i < count; ++i) crc = t[0][(bytes[i] ^ crc) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
