/*
 * Manages one folder of log files for the application. It creates the folder on demand, recognises
 * its own files by name, creates each new file under a unique name and prunes old files. The
 * listings read the folder through isLogFile, and the sorted forms build LGLogFileInfo objects
 * ordered newest first. createNewLogFile and the two setters feed that order into
 * deleteOldLogFiles. The count limit and the quota are atomics read at the start of each pass, and
 * the setters hand the pass to the logging queue through a weak reference.
 */
#include "logging/LGLogFileManagerDefault.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "logging/LGFileLoggerFailureReport.h"
#include "logging/LGLog.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"
#include "platform/ScopedFd.h"

namespace {

constexpr std::string_view kLogFileExtension = ".log";
// Upper bound on the names tried. Once the bare name and the suffixes 2 to 10000 are all taken,
// createNewLogFile returns nothing and makes no report.
constexpr int kMaxCreateAttempts = 10000;

LGFileLoggerFailureReport folderFailures{
    "LGFileLogManagerDefault: Too many errors creating logsDirectory -- will not log any more of "
    "them."};
LGFileLoggerFailureReport createFailures{
    "LGLogFileManagerDefault: Too many errors creating log files -- will not log any more of "
    "them."};

// Splits at every separator and keeps empty pieces, so n separators always give n+1 pieces: " a b"
// gives "", "a" and "b". The last piece runs to the end because substr clamps an npos length.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        pieces.emplace_back(text.substr(start, found - start));
        if (found == std::string_view::npos) return pieces;
        start = found + 1;
    }
}

}  // namespace

bool doesAppRunInBackground() {
    auto modes = pf::Bundle::mainBundle()->objectForInfoDictionaryKey("UIBackgroundModes");
    if (!modes || !modes->array()) return false;
    for (const auto& mode : *modes->array()) {
        if (auto text = mode.stringValue(); text && !text->empty()) return true;
    }
    return false;
}

LGLogFileManagerDefault::LGLogFileManagerDefault(std::optional<std::string> logsDirectory,
                                                 std::optional<std::string> protectionLevel)
    : logsDirectory_(logsDirectory ? std::move(*logsDirectory) : defaultLogsDirectory()),
      defaultFileProtectionLevel_(
          protectionLevel &&
                  (*protectionLevel == kProtectionNone || *protectionLevel == kProtectionComplete ||
                   *protectionLevel == kProtectionCompleteUnlessOpen ||
                   *protectionLevel == kProtectionCompleteUntilFirstUserAuthentication)
              ? protectionLevel
              : std::nullopt) {}

std::string LGLogFileManagerDefault::defaultLogsDirectory() {
    return pf::FileManager::cachesDirectory() + "/Logs";
}

const std::string& LGLogFileManagerDefault::applicationName() {
    // A function-local static builds the name once, thread-safely, on first use, so a later change
    // to the bundle identifier is not seen.
    static const std::string name = [] {
        if (auto identifier = pf::Bundle::mainBundle()->bundleIdentifier()) return *identifier;
        return pf::ProcessInfo::processInfo().processName();
    }();
    return name;
}

const pf::DateFormatter& LGLogFileManagerDefault::logFileDateFormatter() {
    // thread_local gives each thread its own formatter, so no formatter instance is shared across
    // threads. The POSIX locale and UTC keep names the same whatever the device settings.
    thread_local const pf::DateFormatter formatter({.dateFormat = "yyyy'-'MM'-'dd' 'HH'-'mm'",
                                                    .localeIdentifier = "en_US_POSIX",
                                                    .timeZone = pf::TimeZone::utc()});
    return formatter;
}

std::string LGLogFileManagerDefault::logsDirectory() {
    makeLogsDirectory();
    return logsDirectory_;
}

bool LGLogFileManagerDefault::makeLogsDirectory() {
    pf::ErrorPtr error;
    if (pf::FileManager::createDirectory(logsDirectory_, 0700, true, &error)) return true;
    folderFailures.report(pf::format("LGFileLogManagerDefault: Error creating logsDirectory: %@",
                                     error ? error->description() : std::string()));
    return false;
}

bool LGLogFileManagerDefault::isLogFile(std::string_view fileName) const {
    const std::string& appName = applicationName();
    // The archived mark's sidecar ("._<name>") is never a log file.
    if (fileName.starts_with("._")) return false;
    if (!fileName.starts_with(appName) || !fileName.ends_with(kLogFileExtension)) return false;
    // Guards the subtraction below, since a name's prefix and suffix may overlap when the app name
    // itself ends in ".log".
    if (fileName.size() < appName.size() + kLogFileExtension.size()) return false;
    const std::string_view middle = fileName.substr(
        appName.size(), fileName.size() - appName.size() - kLogFileExtension.size());
    // 17 characters is the shortest middle a valid name has: a space, ten characters of date, a
    // space and five of time, as in " yyyy-MM-dd HH-mm".
    if (middle.size() < 17) return false;
    const auto pieces = split(middle, ' ');
    // Three pieces are a plain name, the empty first piece coming from the space after the app
    // name. Four pieces carry a collision counter, whose value is not checked; only the date and
    // time are parsed.
    if (pieces.size() != 3 && pieces.size() != 4) return false;
    if (!pieces[0].empty()) return false;
    return logFileDateFormatter().dateFromString(pieces[1] + " " + pieces[2]).has_value();
}

std::vector<std::string> LGLogFileManagerDefault::unsortedLogFilePaths() {
    // Listing makes no folder: a missing one holds no log files, and the one that cannot be
    // made is told once per new file, not again for each listing.
    std::vector<std::string> paths;
    // A folder that cannot be listed counts as empty.
    for (const auto& name : pf::FileManager::contentsOfDirectory(logsDirectory_)
                                .value_or(std::vector<std::string>{})) {
        if (isLogFile(name)) paths.push_back(logsDirectory_ + "/" + name);
    }
    return paths;
}

std::vector<std::string> LGLogFileManagerDefault::unsortedLogFileNames() {
    std::vector<std::string> names;
    for (const auto& path : unsortedLogFilePaths())
        names.push_back(path.substr(path.rfind('/') + 1));
    return names;
}

std::vector<std::shared_ptr<LGLogFileInfo>> LGLogFileManagerDefault::unsortedLogFileInfos() {
    std::vector<std::shared_ptr<LGLogFileInfo>> infos;
    for (auto& path : unsortedLogFilePaths()) infos.push_back(LGLogFileInfo::logFileWithPath(path));
    return infos;
}

std::vector<std::shared_ptr<LGLogFileInfo>> LGLogFileManagerDefault::sortedLogFileInfos() {
    auto infos = unsortedLogFileInfos();
    // A negative result from reverseCompareByCreationDate puts a before b. Files that compare
    // equal keep the folder's listing order because the sort is stable.
    std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
        return a->reverseCompareByCreationDate(*b) < 0;
    });
    return infos;
}

std::vector<std::string> LGLogFileManagerDefault::sortedLogFilePaths() {
    std::vector<std::string> paths;
    for (const auto& info : sortedLogFileInfos()) paths.push_back(info->filePath());
    return paths;
}

std::vector<std::string> LGLogFileManagerDefault::sortedLogFileNames() {
    std::vector<std::string> names;
    for (const auto& info : sortedLogFileInfos()) names.push_back(info->fileName());
    return names;
}

std::string LGLogFileManagerDefault::newLogFileName() const {
    return pf::format("%@ %@.log", applicationName(),
                      logFileDateFormatter().stringFromDate(pf::Date::now()));
}

std::optional<std::string> LGLogFileManagerDefault::createNewLogFile() {
    // Without its folder, no file is tried (the folder's failure is told).
    if (!makeLogsDirectory()) return std::nullopt;
    const std::string fileName = newLogFileName();
    const std::string& folder = logsDirectory_;
    // The counter goes before the last dot, so on the second attempt "<app> yyyy-MM-dd HH-mm.log"
    // becomes "<app> yyyy-MM-dd HH-mm 2.log", which isLogFile accepts as four pieces.
    const std::size_t dot = fileName.rfind('.');
    for (int attempt = 1; attempt <= kMaxCreateAttempts; ++attempt) {
        std::string name = fileName;
        if (attempt > 1) {
            const std::string counter = pf::format(" %lu", static_cast<unsigned long>(attempt));
            name = dot == std::string::npos
                       ? fileName + counter
                       : fileName.substr(0, dot) + counter + fileName.substr(dot);
        }
        const std::string path = folder + "/" + name;
        // Exclusive creation: a name taken meanwhile (by another process too) is never reused.
        const pf::ScopedFd created(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!created) {
            // Only a name that is already taken moves on to the next counter; any other error ends
            // the call at once with a report.
            if (errno == EEXIST) continue;
            createFailures.report(
                pf::format("LGLogFileManagerDefault: Error creating log file (%@): %@", name,
                           pf::FileManager::posixError(errno, "open", path)->description()));
            return std::nullopt;
        }
        // Pruning runs after the new file exists, so that file is the newest entry and, being
        // unarchived, is spared at index 0.
        deleteOldLogFiles();
        return path;
    }
    return std::nullopt;
}

void LGLogFileManagerDefault::deleteOldLogFiles() {
    auto infos = sortedLogFileInfos();
    const std::uint64_t limit = maximumNumberOfLogFiles();
    const std::uint64_t quota = logFilesDiskQuota();
    // A limit equal to the largest int64_t skips the whole pass, quota included.
    if (limit == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;

    std::optional<std::size_t> quotaIndex;
    // The quota cut is the first file whose running total, counted from the newest, exceeds the
    // quota. With 20 MiB and sizes of 8, 8 and 8 MiB, the total passes 20 at index 2, so every
    // file from index 2 on is deleted.
    if (quota != 0 && !infos.empty()) {
        std::uint64_t used = 0;
        for (std::size_t i = 0; i < infos.size(); ++i) {
            used += infos[i]->fileSize();
            if (used > quota) {
                quotaIndex = i;
                break;
            }
        }
    }
    std::optional<std::size_t> first;
    // The count limit applies unless the quota cuts earlier. With limit 5, seven small files and
    // no quota cut, first is 5 and files 5 and 6 go; with limit 5 and a quota cut at 2, first is
    // 2. A limit of 0 leaves only the quota.
    if (limit != 0 && (!quotaIndex || *quotaIndex >= limit)) {
        first = static_cast<std::size_t>(std::min<std::uint64_t>(limit, infos.size()));
    } else {
        first = quotaIndex;
    }
    if (!first) return;
    // The newest file, while it is not archived, is the one being written.
    if (*first == 0 && !infos.empty() && !infos[0]->isArchived()) first = 1;
    // When the newest file alone passes the quota the cut is 0; the step above moves it to 1 so
    // that file survives. A newest file that is archived is deleted as well.
    for (std::size_t i = *first; i < infos.size(); ++i) {
        pf::FileManager::removeItem(infos[i]->filePath());  // failures are ignored
    }
}

void LGLogFileManagerDefault::scheduleRetentionPass() {
    // The task holds only a weak reference, so a manager destroyed before the queue runs it is
    // skipped. weak_from_this is empty when the manager is not owned by a std::shared_ptr, and
    // then no pass runs.
    LGLog::loggingQueue()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deleteOldLogFiles();
    });
}

void LGLogFileManagerDefault::setMaximumNumberOfLogFiles(std::uint64_t maximumNumberOfLogFiles) {
    // exchange stores the new value and returns the old one in one atomic step, so setting the
    // same value again schedules nothing.
    if (maximumNumberOfLogFiles_.exchange(maximumNumberOfLogFiles) != maximumNumberOfLogFiles) {
        scheduleRetentionPass();
    }
}

void LGLogFileManagerDefault::setLogFilesDiskQuota(std::uint64_t logFilesDiskQuota) {
    if (logFilesDiskQuota_.exchange(logFilesDiskQuota) != logFilesDiskQuota) {
        scheduleRetentionPass();
    }
}
