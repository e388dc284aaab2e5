#include "logging/LGFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "logging/LGBatchScope.h"
#include "logging/LGFileLoggerFailureReport.h"
#include "logging/LGLog.h"
#include "logging/LGLogFileManagerDefault.h"
#include "platform/Clock.h"
#include "platform/Format.h"

namespace {

// Write failures, process-wide: the first ten are told, then silence.
LGFileLoggerFailureReport writeFailures{
    "LGFileLogger.logMessage: Too many exceptions -- will not log any more of them."};

// A log file that could not be opened (no folder, no room) is tried again only this much
// later; records meanwhile are lost rather than each one retrying.
constexpr pf::Clock::Duration kReopenDelay = std::chrono::seconds(5);

// How long writes go on into the open file before one checks again that its path still names
// it (a system call per write costs more than writing a small batch), on the process clock. A
// flush makes the next write check; a roll always checks.
constexpr pf::Clock::Duration kPlaceCheckInterval = std::chrono::milliseconds(100);

// Writes everything, continuing after partial writes and interruptions. Returns the bytes
// written: fewer than `size` only when a write failed (errno tells why).
std::size_t writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

// Rolled files go to disk off the logger's queue: the roll hands the descriptor over, and this
// queue syncs and closes it, so a roll never waits for the disk while records queue up. At most
// kMaxPendingSyncs wait; beyond that a roll syncs its file itself.
constexpr int kMaxPendingSyncs = 4;
std::atomic<int> pendingSyncs{0};

void syncAndClose(pf::ScopedFd file) {
    if (pendingSyncs.fetch_add(1) >= kMaxPendingSyncs) {
        ::fsync(file.get());
        file.reset();
        pendingSyncs.fetch_sub(1);
        return;
    }
    // Leaked: a logger may roll while static objects are destroyed at exit.
    static auto* const queue = new std::shared_ptr<pf::DispatchQueue>(
        pf::DispatchQueue::createSerial("lg.logging.fileLogger.sync"));
    (*queue)->async([fd = file.release()] {
        ::fsync(fd);
        ::close(fd);
        pendingSyncs.fetch_sub(1);
    });
}

// Where the file's last line ends: just after its last line end, 0 when it has none; -1 when
// it cannot be read. Reads backwards a block at a time, so a torn line of any length is found.
off_t endOfLastLine(int fd, off_t size) {
    constexpr off_t kBlock = 64 * 1024;
    std::string block;
    for (off_t end = size; end > 0;) {
        const off_t from = end > kBlock ? end - kBlock : 0;
        block.resize(static_cast<std::size_t>(end - from));
        if (::pread(fd, block.data(), block.size(), from) != static_cast<ssize_t>(block.size())) {
            return -1;
        }
        if (const std::size_t lineEnd = block.rfind('\n'); lineEnd != std::string::npos) {
            return from + static_cast<off_t>(lineEnd) + 1;
        }
        end = from;
    }
    return 0;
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
    // After a roll, a new file. The newest is then the file this logger just archived (the
    // listing could only say to create one, which creating it lists again anyway), or,
    // when its file was deleted or replaced, one that is not this logger's: someone else's put
    // at the path, or another writer's, which two writers must not share.
    auto sorted = std::exchange(createNextFile_, false)
                      ? std::vector<std::shared_ptr<LGLogFileInfo>>{}
                      : logFileManager_->sortedLogFileInfos();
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
    const auto now = pf::Clock::current()->now();
    if (reopenAfter_ && now < *reopenAfter_) return -1;
    reopenAfter_.reset();
    auto info = currentLogFileInfo();
    // Appending: every write lands at the end, also after another writer.
    const int fd =
        info ? ::open(info->filePath().c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) {
        // The next attempt chooses the file afresh.
        currentLogFileInfo_ = nullptr;
        reopenAfter_ = now + kReopenDelay;
        return -1;
    }
    currentLogFileHandle_.reset(fd);
    placeCheckedAt_ = now;
    currentLogFileSize_ = cutTornLastLine();
    scheduleTimerToRollLogFileDueToAge();
    return fd;
}

std::uint64_t LGFileLogger::cutTornLastLine() {
    const int fd = currentLogFileHandle_.get();
    unterminatedRecordsMarked_ = false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    openDevice_ = info.st_dev;
    openInode_ = info.st_ino;
    if (info.st_size <= 0) return 0;
    const off_t size = info.st_size;
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1 || last == '\n') {
        return static_cast<std::uint64_t>(size);
    }
    // Its end may be a whole record that has no line end of its own.
    if (currentLogFileInfo_->hasExtendedAttributeWithName(kLGLogFileUnterminatedAttribute)) {
        unterminatedRecordsMarked_ = true;
        return static_cast<std::uint64_t>(size);
    }
    const off_t keep = endOfLastLine(fd, size);
    if (keep < 0 || ::ftruncate(fd, keep) != 0) return static_cast<std::uint64_t>(size);
    return static_cast<std::uint64_t>(keep);
}

bool LGFileLogger::currentFileIsStillInPlace() const {
    // A deleted or renamed file's path names nothing or another file.
    struct stat named {};
    if (::stat(currentLogFileInfo_->filePath().c_str(), &named) != 0) return false;
    return named.st_dev == openDevice_ && named.st_ino == openInode_;
}

bool LGFileLogger::placeCheckIsDue() {
    // Read once per write of gathered lines, not per record. A time before the last check
    // means another clock was installed meanwhile.
    const auto now = pf::Clock::current()->now();
    if (placeCheckedAt_ && now >= *placeCheckedAt_ &&
        now - *placeCheckedAt_ < kPlaceCheckInterval) {
        return false;
    }
    placeCheckedAt_ = now;
    return true;
}

void LGFileLogger::closeCurrentFile() {
    if (!currentLogFileHandle_) return;
    syncAndClose(std::move(currentLogFileHandle_));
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
    // Marked right after the check that its name is still its own, before the flush to disk,
    // which gives others time to delete or move it. A file deleted or replaced from outside
    // takes no mark.
    if (currentLogFileInfo_ && currentFileIsStillInPlace()) {
        currentLogFileInfo_->setIsArchived(true);
    }
    createNextFile_ = true;
    closeCurrentFile();
    if (currentLogFileInfo_) {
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
    writeFailures.report(pf::format("LGFileLogger.logMessage: %@", what));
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
    // A file deleted or renamed from outside is left for a new one, found by the first write
    // after a flush or within kPlaceCheckInterval.
    if (currentLogFileHandle_ && placeCheckIsDue() && !currentFileIsStillInPlace()) {
        rollLogFileNow();
    }
    const int fd = currentLogFileHandle();
    if (fd < 0) {
        reportWriteFailure("no log file could be opened");
        writing_.clear();
        return;
    }
    // Said on the file before such an end reaches it, so that no later open takes it for a
    // torn line.
    if (writing_.back() != '\n' && !unterminatedRecordsMarked_) {
        currentLogFileInfo_->addExtendedAttributeWithName(kLGLogFileUnterminatedAttribute);
        unterminatedRecordsMarked_ = true;
    }
    const std::size_t written = writeAll(fd, writing_.data(), writing_.size());
    if (written == writing_.size()) {
        currentLogFileSize_ += written;
    } else {
        const int error = errno;
        reportWriteFailure(pf::format("write to %@ failed: %s", currentLogFileInfo_->fileName(),
                                      std::strerror(error)));
        if (written > 0) takeBackPartialWrite(fd, written);
    }
    writing_.clear();
}

void LGFileLogger::takeBackPartialWrite(int fd, std::size_t written) {
    // The file goes back to where this write began, the end of its last whole record, so the
    // next record is not glued to a torn one.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= written &&
        ::ftruncate(fd, info.st_size - static_cast<off_t>(written)) == 0) {
        return;
    }
    // It cannot go back: later records go to a new file.
    rollLogFileNow();
}

void LGFileLogger::flush() {
    placeCheckedAt_.reset();
    writeGatheredLines();
}

void LGFileLogger::willRemoveLogger() { rollLogFileNow(); }
