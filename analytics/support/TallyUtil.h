#pragma once

// The analytics SDK's utility layer: the log gate and exception sink, the SDK
// files directory and safe archive reads, device and process facts, identifiers
// and hashes, opt-out, cookies, text and number helpers, debug counters and the
// CRC-32 that seals every report. Class operations only. The operations that
// keep state lock it, so any thread may call them.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Object.h"
#include "platform/Value.h"

class TallyException;
namespace ui {
class View;
class Window;
}  // namespace ui

// Rectangle of the screen in points.
struct TallyRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const TallyRect&, const TallyRect&) = default;
};

// A range of bytes (location, length); (0, 0) when nothing was found.
struct TallyByteRange {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const TallyByteRange&, const TallyByteRange&) = default;
};

class TallyUtil {
public:
    TallyUtil() = delete;

    // Keychain service of the SDK's items (the wrapper puts the bundle identifier before it).
    static constexpr const char* kTallyKeychainIdentifier = "com.kx.tally.keychain";
    // User-defaults key of the shared app-cloud user id.
    static constexpr const char* kAppCloudUserIDDefaultsKey = "com.kx.tally.appCloudUserID";
    // Extended attribute that marks a file as not to be backed up.
    static constexpr const char* kSkipBackupAttributeName = "com.apple.MobileBackup";
    // Most cookies kept from the service's answers.
    static constexpr std::size_t kMaxCookies = 1000;

    // --- Logging and exceptions ---

    static void setLogLevel(std::int32_t level);
    static std::int32_t logLevel();
    static void setShowErrorInLogEnabled(bool enabled);
    static bool showErrorInLogEnabled();
    // Writes the message to the system log when the log level is at least level.
    static void log(std::int32_t level, std::string_view message);
    // Formats and writes the message when the log level is at least level (nothing is
    // formatted otherwise).
    template <typename... Args>
    static void logf(std::int32_t level, std::string_view format, const Args&... args) {
        if (logLevel() >= level) writeLog(pf::format(format, args...));
    }
    // Tests: receives every line that passes the gate, in place of the system log; null
    // puts the system log back.
    static void setLogSinkForTesting(std::function<void(const std::string&)> sink);

    // Logs a caught exception (only while show-error is on, at level >= 2). Every entry point
    // of the SDK ends here, so nothing reaches the host.
    static void handleException(const TallyException& exception);
    static void handleException(const pf::Error& error);
    static void handleException(const std::exception& exception);
    // The exception in flight (call inside a catch block).
    static void handleCurrentException();
    // A debugging hook of queue-only operations; checks nothing.
    static void assertThreadIsNotMain() {}

    // --- Files and archives ---

    // The SDK's files directory: from system version 5.1 on "<Application Support>/TallyFiles"
    // (created 0700, marked not to be backed up on every call), before it the caches directory.
    static std::string filePathDirectory();
    // The directory earlier SDK versions used (read only for migration).
    static std::string oldFilePathDirectoryUptilAgentVersion109();
    static bool addSkipBackupAttributeToItemAtURL(const std::string& path);
    // The plain value (dictionary, array, date, number...) archived in the file. Nothing for a
    // missing file; a file that cannot be decoded is deleted and reads as nothing.
    static std::optional<pf::Value> safeUnarchiveValueWithFile(const std::string& path);
    // The object of class className archived in the file, with the same rules.
    static std::shared_ptr<pf::Object> safeUnarchiveObjectWithFile(const std::string& path,
                                                                   std::string_view className);
    template <typename T>
    static std::shared_ptr<T> safeUnarchiveObjectWithFile(const std::string& path,
                                                          std::string_view className) {
        return std::dynamic_pointer_cast<T>(safeUnarchiveObjectWithFile(path, className));
    }
    // Archives the value to the file (temporary file, fsync, rename; 0600); logs a failure.
    // With `written`: an archive equal to it is not written again (true), and a written
    // archive is kept there.
    static bool archiveDictionary(const pf::Value& object, const std::string& path,
                                  pf::Data* written = nullptr);
    // Archives the object to the file the same way, without a log line: false when it could
    // not, with the archiver's reason in `error` when the object was refused.
    static bool archiveObject(const std::shared_ptr<const pf::Object>& object,
                              const std::string& path, pf::ErrorPtr* error = nullptr);

    // --- Device facts ---

    // major * 10000 + minor * 100 + patch of the device's system version; computed once.
    static std::int32_t getSystemVersionAsAnInteger();
    static std::string devicePlatform();
    static bool isIPad();
    static bool isRetina();
    // Origin (0, 0), width the shorter and height the longer side of the screen in points.
    static TallyRect deviceScreenBounds();
    static TallyRect screenBounds();
    static TallyRect screenBounds(std::optional<std::string_view> orientation);
    static bool canvasInLandscapeRight();
    static bool canvasInLandscapeLeft();
    static bool canvasInPortraitUpsideDown();
    static bool canvasInLandscape();
    static bool canvasInLandscapeRight(std::optional<std::string_view> orientation);
    static bool canvasInLandscapeLeft(std::optional<std::string_view> orientation);
    static bool canvasInLandscape(std::optional<std::string_view> orientation);
    static std::string getCanvasOrientation();
    static std::optional<std::string> getOrientationStrFromInterfaceOrientation(std::int64_t value);
    static std::string preferredLanguage();
    // The application's Info list "UISupportedInterfaceOrientations" names a portrait
    // orientation, or is empty or missing (there is no application delegate to ask).
    static bool isPortaitOrientationSupportedForWindow(const ui::Window* window);
    // The view is in the key window, not hidden, and the middle of its bounds lies inside the
    // key window's bounds. Main thread.
    static bool viewIsVisible(const ui::View* view);
    // Neither in the background nor inactive. Main thread.
    static bool theAppIsActive();
    // The key window is one of the platform's alert overlay windows (by class name).
    static bool isKeyWindowAlertView();
    // Battery level in percent (-100 without a reading) and state (0 unknown, 1 unplugged,
    // 2 charging, 3 full).
    static float getBatteryLevel();
    static std::int32_t getBatteryState();
    // Free and total bytes of the file system holding the documents directory; 0 on failure.
    static std::uint64_t getFreeDiskspace();
    static std::uint64_t getDiskSize();
    // Boot time of the kernel, seconds since 1970; 0 when it cannot be read.
    static long lastBootTime();

    // --- Identifiers and hashing ---

    static std::string generateCFUUID();
    static std::string generateCFUUIDBasedUID();
    static std::optional<std::string> getIdentifierForVendor();
    // The hardware address of the interface (see setHardwareAddressInterfaceName) while the
    // settings allow it, as "AA:BB:..."; nothing otherwise.
    static std::optional<std::string> MACString();
    static std::optional<pf::Data> getMACUID();
    // This platform has no advertising identifier service: nothing, and tracking allowed.
    static std::optional<std::string> getTallyId();
    static bool isAdTrackingEnabled();
    static void cleanupStoredIdentifierForVendor();
    static pf::Data hashData(const pf::Data& data);
    static std::string hashDataToHexString(const std::uint8_t* bytes, std::size_t count);
    static std::string md5String(std::string_view string);
    static pf::Data getFixedSalt();
    // FNV-1a 32 of the key's UTF-8 bytes: the stable hash that names the SDK's files.
    static std::int32_t stableHash(std::string_view key);
    // False when the text holds "/", "\" or "..": such a name or key never becomes part of a
    // file name, so it cannot reach another folder.
    static bool isSafePathComponent(std::string_view text);
    // The key as log lines show it: its first four characters and its length.
    static std::string maskedKey(std::string_view key);

    // --- Opt-out, cookies, text and numbers ---

    static void setTallyOptOut(bool optOut);
    static bool hasUserOptedOut();
    // Updates the settings' cookie map; true when it changed.
    static bool updateIfChangedCookieValue(const std::optional<pf::Data>& value,
                                           const std::string& key);
    // True when the text is UTF-8 without a zero character, as session files and reports keep
    // it.
    static bool isValidString(std::string_view string);
    // The text with each run of bytes that are no UTF-8 (one U+FFFD per maximal bad
    // subsequence) and each zero character replaced by U+FFFD; valid text comes back unchanged.
    // Host text is made valid so where it enters a session, and the report's encoder repairs
    // any other text the same way.
    static std::string validString(std::string_view string);
    // The same in place: a text, an optional one, and every key and text of a value or a
    // dictionary, nested ones included (keys that become equal keep the later member).
    static void makeValid(std::string& string);
    static void makeValid(std::optional<std::string>& string);
    static void makeValid(pf::Value& value);
    static void makeValid(pf::Dictionary& dictionary);
    static std::string decodeFromPercentEscapeString(std::string_view string);
    static std::string encodeToPercentEscapeString(std::string_view string);
    static std::string encodeIllegalCharsToPercentEscapeString(std::string_view string);
    // Splits "header?k=v&..." into the header, the parameter text and a dictionary of the
    // pieces with a key and a value; nothing (header = the whole string) without a "?".
    static std::optional<std::map<std::string, std::string>> createParamKeysDictFromUrlParams(
        std::string_view url, std::string* paramsHeader, std::string* paramsKVString);
    static TallyByteRange tallyRangeOfData(const pf::Data* needle, const pf::Data* haystack);
    static std::optional<pf::Value> firstElementFromArray(const pf::Array* array);
    // Truncated toward zero to three decimals; NaN gives 0, values beyond the 32-bit range of
    // thousandths are clamped to it.
    static double reduceLocationPrecision(double value);
    static std::uint32_t uint32FromNSUInteger(std::uint64_t value);
    static std::int32_t int32FromNSInteger(std::int64_t value);

    // --- Debug counters (only at log level >= 2) ---

    static void incrementCounter(std::string_view name);
    static void decrementCounter(std::string_view name);
    static void incrementCounter(std::string_view name, std::string_view locationName);
    static void decrementCounter(std::string_view name, std::string_view locationName);
    static std::map<std::string, std::int64_t> allCounters();
    static void printCounters();

    // --- Checksum ---

    // Fills the CRC-32 table once per process; later calls do nothing.
    static void generateChecksumTable();
    // CRC-32 (IEEE 802.3) of the bytes; 0 for none.
    static std::uint32_t dataChecksum(const std::uint8_t* bytes, std::size_t count);
    static std::uint32_t dataChecksum(const pf::Data& data) {
        return dataChecksum(data.data(), data.size());
    }

    // --- Seams for the host and tests ---

    // Name of the interface whose hardware address MACString reads ("en0" by default).
    static void setHardwareAddressInterfaceName(std::string name);
    // Root below which /proc and /sys are read ("" = the real ones); tests point it at
    // fixture copies.
    static void setSystemRootForTesting(std::string root);
    static std::string systemRoot();
    // Forgets the cached system version, counters and log settings (tests).
    static void resetForTesting();

private:
    static void writeLog(std::string message);
    static void changeCounter(std::string name, std::int64_t delta);
};
