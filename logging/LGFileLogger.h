#pragma once

// A logger that writes records as lines into log files kept by a LGLogFileManager. It rolls
// to a new file when the current one reaches maximumFileSize, gets older than
// rollingFrequency, or is deleted or renamed from outside (seen before the next write), and
// marks finished files archived. Files are opened on first use and written on the logger's
// queue "lg.logging.fileLogger". Lines are gathered while the hub hands over a batch and go out
// in one write when it ends (at once when no hand-over is open), and on flush and roll. A write
// that fails part-way is cut off again; a torn last line left by a killed process is cut off
// when the file is opened again, unless the file is marked as holding records without line
// ends. After a file could not be opened, the next attempt waits five seconds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logging/LGAbstractLogger.h"
#include "logging/LGLogFileInfo.h"
#include "logging/LGLogFileManager.h"
#include "logging/LGTimerSource.h"
#include "platform/Clock.h"
#include "platform/ScopedFd.h"

class LGFileLogger : public LGAbstractLogger {
public:
    // With a new LGLogFileManagerDefault in the default folder when no manager is given.
    explicit LGFileLogger(std::shared_ptr<LGLogFileManager> logFileManager = nullptr);
    ~LGFileLogger() override;

    const std::shared_ptr<LGLogFileManager>& logFileManager() const { return logFileManager_; }

    // Bytes, 1 MiB; 0 switches rolling by size off. Read through the logging queue and the
    // logger's queue (not from either); a change applies after the records already queued.
    std::uint64_t maximumFileSize();
    void setMaximumFileSize(std::uint64_t maximumFileSize);
    // Seconds, 24 hours; 0 or less switches rolling by age off. Read and changed as above.
    double rollingFrequency();
    void setRollingFrequency(double rollingFrequency);
    // Never continue the newest file of an earlier run (false).
    bool doNotReuseLogFiles() const { return doNotReuseLogFiles_.load(); }
    void setDoNotReuseLogFiles(bool value) { doNotReuseLogFiles_.store(value); }
    // Append a line end to formatted text too (true).
    bool automaticallyAppendNewlineForCustomFormatters() const {
        return automaticallyAppendNewline_.load();
    }
    void setAutomaticallyAppendNewlineForCustomFormatters(bool value) {
        automaticallyAppendNewline_.store(value);
    }

    // The file being written, choosing or creating one when there is none. Logger queue only.
    std::shared_ptr<LGLogFileInfo> currentLogFileInfo();
    // The open descriptor of the current file (opened when needed); -1 when it cannot be
    // opened. Logger queue only.
    int currentLogFileHandle();

    // Rolls on the logger's queue (at once when called there); the completion, when given,
    // runs on the main queue afterwards.
    void rollLogFile();
    void rollLogFileWithCompletionBlock(std::function<void()> completionBlock);
    // Closes and archives the current file; the next record opens a new one. Logger queue.
    void rollLogFileNow();
    void maybeRollLogFileDueToAge();
    void maybeRollLogFileDueToSize();
    void scheduleTimerToRollLogFileDueToAge();

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override;
    // Writes the gathered lines out.
    void flush() override;
    void willRemoveLogger() override;
    std::string loggerName() override { return "lg.logging.fileLogger"; }

private:
    // Whether the open file is still the one at its path (not deleted or replaced).
    bool currentFileIsStillInPlace() const;
    // Whether a write checks first that the file is still in place: at most once per
    // kPlaceCheckInterval, and again after a flush.
    bool placeCheckIsDue();
    void closeCurrentFile();
    // Cuts a torn last line off the newly opened file; returns the file's size.
    std::uint64_t cutTornLastLine();
    // Cuts off the part of a write that failed after `written` bytes.
    void takeBackPartialWrite(int fd, std::size_t written);
    // Writes the gathered lines to the current file (a new one when it was deleted or renamed).
    void writeGatheredLines();
    static void reportWriteFailure(const std::string& what);

    const std::shared_ptr<LGLogFileManager> logFileManager_;
    std::atomic<bool> doNotReuseLogFiles_{false};
    std::atomic<bool> automaticallyAppendNewline_{true};
    // Logger queue only.
    std::uint64_t maximumFileSize_ = 1024 * 1024;
    double rollingFrequency_ = 86400.0;
    std::shared_ptr<LGLogFileInfo> currentLogFileInfo_;
    pf::ScopedFd currentLogFileHandle_;
    std::uint64_t currentLogFileSize_ = 0;  // at open, plus what this logger wrote since
    std::string gathered_;                  // lines not yet written
    std::string writing_;                   // lines being written
    std::unique_ptr<LGTimerSource> rollingTimer_;
    // A roll closed this logger's file: the next file is created, not chosen from the folder.
    bool createNextFile_ = false;
    // The open file carries the mark that its records may end without a line end.
    bool unterminatedRecordsMarked_ = false;
    // The open file's device and inode, which its path names while the file is in place.
    std::uint64_t openDevice_ = 0;
    std::uint64_t openInode_ = 0;
    // When a write last checked that the file is still in place (pf::Clock); none when the next
    // one checks.
    std::optional<pf::Clock::TimePoint> placeCheckedAt_;
    // No new attempt to open a file before then, after one failed.
    std::optional<pf::Clock::TimePoint> reopenAfter_;
};
