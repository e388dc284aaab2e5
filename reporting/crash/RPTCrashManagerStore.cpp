// The crash manager's report store: conversion of the engine's capture, meta data, the pending
// scan, approved reports, clean-up, clean-exit bookkeeping and the app-kill report.

#include <charconv>
#include <filesystem>

#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "platform/TimeZone.h"
#include "platform/UserDefaults.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/crash/RPTCrashManager.h"
#include "reporting/crash/RPTCrashReportTextFormatter.h"

namespace {

// Settings-file key for the approved-report map; saveSettings writes it and
// approvedReportsFromSettings reads it back.
constexpr const char* kApprovedKey = "ReporterSDKCrashApprovedReports";
constexpr const char* kApplicationLogKey = "RPTCrashMetaApplicationLog";
// User-defaults flag: leavingAppSafely sets it true and every foreground entry with detection on
// sets it false, so a session that ends without leaving safely leaves it false.
constexpr const char* kWentIntoBackgroundSafelyKey = "RPTAppWentIntoBackgroundSafely";
// Keys 25 to 28 are user-default values that appEnteredForeground records once per process and
// createCrashReportForAppKill reads back when it builds the app-kill report.
constexpr const char* kAppVersionKey = "RPTAppVersion";
constexpr const char* kAppOSVersionKey = "RPTAppOSVersion";
constexpr const char* kAppOSBuildKey = "RPTAppOSBuild";
constexpr const char* kAppUUIDsKey = "RPTAppUUIDs";

// Largest report file read back; a capture is a few hundred kilobytes at most.
constexpr std::uint64_t kMaxReportFileBytes = 16u << 20;

// Last path component only; keychain keys are built from bare report names, never from full paths.
std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A report's companions (meta, data, desc, keychain items) are named after N; an app-kill
// report's file is N".fake".
std::string companionBase(std::string path) {
    if (path.ends_with(".fake")) path.resize(path.size() - 5);
    return path;
}

// For example, report "700000000" and field "RPTCrashMetaUserID" give the key
// "700000000.RPTCrashMetaUserID".
std::string keychainKey(const std::string& reportName, const char* field) {
    return pf::format("%@.%@", reportName, field);
}

// The keychain items a report may own; newReportName treats any of them as taking a name, and
// cleanCrashReportWithFilename removes all three.
constexpr const char* kKeychainFields[] = {"RPTCrashMetaUserName", "RPTCrashMetaUserEmail",
                                           "RPTCrashMetaUserID"};

// The en_US_POSIX locale and the UTC zone fix the digits, calendar and offset, so the same instant
// always formats the same, whatever the device settings.
std::string gmtText(pf::Date date) {
    pf::DateFormatter formatter({.dateFormat = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'",
                                 .localeIdentifier = "en_US_POSIX",
                                 .timeZone = pf::TimeZone::utc()});
    return formatter.stringFromDate(date);
}

}  // namespace

// Converts the engine's pending capture into a report file, its meta data and
// lastSessionCrashDetails_; the pending capture is purged in every case once a reporter exists.
void RPTCrashManager::handleCrashReport() {
    if (!ceCrashReporter_) return;
    // An existing marker means an earlier pass began and never got past the conversion, so this
    // capture is not converted again and is only purged below.
    if (!pf::FileManager::fileExists(analyzerInProgressFile_)) {
        pf::FileManager::writeFileAtomically(analyzerInProgressFile_, std::string_view{});
        saveSettings();
        pf::ErrorPtr error;
        auto data = ceCrashReporter_->loadPendingCrashReportDataAndReturnError(&error);
        // The name is chosen even when loading or parsing fails, so lastCrashFilename_ can name a
        // report that was never written.
        lastCrashFilename_ = newReportName();
        if (!data) {
            RPT_ERROR("Could not load crash report: %@",
                      error ? error->description() : std::string());
        } else if (auto report = RPTCECrashReport::initWithData(*data, nullptr); !report) {
            RPT_WARNING("Could not parse crash report");
        } else {
            std::optional<pf::Date> crashTime, startTime;
            const auto& timestamp = report->systemInfo()->timestamp();
            // The session length is set only when both the process start time and the crash
            // timestamp exist; otherwise both dates stay empty in the details.
            if (report->hasProcessInfo() && report->processInfo()->processStartTime() &&
                timestamp) {
                startTime = report->processInfo()->processStartTime();
                crashTime = timestamp;
                timeintervalCrashInLastSessionOccured_ =
                    crashTime->timeIntervalSinceDate(*startTime);
            }
            // The raw capture is stored unchanged; the upload parses it again. Its meta data is
            // keyed by the same name.
            pf::FileManager::writeFileAtomically(crashesDir_ + "/" + lastCrashFilename_, *data);
            storeMetaDataForCrashReportFilename(lastCrashFilename_);
            std::optional<std::string> exceptionName, exceptionReason;
            if (report->hasExceptionInfo()) {
                exceptionName = report->exceptionInfo()->exceptionName();
                exceptionReason = report->exceptionInfo()->exceptionReason();
            }
            lastSessionCrashDetails_ = std::make_shared<RPTCrashDetails>(
                report->uuidRef() ? report->uuidRef()->canonicalString() : std::string("???"),
                rpt_appAnonID().value_or(""), report->signalInfo()->name(), exceptionName,
                exceptionReason, startTime, crashTime,
                report->systemInfo()->operatingSystemVersion(),
                report->systemInfo()->operatingSystemBuild(),
                report->applicationInfo()->applicationVersion());
        }
    }
    // Removing the marker after a finished conversion, or after a skipped one, lets the next pass
    // convert a new capture again.
    if (pf::FileManager::fileExists(analyzerInProgressFile_)) {
        pf::FileManager::removeItem(analyzerInProgressFile_);
    }
    saveSettings();
    ceCrashReporter_->purgePendingCrashReport();
}

std::string RPTCrashManager::newReportName() const {
    // The seconds of now, as reports have always been named; two reports of the same second
    // (a start-up crash loop, an app kill beside a crash) take the next free number instead of
    // overwriting each other's files and keychain items.
    const std::string now = pf::format("%.0f", pf::Date::now().timeIntervalSinceReferenceDate());
    // The name is parsed back into a number so that collisions can count upward; if "700000000" is
    // taken, the loop tries "700000001", then "700000002".
    std::int64_t number = 0;
    std::from_chars(now.data(), now.data() + now.size(), number);
    // A name is taken if the report file, its app-kill file, any companion file or any of its
    // keychain items already exists.
    auto taken = [this](const std::string& name) {
        const std::string base = crashesDir_ + "/" + name;
        for (const char* suffix : {"", ".fake", ".meta", ".data", ".desc"}) {
            if (pf::FileManager::fileExists(base + suffix)) return true;
        }
        for (const char* field : kKeychainFields) {
            if (stringValueFromKeychainForKey(keychainKey(name, field))) return true;
        }
        return false;
    };
    std::string name = now;
    while (taken(name)) name = std::to_string(++number);
    return name;
}

// Records who the user is, the delegate's application log and attachment for a newly stored
// report, all keyed by the report's bare name.
void RPTCrashManager::storeMetaDataForCrashReportFilename(const std::string& filename) {
    addStringValueToKeychain(userNameForCrashReport(),
                             keychainKey(filename, "RPTCrashMetaUserName"));
    addStringValueToKeychain(userEmailForCrashReport(),
                             keychainKey(filename, "RPTCrashMetaUserEmail"));
    addStringValueToKeychain(userIDForCrashReport(), keychainKey(filename, "RPTCrashMetaUserID"));
    std::string applicationLog;
    auto d = delegate();
    // With no delegate, or a delegate that returns no log, an empty log is stored.
    if (d) applicationLog = d->applicationLogForCrashManager(*this).value_or("");
    if (d) {
        auto attachment = d->attachmentForCrashManager(*this);
        // An attachment is persisted only when it carries data; it lands beside the report as
        // N".data".
        if (attachment && attachment->reporterAttachmentData()) {
            persistAttachment(*attachment, crashesDir_ + "/" + filename);
        }
    }
    // The .meta file is written even when the log is empty: the upload reads keychain values, the
    // description and the attachment only when .meta can be read, so a failed write here hides
    // them all.
    pf::ErrorPtr error;
    auto bytes = pf::plist::write(pf::Value::makeDictionary({{kApplicationLogKey, applicationLog}}),
                                  pf::plist::Format::Binary, &error);
    if (!bytes) {
        RPT_ERROR("Writing crash meta data failed. %@",
                  error ? error->description() : std::string());
        return;
    }
    pf::FileManager::writeFileAtomically(crashesDir_ + "/" + filename + ".meta", *bytes);
}

// Archives a copy of the attachment; returns false if archiving fails, otherwise the result of
// writing path".data".
bool RPTCrashManager::persistAttachment(const RPTReporterAttachment& attachment,
                                        const std::string& path) {
    auto bytes = RPTReporterAttachment::archivedData(
        std::make_shared<const RPTReporterAttachment>(attachment));
    if (!bytes) return false;
    return pf::FileManager::writeFileAtomically(path + ".data", *bytes);
}

// Returns null when there is no .data file, it cannot be read, or it does not decode; an app-kill
// path finds the same .data file as its plain name.
std::shared_ptr<RPTReporterAttachment> RPTCrashManager::attachmentForCrashReport(
    const std::string& path) const {
    const std::string file = companionBase(path) + ".data";
    if (!pf::FileManager::fileExists(file)) return nullptr;
    auto bytes = pf::FileManager::readFile(file, nullptr, kMaxReportFileBytes);
    return bytes ? RPTReporterAttachment::fromArchivedData(*bytes) : nullptr;
}

// Adds what the user typed to the last stored report; it does nothing without meta data or before
// any report has been named.
void RPTCrashManager::persistUserProvidedMetaData(const std::optional<RPTCrashMetaData>& metaData) {
    if (!metaData || lastCrashFilename_.empty()) return;
    // Stripping ".fake" makes the app-kill report's companions use the same names that
    // storeMetaDataForCrashReportFilename used.
    const std::string name = companionBase(lastCrashFilename_);
    // Absent or empty fields are skipped, so the keychain items stored at capture time are left
    // untouched for them.
    if (metaData->userDescription && !metaData->userDescription->empty()) {
        pf::FileManager::writeFileAtomically(crashesDir_ + "/" + name + ".desc",
                                             *metaData->userDescription);
    }
    if (metaData->userName && !metaData->userName->empty()) {
        addStringValueToKeychain(metaData->userName, keychainKey(name, "RPTCrashMetaUserName"));
    }
    if (metaData->userEmail && !metaData->userEmail->empty()) {
        addStringValueToKeychain(metaData->userEmail, keychainKey(name, "RPTCrashMetaUserEmail"));
    }
    if (metaData->userID && !metaData->userID->empty()) {
        addStringValueToKeychain(metaData->userID, keychainKey(name, "RPTCrashMetaUserID"));
    }
}

// Fills crashFiles_ with report paths found in the crash directory and tells whether any are
// pending; a disabled manager reports none without scanning.
bool RPTCrashManager::hasPendingCrashReport() {
    if (crashManagerStatus_ == RPTCrashManagerStatusDisabled) return false;
    if (pf::FileManager::fileExists(crashesDir_)) {
        // Companion files, the settings plist and the analyzer marker are not reports; ".fake"
        // app-kill files are not skipped and do count.
        static constexpr std::string_view kSkipped[] = {".DS_Store", ".analyzer", ".plist",
                                                        ".data",     ".meta",     ".desc"};
        for (const auto& name : pf::FileManager::contentsOfDirectory(crashesDir_)
                                    .value_or(std::vector<std::string>{})) {
            const std::string path = crashesDir_ + "/" + name;
            auto attributes = pf::FileManager::attributesOfItem(path);
            // Directories, links and entries whose attributes cannot be read are skipped.
            if (!attributes || attributes->type != pf::FileType::Regular) continue;
            if (static_cast<std::int32_t>(attributes->size) < 1) continue;
            bool skipped = false;
            for (auto suffix : kSkipped) skipped = skipped || name.ends_with(suffix);
            // Full paths are stored, so the approved map and all clean-up calls key on full paths.
            if (!skipped) crashFiles_.push_back(path);
        }
    }
    if (!crashFiles_.empty()) {
        RPT_INFO("%lu pending crash reports found.",
                 static_cast<unsigned long>(crashFiles_.size()));
        return true;
    }
    // When a crash was seen but no report file remains, the delegate is told the send is
    // cancelled, and the flag is reset so this happens only once.
    if (didCrashInLastSession_) {
        if (auto d = delegate()) d->crashManagerWillCancelSendingCrashReport(*this);
        didCrashInLastSession_ = false;
    }
    return false;
}

std::optional<std::string> RPTCrashManager::firstNotApprovedCrashReport() const {
    for (const auto& path : crashFiles_) {
        // Any entry in the approved map counts, even one whose value is false. Reports are checked
        // in list order, which is the directory listing order.
        if (!approvedCrashReports_.contains(path)) return path;
    }
    return std::nullopt;
}

// Rewrites the whole settings file from memory; an empty approved map writes an empty dictionary,
// which replaces any list stored before.
void RPTCrashManager::saveSettings() {
    pf::Dictionary root;
    if (!approvedCrashReports_.empty()) {
        pf::Dictionary approved;
        for (const auto& [path, value] : approvedCrashReports_) approved[path] = value;
        root[kApprovedKey] = pf::Value(approved);
    }
    pf::ErrorPtr error;
    auto bytes = pf::plist::write(pf::Value(root), pf::plist::Format::Binary, &error);
    // If encoding fails, the old settings file stays as it was.
    if (!bytes) {
        RPT_ERROR("Writing settings. %@", error ? error->description() : std::string());
        return;
    }
    pf::FileManager::writeFileAtomically(settingsFile_, *bytes);
}

// Returns nothing when the data is not a plist dictionary; a missing or non-dictionary approved
// entry gives an empty map.
std::optional<std::map<std::string, bool>> RPTCrashManager::approvedReportsFromSettings(
    const pf::Data& data) {
    auto root = pf::plist::read(data);
    if (!root || !root->dictionary()) return std::nullopt;
    std::map<std::string, bool> approved;
    if (const pf::Value* entries = root->find(kApprovedKey); entries && entries->dictionary()) {
        for (const auto& [path, value] : *entries->dictionary()) {
            // A value that is not a boolean counts as approved.
            approved[path] = value.boolValue().value_or(true);
        }
    }
    return approved;
}

// A missing settings file is not an error; an unreadable or malformed one is logged and leaves
// memory as it was.
void RPTCrashManager::loadSettings() {
    if (!pf::FileManager::fileExists(settingsFile_)) return;
    auto bytes = pf::FileManager::readFile(settingsFile_, nullptr, kMaxReportFileBytes);
    auto approved = bytes ? approvedReportsFromSettings(*bytes) : std::nullopt;
    if (!approved) {
        RPT_ERROR("Reading crash manager settings.");
        return;
    }
    // An empty stored map does not replace entries already in memory.
    if (!approved->empty()) approvedCrashReports_ = std::move(*approved);
}

// Empty text when the data is not a plist, or the log key is missing or is not a string.
std::string RPTCrashManager::applicationLogFromMeta(const pf::Data& data) {
    auto values = pf::plist::read(data);
    const pf::Value* log = values ? values->find(kApplicationLogKey) : nullptr;
    return log && log->string() ? *log->string() : std::string();
}

// Decodes an app-kill record written by createCrashReportForAppKill; a missing or non-string field
// becomes empty text.
std::optional<RPTCrashManager::AppKillRecord> RPTCrashManager::appKillRecordFromData(
    const pf::Data& data) {
    auto record = pf::plist::read(data);
    if (!record || !record->dictionary()) return std::nullopt;
    auto text = [&record](const char* key) {
        const pf::Value* value = record->find(key);
        return value && value->string() ? *value->string() : std::string();
    };
    // Aggregate initialisation is positional, so these keys must stay in the order of
    // AppKillRecord's members.
    AppKillRecord result{text("RPTFakeCrashUUID"),
                         text("RPTFakeCrashAppVersion"),
                         text("RPTFakeCrashAppBundleIdentifier"),
                         text("RPTFakeCrashOSVersion"),
                         text("RPTFakeCrashDeviceModel"),
                         text("RPTFakeCrashAppBinaryUUID"),
                         text("RPTFakeCrashAppString")};
    // A record without report text is treated as unreadable, and the upload then drops it.
    if (result.text.empty()) return std::nullopt;
    return result;
}

// Deletes a report, its companion files and keychain items, removes it from the pending list and
// the approved map, then saves the settings.
void RPTCrashManager::cleanCrashReportWithFilename(const std::optional<std::string>& path) {
    if (!path) return;
    const std::string base = companionBase(*path);
    // The report path itself keeps any ".fake" suffix; the companions use the stripped base.
    for (const std::string& file : {*path, base + ".data", base + ".meta", base + ".desc"}) {
        if (pf::FileManager::fileExists(file)) pf::FileManager::removeItem(file);
    }
    const std::string name = fileName(base);
    for (const char* field : kKeychainFields) removeKeyFromKeychain(keychainKey(name, field));
    // The entry must leave crashFiles_ here; cleanCrashReports and sendNextCrashReport rely on
    // that to make progress.
    std::erase(crashFiles_, *path);
    approvedCrashReports_.erase(*path);
    saveSettings();
}

void RPTCrashManager::cleanCrashReports() {
    // Every pending report: each clean takes its own entry out of the list.
    while (!crashFiles_.empty()) cleanCrashReportWithFilename(std::string(crashFiles_.front()));
}

// Records a clean exit only while detection is on, so a later launch with the flag false can tell
// an unclean end.
void RPTCrashManager::leavingAppSafely() {
    if (enableAppNotTerminatingCleanlyDetection_) {
        pf::UserDefaults::standard()->setBool(true, kWentIntoBackgroundSafelyKey);
    }
}

void RPTCrashManager::appEnteredForeground() {
    auto defaults = pf::UserDefaults::standard();
    // With a debugger attached the session is marked safe, so stopping the app from the debugger
    // is never taken for an app kill; the version data is then not recorded for this launch.
    if (isDebuggerAttached()) {
        defaults->setBool(true, kWentIntoBackgroundSafelyKey);
        return;
    }
    if (!enableAppNotTerminatingCleanlyDetection_) return;
    // Cleared on every foreground entry; only leavingAppSafely sets it again.
    defaults->setBool(false, kWentIntoBackgroundSafelyKey);
    static std::once_flag recorded;
    // Version, OS and binary UUID values are recorded only on the first foreground entry of the
    // process.
    std::call_once(recorded, [this, &defaults] {
        if (auto version = pf::Bundle::mainBundle()->buildVersion()) {
            defaults->setObject(*version, kAppVersionKey);
        }
        defaults->setObject(pf::Device::systemVersion(), kAppOSVersionKey);
        if (auto build = osBuild()) defaults->setObject(*build, kAppOSBuildKey);
        defaults->setObject(pf::format("<uuid type=\"app\" arch=\"%@\">%@</uuid>",
                                       deviceArchitecture(), executableUUID()),
                            kAppUUIDsKey);
    });
}

// Builds a text report for a session that ended without a crash or a clean exit, and stores it as
// a plist N".fake" with its meta data.
void RPTCrashManager::createCrashReportForAppKill() {
    auto defaults = pf::UserDefaults::standard();
    const std::string incident = rpt_UUID();
    const std::string reporterKey = rpt_appAnonID().value_or("???");
    auto appVersion = defaults->stringForKey(kAppVersionKey);
    // Without a recorded app version (no foreground entry with detection on was ever recorded), no
    // report is made.
    if (!appVersion) return;
    const std::string osVersion =
        defaults->stringForKey(kAppOSVersionKey).value_or(pf::Device::systemVersion());
    // Falls back to the current OS build when none was recorded; the build may still be absent.
    const auto build =
        defaults->stringForKey(kAppOSBuildKey) ? defaults->stringForKey(kAppOSBuildKey) : osBuild();
    // A version "A" with build "B" gives "A (B)"; without a build only "A" is shown.
    const std::string osText = build ? pf::format("%@ (%@)", osVersion, *build) : osVersion;
    const std::string bundleId = rpt_mainBundleIdentifier().value_or("");
    std::string model = getDevicePlatform();
    if (model.empty()) model = "Unknown";
    const std::string uuids = defaults->stringForKey(kAppUUIDsKey).value_or("");

    std::string text;
    text += pf::format("Incident Identifier: %@\n", incident);
    text += pf::format("CrashReporter Key:   %@\n", reporterKey);
    text += pf::format("Hardware Model:      %@\n", model);
    text += pf::format("Identifier:      %@\n", bundleId);
    text += pf::format("Version:         %@\n", *appVersion);
    text += "Code Type:       ARM\n";
    text += "\n";
    text += pf::format("Date/Time:       %@\n", gmtText(pf::Date::now()));
    text += pf::format("OS Version:      %@\n", osText);
    text += "Report Version:  104\n";
    text += "\n";
    text += pf::format("Exception Type:  %@\n", kRPTCrashKillSignal);
    text += "Exception Codes: 00000020 at 0x8badf00d\n";
    text += "\n";
    text += "Application Specific Information:\n";
    text += "The application did not terminate cleanly but no crash occured.";
    // The memory-warning note is added to the same line, before the blank line that ends the text.
    if (didReceiveMemoryWarningInLastSession_)
        text += " The app received at least one Low Memory Warning.";
    text += "\n\n";

    // A fresh name, so the app-kill file cannot overwrite a crash report stored in the same
    // second.
    const std::string name = newReportName();
    const pf::Value record = pf::Value::makeDictionary({
        {"RPTFakeCrashUUID", incident},
        {"RPTFakeCrashAppVersion", *appVersion},
        {"RPTFakeCrashAppBundleIdentifier", bundleId},
        {"RPTFakeCrashOSVersion", osVersion},
        {"RPTFakeCrashDeviceModel", model},
        {"RPTFakeCrashAppBinaryUUID", uuids},
        {"RPTFakeCrashAppString", text},
    });
    // The details are set before writing, so they exist even if the record cannot be written.
    lastSessionCrashDetails_ = std::make_shared<RPTCrashDetails>(
        incident, reporterKey, std::string(kRPTCrashKillSignal), std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, osVersion, build, *appVersion);
    pf::ErrorPtr error;
    auto bytes = pf::plist::write(record, pf::plist::Format::Binary, &error);
    if (!bytes) {
        RPT_ERROR("Writing fake crash report. %@", error ? error->description() : std::string());
        return;
    }
    // Meta data is stored only after the report file is written, so no companions exist without a
    // report.
    if (pf::FileManager::writeFileAtomically(crashesDir_ + "/" + name + ".fake", *bytes)) {
        storeMetaDataForCrashReportFilename(name);
    }
}

// Concatenates one uuid element per entry with no separator; no entries give an empty string.
std::string RPTCrashManager::extractAppUUIDs(const RPTCECrashReport& report) {
    std::string uuids;
    for (const auto& entry : RPTCrashReportTextFormatter::arrayOfAppUUIDsForCrashReport(report)) {
        uuids += pf::format("<uuid type=\"%@\" arch=\"%@\">%@</uuid>", entry.type, entry.arch,
                            entry.uuid);
    }
    return uuids;
}
