/*
 * Declares TallyUtil as a class that cannot be constructed and holds only static members, each an
 * inline call into namespace tally, plus four constants copied from that namespace. Beyond plain
 * forwarding, it adds three conveniences: a variadic logf that passes its arguments through
 * unchanged, a typed safeUnarchiveObjectWithFile that downcasts the decoded object, and a
 * dataChecksum overload that takes a whole pf::Data. Default arguments let callers leave out the
 * last-written buffer of archiveDictionary and the error slot of archiveObject. The final group
 * lets a host choose the hardware-address interface name, and lets tests move the system root and
 * reset state.
 */
#pragma once

// The analytics SDK's utility layer as one class of operations, the name every caller uses:
// each operation forwards to the free function of the same name in namespace tally, one file
// per topic (log gate and exceptions, files and archives, device facts, screen, UI, identifiers
// and hashes, opt-out and cookies, text, numbers, debug counters, checksum). The operations
// that keep state lock it, so any thread may call them.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analytics/support/TallyUtilChecksum.h"
#include "analytics/support/TallyUtilCounters.h"
#include "analytics/support/TallyUtilDevice.h"
#include "analytics/support/TallyUtilFiles.h"
#include "analytics/support/TallyUtilIdentifiers.h"
#include "analytics/support/TallyUtilLog.h"
#include "analytics/support/TallyUtilNumbers.h"
#include "analytics/support/TallyUtilScreen.h"
#include "analytics/support/TallyUtilSettings.h"
#include "analytics/support/TallyUtilText.h"
#include "analytics/support/TallyUtilUI.h"
#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Value.h"

// Only referenced in a parameter type here, so a forward declaration is enough.
class TallyException;

// Each operation's contract is in its topic header.
class TallyUtil {
public:
    // All members are static, so an object of this class is never needed.
    TallyUtil() = delete;

    // These mirror the tally constants, so callers can write TallyUtil::kMaxCookies and similar
    // names.
    static constexpr const char* kTallyKeychainIdentifier = tally::kTallyKeychainIdentifier;
    static constexpr const char* kAppCloudUserIDDefaultsKey = tally::kAppCloudUserIDDefaultsKey;
    static constexpr const char* kSkipBackupAttributeName = tally::kSkipBackupAttributeName;
    static constexpr std::size_t kMaxCookies = tally::kMaxCookies;

    // --- Logging and exceptions (TallyUtilLog.h) ---

    static void setLogLevel(std::int32_t level) { tally::setLogLevel(level); }
    static std::int32_t logLevel() { return tally::logLevel(); }
    static void setShowErrorInLogEnabled(bool enabled) { tally::setShowErrorInLogEnabled(enabled); }
    static bool showErrorInLogEnabled() { return tally::showErrorInLogEnabled(); }
    static void log(std::int32_t level, std::string_view message) { tally::log(level, message); }
    // The arguments are passed by const reference straight to tally::logf. The format strings in
    // the sources use %@ for string-like values.
    template <typename... Args>
    static void logf(std::int32_t level, std::string_view format, const Args&... args) {
        tally::logf(level, format, args...);
    }
    // Passing an empty function makes messages go back to the system log.
    static void setLogSinkForTesting(std::function<void(const std::string&)> sink) {
        tally::setLogSinkForTesting(std::move(sink));
    }

    static void handleException(const TallyException& exception) {
        tally::handleException(exception);
    }
    static void handleException(const pf::Error& error) { tally::handleException(error); }
    static void handleException(const std::exception& exception) {
        tally::handleException(exception);
    }
    // Only valid inside a catch handler, because it rethrows the active exception to classify it.
    static void handleCurrentException() { tally::handleCurrentException(); }
    // A debugging hook of queue-only operations; checks nothing.
    static void assertThreadIsNotMain() {}

    // --- Files and archives (TallyUtilFiles.h) ---

    static std::string filePathDirectory() { return tally::filePathDirectory(); }
    static std::string oldFilePathDirectoryUptilAgentVersion109() {
        return tally::oldFilePathDirectoryUptilAgentVersion109();
    }
    static bool addSkipBackupAttributeToItemAtURL(const std::string& path) {
        return tally::addSkipBackupAttributeToItemAtURL(path);
    }
    static std::optional<pf::Value> safeUnarchiveValueWithFile(const std::string& path) {
        return tally::safeUnarchiveValueWithFile(path);
    }
    static std::shared_ptr<pf::Object> safeUnarchiveObjectWithFile(const std::string& path,
                                                                   std::string_view className) {
        return tally::safeUnarchiveObjectWithFile(path, className);
    }
    // Returns null when the file is missing, cannot be decoded, or holds an object that is not a
    // T.
    template <typename T>
    static std::shared_ptr<T> safeUnarchiveObjectWithFile(const std::string& path,
                                                          std::string_view className) {
        return std::dynamic_pointer_cast<T>(safeUnarchiveObjectWithFile(path, className));
    }
    // Pass the same written buffer on every call for a path to skip rewriting unchanged archives.
    static bool archiveDictionary(const pf::Value& object, const std::string& path,
                                  pf::Data* written = nullptr) {
        return tally::archiveDictionary(object, path, written);
    }
    // When error is null, a failure is reported only by the false return value.
    static bool archiveObject(const std::shared_ptr<const pf::Object>& object,
                              const std::string& path, pf::ErrorPtr* error = nullptr) {
        return tally::archiveObject(object, path, error);
    }

    // --- Device facts (TallyUtilDevice.h, TallyUtilScreen.h, TallyUtilUI.h) ---

    static std::int32_t getSystemVersionAsAnInteger() {
        return tally::getSystemVersionAsAnInteger();
    }
    static std::string devicePlatform() { return tally::devicePlatform(); }
    static bool isIPad() { return tally::isIPad(); }
    static bool isRetina() { return tally::isRetina(); }
    static TallyRect deviceScreenBounds() { return tally::deviceScreenBounds(); }
    static TallyRect screenBounds() { return tally::screenBounds(); }
    // The overloads that take an orientation call separate tally functions from the overloads that
    // take none.
    static TallyRect screenBounds(std::optional<std::string_view> orientation) {
        return tally::screenBounds(orientation);
    }
    static bool canvasInLandscapeRight() { return tally::canvasInLandscapeRight(); }
    static bool canvasInLandscapeLeft() { return tally::canvasInLandscapeLeft(); }
    static bool canvasInPortraitUpsideDown() { return tally::canvasInPortraitUpsideDown(); }
    static bool canvasInLandscape() { return tally::canvasInLandscape(); }
    static bool canvasInLandscapeRight(std::optional<std::string_view> orientation) {
        return tally::canvasInLandscapeRight(orientation);
    }
    static bool canvasInLandscapeLeft(std::optional<std::string_view> orientation) {
        return tally::canvasInLandscapeLeft(orientation);
    }
    static bool canvasInLandscape(std::optional<std::string_view> orientation) {
        return tally::canvasInLandscape(orientation);
    }
    static std::string getCanvasOrientation() { return tally::getCanvasOrientation(); }
    // An int64 code maps to an optional name, so codes without a name can yield nothing.
    static std::optional<std::string> getOrientationStrFromInterfaceOrientation(
        std::int64_t value) {
        return tally::getOrientationStrFromInterfaceOrientation(value);
    }
    static std::string preferredLanguage() { return tally::preferredLanguage(); }
    static bool isPortaitOrientationSupportedForWindow(const ui::Window* window) {
        return tally::isPortaitOrientationSupportedForWindow(window);
    }
    static bool viewIsVisible(const ui::View* view) { return tally::viewIsVisible(view); }
    static bool theAppIsActive() { return tally::theAppIsActive(); }
    static bool isKeyWindowAlertView() { return tally::isKeyWindowAlertView(); }
    static float getBatteryLevel() { return tally::getBatteryLevel(); }
    static std::int32_t getBatteryState() { return tally::getBatteryState(); }
    static std::uint64_t getFreeDiskspace() { return tally::getFreeDiskspace(); }
    static std::uint64_t getDiskSize() { return tally::getDiskSize(); }
    static long lastBootTime() { return tally::lastBootTime(); }

    // --- Identifiers and hashing (TallyUtilIdentifiers.h) ---

    static std::string generateCFUUID() { return tally::generateCFUUID(); }
    static std::string generateCFUUIDBasedUID() { return tally::generateCFUUIDBasedUID(); }
    static std::optional<std::string> getIdentifierForVendor() {
        return tally::getIdentifierForVendor();
    }
    static std::optional<std::string> MACString() { return tally::MACString(); }
    static std::optional<pf::Data> getMACUID() { return tally::getMACUID(); }
    static std::optional<std::string> getTallyId() { return tally::getTallyId(); }
    static bool isAdTrackingEnabled() { return tally::isAdTrackingEnabled(); }
    static void cleanupStoredIdentifierForVendor() { tally::cleanupStoredIdentifierForVendor(); }
    static pf::Data hashData(const pf::Data& data) { return tally::hashData(data); }
    static std::string hashDataToHexString(const std::uint8_t* bytes, std::size_t count) {
        return tally::hashDataToHexString(bytes, count);
    }
    // Input is hashed only up to its first zero byte.
    static std::string md5String(std::string_view string) { return tally::md5String(string); }
    static pf::Data getFixedSalt() { return tally::getFixedSalt(); }
    // A 32-bit FNV-1a value that stays the same between runs, so it can be used as a persistent
    // key.
    static std::int32_t stableHash(std::string_view key) { return tally::stableHash(key); }
    static bool isSafePathComponent(std::string_view text) {
        return tally::isSafePathComponent(text);
    }
    static std::string maskedKey(std::string_view key) { return tally::maskedKey(key); }

    // --- Opt-out and cookies, text, numbers (TallyUtilSettings.h, Text.h, Numbers.h) ---

    static void setTallyOptOut(bool optOut) { tally::setTallyOptOut(optOut); }
    // Reads the keychain under a lock, so a concurrent setTallyOptOut finishes first or waits.
    static bool hasUserOptedOut() { return tally::hasUserOptedOut(); }
    // Returns true only when the stored cookie map actually changed. A new key is refused once
    // kMaxCookies entries exist.
    static bool updateIfChangedCookieValue(const std::optional<pf::Data>& value,
                                           const std::string& key) {
        return tally::updateIfChangedCookieValue(value, key);
    }
    // Text with a zero byte or invalid UTF-8 is invalid, and the makeValid overloads repair such
    // text in place, including text nested in values.
    static bool isValidString(std::string_view string) { return tally::isValidString(string); }
    static std::string validString(std::string_view string) { return tally::validString(string); }
    static void makeValid(std::string& string) { tally::makeValid(string); }
    static void makeValid(std::optional<std::string>& string) { tally::makeValid(string); }
    static void makeValid(pf::Value& value) { tally::makeValid(value); }
    static void makeValid(pf::Dictionary& dictionary) { tally::makeValid(dictionary); }
    static std::string decodeFromPercentEscapeString(std::string_view string) {
        return tally::decodeFromPercentEscapeString(string);
    }
    static std::string encodeToPercentEscapeString(std::string_view string) {
        return tally::encodeToPercentEscapeString(string);
    }
    static std::string encodeIllegalCharsToPercentEscapeString(std::string_view string) {
        return tally::encodeIllegalCharsToPercentEscapeString(string);
    }
    // paramsHeader and paramsKVString may be null, and nothing is written to a null pointer.
    static std::optional<std::map<std::string, std::string>> createParamKeysDictFromUrlParams(
        std::string_view url, std::string* paramsHeader, std::string* paramsKVString) {
        return tally::createParamKeysDictFromUrlParams(url, paramsHeader, paramsKVString);
    }
    static TallyByteRange tallyRangeOfData(const pf::Data* needle, const pf::Data* haystack) {
        return tally::tallyRangeOfData(needle, haystack);
    }
    static std::optional<pf::Value> firstElementFromArray(const pf::Array* array) {
        return tally::firstElementFromArray(array);
    }
    // Keeps three decimals, truncated toward zero, and maps NaN to 0.
    static double reduceLocationPrecision(double value) {
        return tally::reduceLocationPrecision(value);
    }
    static std::uint32_t uint32FromNSUInteger(std::uint64_t value) {
        return tally::uint32FromNSUInteger(value);
    }
    static std::int32_t int32FromNSInteger(std::int64_t value) {
        return tally::int32FromNSInteger(value);
    }

    // --- Debug counters, only at log level >= 2 (TallyUtilCounters.h) ---

    static void incrementCounter(std::string_view name) { tally::incrementCounter(name); }
    static void decrementCounter(std::string_view name) { tally::decrementCounter(name); }
    static void incrementCounter(std::string_view name, std::string_view locationName) {
        tally::incrementCounter(name, locationName);
    }
    static void decrementCounter(std::string_view name, std::string_view locationName) {
        tally::decrementCounter(name, locationName);
    }
    static std::map<std::string, std::int64_t> allCounters() { return tally::allCounters(); }
    static void printCounters() { tally::printCounters(); }

    // --- Checksum (TallyUtilChecksum.h) ---

    static void generateChecksumTable() { tally::generateChecksumTable(); }
    static std::uint32_t dataChecksum(const std::uint8_t* bytes, std::size_t count) {
        return tally::dataChecksum(bytes, count);
    }
    // Checksums the whole buffer. An empty buffer gives 0.
    static std::uint32_t dataChecksum(const pf::Data& data) {
        return dataChecksum(data.data(), data.size());
    }

    // --- Seams for the host and tests (TallyUtilIdentifiers.h, TallyUtilDevice.h) ---

    static void setHardwareAddressInterfaceName(std::string name) {
        tally::setHardwareAddressInterfaceName(std::move(name));
    }
    // The system statistics readers take their /proc files from below this root, so tests can
    // point them at fixture copies.
    static void setSystemRootForTesting(std::string root) {
        tally::setSystemRootForTesting(std::move(root));
    }
    static std::string systemRoot() { return tally::systemRoot(); }
    static void resetForTesting() { tally::resetForTesting(); }
};
