#pragma once

// What a file logger needs of the owner of its log files: the folder, the log files (sorted
// newest first), creation of a new file and the retention limits. The optional calls tell the
// manager that a file was archived. Called on the file logger's queue; implementations must
// allow calls from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/LGLogFileInfo.h"

class LGLogFileManager {
public:
    virtual ~LGLogFileManager() = default;

    virtual std::string logsDirectory() = 0;
    virtual std::vector<std::string> unsortedLogFilePaths() = 0;
    virtual std::vector<std::string> unsortedLogFileNames() = 0;
    virtual std::vector<std::shared_ptr<LGLogFileInfo>> unsortedLogFileInfos() = 0;
    virtual std::vector<std::string> sortedLogFilePaths() = 0;
    virtual std::vector<std::string> sortedLogFileNames() = 0;
    virtual std::vector<std::shared_ptr<LGLogFileInfo>> sortedLogFileInfos() = 0;
    // Creates an empty log file and returns its path; nothing when it cannot be created.
    virtual std::optional<std::string> createNewLogFile() = 0;
    virtual std::uint64_t maximumNumberOfLogFiles() = 0;
    virtual void setMaximumNumberOfLogFiles(std::uint64_t maximumNumberOfLogFiles) = 0;
    virtual std::uint64_t logFilesDiskQuota() = 0;
    virtual void setLogFilesDiskQuota(std::uint64_t logFilesDiskQuota) = 0;

    virtual void didArchiveLogFile(const std::string& /*logFilePath*/) {}
    virtual void didRollAndArchiveLogFile(const std::string& /*logFilePath*/) {}
};
