#include "logging/LGFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "logging/LGBatchScope.h"
#include "logging/LGLog.h"
#include "logging/LGLogFileManagerDefault.h"
#include "platform/Clock.h"
#include "platform/Format.h"

namespace {

// Write failures reported so far, process-wide: the first ten are told, then silence.
std::atomic<int> writeFailures{0};
constexpr int kReportedWriteFailures = 10;

// Writes everything, continuing after partial writes and interruptions.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A process killed in the middle of a write can leave its last line cut short (the kernel stops
// a write between pages for a fatal signal). Cuts the file after its last line end, so the
// lines appended now start on a line of their own; returns the file's size.
std::uint64_t cutTornLastLine(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return 0;
    const off_t size = info.st_size;
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1 || last == '\n')
        return static_cast<std::uint64_t>(size);
    constexpr off_t kLookBack = 64 * 1024;
    const off_t from = size > kLookBack ? size - kLookBack : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    if (::pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
        return static_cast<std::uint64_t>(size);
    }
    const std::size_t lineEnd = tail.rfind('\n');
    const off_t keep = lineEnd == std::string::npos ? from : from + static_cast<off_t>(lineEnd) + 1;
    if (::ftruncate(fd, keep) != 0) return static_cast<std::uint64_t>(size);
    return static_cast<std::uint64_t>(keep);
}

}  // namespace

LGFileLogger::LGFileLogger(std::shared_ptr<LGLogFileManager> logFileManager)
    : LGAbstractLogger("lg.logging.fileLogger"),
      logFileManager_(logFileManager ? std::move(logFileManager)
                                     : std::make_shared<LGLogFileManagerDefault>()) {}

LGFileLogger::~LGFileLogger() {
    if (rollingTimer_) rollingTimer_->cancel();
    writeGatheredLines();
    closeCurrentFile();
}

std::uint64_t LGFileLogger::maximumFileSize() {
    std::uint64_t value = 0;
    readOnLoggerQueue([&] { value = maximumFileSize_; });
    return value;
}

void LGFileLogger::setMaximumFileSize(std::uint64_t maximumFileSize) {
    changeOnLoggerQueue([maximumFileSize](LGAbstractLogger& self) {
        auto& logger = static_cast<LGFileLogger&>(self);
        logger.maximumFileSize_ = maximumFileSize;
        logger.maybeRollLogFileDueToSize();
    });
}

double LGFileLogger::rollingFrequency() {
    double value = 0;
    readOnLoggerQueue([&] { value = rollingFrequency_; });
    return value;
}

void LGFileLogger::setRollingFrequency(double rollingFrequency) {
    changeOnLoggerQueue([rollingFrequency](LGAbstractLogger& self) {
        auto& logger = static_cast<LGFileLogger&>(self);
        logger.rollingFrequency_ = rollingFrequency;
        logger.maybeRollLogFileDueToAge();
    });
}

std::shared_ptr<LGLogFileInfo> LGFileLogger::currentLogFileInfo() {
    if (currentLogFileInfo_) return currentLogFileInfo_;
    auto sorted = logFileManager_->sortedLogFileInfos();
    if (!sorted.empty()) {
        const auto& newest = sorted.front();
        const bool archived = newest->isArchived();
        // File-protection classes are not enforced here, so they never force an archive.
        const bool shouldArchive =
            !archived && ((maximumFileSize_ > 0 && newest->fileSize() >= maximumFileSize_) ||
                          (rollingFrequency_ > 0 && newest->age() >= rollingFrequency_));
        if (!doNotReuseLogFiles() && !shouldArchive && !archived) currentLogFileInfo_ = newest;
        if (shouldArchive) {
            newest->setIsArchived(true);
            logFileManager_->didArchiveLogFile(newest->filePath());
        }
    }
    if (!currentLogFileInfo_) {
        if (auto path = logFileManager_->createNewLogFile()) {
            currentLogFileInfo_ = LGLogFileInfo::logFileWithPath(std::move(*path));
        }
    }
    return currentLogFileInfo_;
}

int LGFileLogger::currentLogFileHandle() {
    if (currentLogFileHandle_) return currentLogFileHandle_.get();
    auto info = currentLogFileInfo();
    if (!info) return -1;
    // Appending: every write lands at the end, also after another writer.
    const int fd = ::open(info->filePath().c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    currentLogFileHandle_.reset(fd);
    currentLogFileSize_ = cutTornLastLine(fd);
    scheduleTimerToRollLogFileDueToAge();
    return fd;
}

bool LGFileLogger::currentFileIsStillInPlace() const {
    struct stat open {};
    struct stat named {};
    if (::fstat(currentLogFileHandle_.get(), &open) != 0 || open.st_nlink == 0) return false;
    if (::stat(currentLogFileInfo_->filePath().c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void LGFileLogger::closeCurrentFile() {
    if (!currentLogFileHandle_) return;
    ::fsync(currentLogFileHandle_.get());
    currentLogFileHandle_.reset();
}

void LGFileLogger::rollLogFile() { rollLogFileWithCompletionBlock(nullptr); }

void LGFileLogger::rollLogFileWithCompletionBlock(std::function<void()> completionBlock) {
    auto roll = [](LGFileLogger& logger, std::function<void()> completion) {
        logger.rollLogFileNow();
        if (completion) pf::DispatchQueue::main()->async(std::move(completion));
    };
    if (isOnInternalLoggerQueue()) {
        roll(*this, std::move(completionBlock));
        return;
    }
    // The logger lives until its roll ran, so the completion always comes.
    auto self = std::static_pointer_cast<LGFileLogger>(shared_from_this());
    LGLog::loggingQueue()->async([self, roll, completion = std::move(completionBlock)]() mutable {
        self->loggerQueue()->async([self, roll, completion = std::move(completion)]() mutable {
            roll(*self, std::move(completion));
        });
    });
}

void LGFileLogger::rollLogFileNow() {
    writeGatheredLines();
    if (!currentLogFileHandle_) return;
    // A file deleted or replaced from outside cannot take the mark any more.
    const bool inPlace = currentFileIsStillInPlace();
    closeCurrentFile();
    if (currentLogFileInfo_) {
        if (inPlace) currentLogFileInfo_->setIsArchived(true);
        logFileManager_->didRollAndArchiveLogFile(currentLogFileInfo_->filePath());
    }
    currentLogFileInfo_ = nullptr;
    if (rollingTimer_) std::exchange(rollingTimer_, nullptr)->cancel();
}

void LGFileLogger::maybeRollLogFileDueToAge() {
    if (rollingFrequency_ > 0 && currentLogFileInfo_ &&
        currentLogFileInfo_->age() >= rollingFrequency_) {
        rollLogFileNow();
    } else {
        scheduleTimerToRollLogFileDueToAge();
    }
}

void LGFileLogger::maybeRollLogFileDueToSize() {
    if (maximumFileSize_ == 0 || !currentLogFileHandle_) return;
    if (currentLogFileSize_ + gathered_.size() >= maximumFileSize_) rollLogFileNow();
}

void LGFileLogger::scheduleTimerToRollLogFileDueToAge() {
    if (rollingTimer_) std::exchange(rollingTimer_, nullptr)->cancel();
    if (!currentLogFileInfo_ || rollingFrequency_ <= 0) return;
    const auto created = currentLogFileInfo_->creationDate();
    if (!created) return;
    // The fire date is a wall date; the timer runs on steady time from now.
    const double delay = std::max(
        0.0,
        created->byAddingTimeInterval(rollingFrequency_).timeIntervalSinceDate(pf::Date::now()));
    const auto clock = pf::Clock::current();
    rollingTimer_ = std::make_unique<LGTimerSource>(loggerQueue(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) static_cast<LGFileLogger&>(*self).maybeRollLogFileDueToAge();
    });
    rollingTimer_->setTimer(clock->now() + std::chrono::duration_cast<pf::Clock::Duration>(
                                               std::chrono::duration<double>(delay)),
                            pf::Clock::Duration::zero());
    rollingTimer_->resume();
}

void LGFileLogger::reportWriteFailure(const std::string& what) {
    const int count = writeFailures.fetch_add(1) + 1;
    if (count > kReportedWriteFailures) return;
    reportFailure(pf::format("LGFileLogger.logMessage: %@", what));
    if (count == kReportedWriteFailures) {
        reportFailure(
            "LGFileLogger.logMessage: Too many exceptions -- will not log any more of them.");
    }
}

void LGFileLogger::logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) {
    std::optional<std::string> formattedText;
    bool formatted = false;
    if (formatter_) {
        formattedText = formatter_->formatLogMessage(*logMessage);
        if (!formattedText) return;
        // A formatter that hands back the record's own text did not format it.
        formatted = *formattedText != logMessage->logMsg();
    }
    const std::string& text = formattedText ? *formattedText : logMessage->logMsg();
    if (currentLogFileHandle() < 0) {
        reportWriteFailure("no log file could be opened");
        return;
    }
    // The first line of a hand-over asks for the write at its end; outside one, it goes now.
    const bool first = gathered_.empty();
    gathered_ += text;
    if ((text.empty() || text.back() != '\n') &&
        (!formatted || automaticallyAppendNewline_.load())) {
        gathered_.push_back('\n');
    }
    if (first && !LGBatchScope::deferToEnd([weak = weak_from_this()] {
            if (auto self = weak.lock()) static_cast<LGFileLogger&>(*self).writeGatheredLines();
        })) {
        writeGatheredLines();
    }
    maybeRollLogFileDueToSize();
}

void LGFileLogger::writeGatheredLines() {
    if (gathered_.empty()) return;
    // The buffers trade places, so both keep their capacity from batch to batch.
    writing_.swap(gathered_);
    gathered_.clear();
    // A file deleted or renamed from outside is left for a new one before these lines.
    if (currentLogFileHandle_ && !currentFileIsStillInPlace()) rollLogFileNow();
    const int fd = currentLogFileHandle();
    if (fd < 0) {
        reportWriteFailure("no log file could be opened");
    } else if (!writeAll(fd, writing_.data(), writing_.size())) {
        const int error = errno;
        reportWriteFailure(pf::format("write to %@ failed: %s", currentLogFileInfo_->fileName(),
                                      std::strerror(error)));
    } else {
        currentLogFileSize_ += writing_.size();
    }
    writing_.clear();
}

void LGFileLogger::flush() { writeGatheredLines(); }

void LGFileLogger::willRemoveLogger() { rollLogFileNow(); }
