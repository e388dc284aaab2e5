#pragma once

// The default owner of a file logger's log files: one folder (0700), files named
// "<app> yyyy-MM-dd HH-mm.log" (UTC minute; " 2", " 3" ... before the extension on a
// collision), created 0600 and never over an existing file, and a retention policy by file
// count and disk quota that never deletes the file being written. Shared; every member may
// be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/LGLogFileManager.h"
#include "platform/DateFormatter.h"

// True when the main bundle's "UIBackgroundModes" lists at least one non-empty string.
bool doesAppRunInBackground();

class LGLogFileManagerDefault : public LGLogFileManager,
                                public std::enable_shared_from_this<LGLogFileManagerDefault> {
public:
    // The platform's file-protection classes; kept as given, not enforced on this system.
    static constexpr std::string_view kProtectionNone = "NSFileProtectionNone";
    static constexpr std::string_view kProtectionComplete = "NSFileProtectionComplete";
    static constexpr std::string_view kProtectionCompleteUnlessOpen =
        "NSFileProtectionCompleteUnlessOpen";
    static constexpr std::string_view kProtectionCompleteUntilFirstUserAuthentication =
        "NSFileProtectionCompleteUntilFirstUserAuthentication";

    // Files in logsDirectory, or in defaultLogsDirectory() when none is given. A protection
    // level that is none of the four classes is ignored.
    explicit LGLogFileManagerDefault(std::optional<std::string> logsDirectory = std::nullopt,
                                     std::optional<std::string> defaultFileProtectionLevel = {});
    LGLogFileManagerDefault(const LGLogFileManagerDefault&) = delete;
    LGLogFileManagerDefault& operator=(const LGLogFileManagerDefault&) = delete;

    // The caches folder with "Logs" appended.
    static std::string defaultLogsDirectory();
    // The main bundle's identifier, else the process name, else ""; read once per process.
    static const std::string& applicationName();
    // This thread's formatter of the names' time, "yyyy'-'MM'-'dd' 'HH'-'mm'" in UTC.
    static const pf::DateFormatter& logFileDateFormatter();

    // Creates the folder (0700, with intermediates) when missing, then returns it.
    std::string logsDirectory() override;
    // The listings read the folder as it is, without creating it.
    std::vector<std::string> unsortedLogFilePaths() override;
    std::vector<std::string> unsortedLogFileNames() override;
    std::vector<std::shared_ptr<LGLogFileInfo>> unsortedLogFileInfos() override;
    std::vector<std::string> sortedLogFilePaths() override;
    std::vector<std::string> sortedLogFileNames() override;
    // Newest first.
    std::vector<std::shared_ptr<LGLogFileInfo>> sortedLogFileInfos() override;
    std::optional<std::string> createNewLogFile() override;

    // 5; 0 means no limit. A change runs a retention pass on the logging queue.
    std::uint64_t maximumNumberOfLogFiles() override { return maximumNumberOfLogFiles_.load(); }
    void setMaximumNumberOfLogFiles(std::uint64_t maximumNumberOfLogFiles) override;
    // 20 MiB; 0 means no quota. A change runs a retention pass on the logging queue.
    std::uint64_t logFilesDiskQuota() override { return logFilesDiskQuota_.load(); }
    void setLogFilesDiskQuota(std::uint64_t logFilesDiskQuota) override;

    // Whether the name is one of this application's log file names.
    bool isLogFile(std::string_view fileName) const;
    // The name for a file created now.
    std::string newLogFileName() const;
    // Deletes the oldest files beyond the count limit or the quota.
    void deleteOldLogFiles();
    const std::optional<std::string>& defaultFileProtectionLevel() const {
        return defaultFileProtectionLevel_;
    }

private:
    // Creates the folder when missing; false, told, when it cannot be made.
    bool makeLogsDirectory();
    void scheduleRetentionPass();

    const std::string logsDirectory_;
    const std::optional<std::string> defaultFileProtectionLevel_;
    std::atomic<std::uint64_t> maximumNumberOfLogFiles_{5};
    std::atomic<std::uint64_t> logFilesDiskQuota_{20 * 1024 * 1024};
};
