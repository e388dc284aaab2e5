/*
 * Runs the save and purge policy of database loggers on each logger's own queue. Setters post
 * their changes there, and getters read through readOnLoggerQueue. logMessage counts the records
 * the subclass accepts. It saves when the count reaches the threshold, and arms the save timer
 * from the time of the first unsaved record otherwise. Two LGTimerSource timers on the logger
 * queue drive saving and deletion; each holds only a weak pointer, so a timer that fires after the
 * logger is gone does nothing. didAddLogger creates the timers, willRemoveLogger saves and
 * destroys them, and the destructor cancels any still left.
 */
#include "logging/LGAbstractDatabaseLogger.h"

#include <chrono>
#include <utility>

namespace {

pf::Clock::Duration seconds(double value) {
    // duration_cast truncates toward zero in the clock's unit; 1.5 becomes one and a half seconds.
    return std::chrono::duration_cast<pf::Clock::Duration>(std::chrono::duration<double>(value));
}

}  // namespace

LGAbstractDatabaseLogger::LGAbstractDatabaseLogger(std::string loggerName)
    : LGAbstractLogger(std::move(loggerName)) {}

LGAbstractDatabaseLogger::~LGAbstractDatabaseLogger() {
    destroySaveTimer();
    destroyDeleteTimer();
}

LGAbstractDatabaseLogger::TimePoint LGAbstractDatabaseLogger::now() {
    return pf::Clock::current()->now();
}

void LGAbstractDatabaseLogger::onLoggerQueue(std::function<void(LGAbstractDatabaseLogger&)> block) {
    changeOnLoggerQueue(
        [block = std::move(block)](LGAbstractLogger& self) {
            // self is this object, so the downcast holds; true makes the block run at once when
            // already on the logger queue.
            block(static_cast<LGAbstractDatabaseLogger&>(self));
        },
        true);
}

// Settings -------------------------------------------------------------------------------

std::uint64_t LGAbstractDatabaseLogger::saveThreshold() {
    std::uint64_t value = 0;
    // Captured by reference: readOnLoggerQueue returns only after the block ran.
    readOnLoggerQueue([&] { value = saveThreshold_; });
    return value;
}

void LGAbstractDatabaseLogger::setSaveThreshold(std::uint64_t saveThreshold) {
    onLoggerQueue([saveThreshold](LGAbstractDatabaseLogger& self) {
        if (self.saveThreshold_ == saveThreshold) return;
        self.saveThreshold_ = saveThreshold;
        // Lowering the threshold to or below the waiting count saves at once, e.g. 2 unsaved and a
        // new threshold of 2; a threshold of 0 never triggers this.
        if (saveThreshold != 0 && self.unsavedCount_ >= saveThreshold) {
            self.performSaveAndSuspendSaveTimer();
        }
    });
}

double LGAbstractDatabaseLogger::saveInterval() {
    double value = 0;
    readOnLoggerQueue([&] { value = saveInterval_; });
    return value;
}

void LGAbstractDatabaseLogger::setSaveInterval(double saveInterval) {
    onLoggerQueue([saveInterval](LGAbstractDatabaseLogger& self) {
        if (self.saveInterval_ == saveInterval) return;
        self.saveInterval_ = saveInterval;
        if (saveInterval > 0) {
            if (!self.saveTimer_) self.createSuspendedSaveTimer();
            // Returns early when nothing is unsaved, so the new timer stays suspended until a
            // record arrives.
            self.updateAndResumeSaveTimer();
        } else {
            self.destroySaveTimer();
        }
    });
}

double LGAbstractDatabaseLogger::maxAge() {
    double value = 0;
    readOnLoggerQueue([&] { value = maxAge_; });
    return value;
}

void LGAbstractDatabaseLogger::setMaxAge(double maxAge) {
    onLoggerQueue([maxAge](LGAbstractDatabaseLogger& self) {
        const double oldAge = self.maxAge_;
        if (oldAge == maxAge) return;
        self.maxAge_ = maxAge;
        // Turned off: stop deleting; lowered, e.g. 7 days to 1 day, or turned on: delete now and
        // reschedule; raised: nothing until the next pass.
        if (oldAge > 0 && maxAge <= 0) {
            self.destroyDeleteTimer();
        } else if ((oldAge > 0 && maxAge < oldAge) || (oldAge <= 0 && maxAge > 0)) {
            self.performDelete();
            if (self.deleteTimer_) {
                self.updateDeleteTimer();
            } else {
                // Itself does nothing while deleteInterval is 0 or less.
                self.createAndStartDeleteTimer();
            }
        }
    });
}

double LGAbstractDatabaseLogger::deleteInterval() {
    double value = 0;
    readOnLoggerQueue([&] { value = deleteInterval_; });
    return value;
}

void LGAbstractDatabaseLogger::setDeleteInterval(double deleteInterval) {
    onLoggerQueue([deleteInterval](LGAbstractDatabaseLogger& self) {
        if (self.deleteInterval_ == deleteInterval) return;
        self.deleteInterval_ = deleteInterval;
        if (deleteInterval > 0) {
            if (self.deleteTimer_) {
                self.updateDeleteTimer();
            } else {
                self.createAndStartDeleteTimer();
            }
        } else {
            self.destroyDeleteTimer();
        }
    });
}

bool LGAbstractDatabaseLogger::deleteOnEverySave() {
    bool value = false;
    readOnLoggerQueue([&] { value = deleteOnEverySave_; });
    return value;
}

void LGAbstractDatabaseLogger::setDeleteOnEverySave(bool deleteOnEverySave) {
    onLoggerQueue([deleteOnEverySave](LGAbstractDatabaseLogger& self) {
        // No timer depends on it; it takes effect at the next save.
        self.deleteOnEverySave_ = deleteOnEverySave;
    });
}

// Saving and deleting ------------------------------------------------------------------------

void LGAbstractDatabaseLogger::savePendingLogEntries() {
    runSoon(&LGAbstractDatabaseLogger::performSaveAndSuspendSaveTimer);
}

void LGAbstractDatabaseLogger::deleteOldLogEntries() {
    runSoon(&LGAbstractDatabaseLogger::performDelete);
}

void LGAbstractDatabaseLogger::runSoon(void (LGAbstractDatabaseLogger::*step)()) {
    if (isOnInternalLoggerQueue()) {
        (this->*step)();
        return;
    }
    // The weak pointer makes the queued step a no-op if the logger was released meanwhile.
    loggerQueue()->async([weak = weak_from_this(), step] {
        if (auto self = weak.lock()) (static_cast<LGAbstractDatabaseLogger&>(*self).*step)();
    });
}

void LGAbstractDatabaseLogger::performSaveAndSuspendSaveTimer() {
    if (unsavedCount_ > 0) {
        if (deleteOnEverySave_) {
            db_saveAndDelete();
        } else {
            db_save();
        }
    }
    // Reset even when the count was already zero, so a flush of an empty logger writes nothing yet
    // still suspends the timer.
    unsavedCount_ = 0;
    unsavedTime_.reset();
    // The timer sleeps until the next first unsaved record resumes it.
    if (saveTimer_ && !saveTimer_->isSuspended()) saveTimer_->suspend();
}

void LGAbstractDatabaseLogger::performDelete() {
    if (maxAge_ > 0) {
        db_delete();
        // lastDeleteTime_ changes only on a real deletion; updateDeleteTimer counts from it.
        lastDeleteTime_ = now();
    }
}

// Timers --------------------------------------------------------------------------------------

void LGAbstractDatabaseLogger::createSuspendedSaveTimer() {
    if (saveTimer_ || saveInterval_ <= 0) return;
    saveTimer_ = std::make_unique<LGTimerSource>(loggerQueue(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            static_cast<LGAbstractDatabaseLogger&>(*self).performSaveAndSuspendSaveTimer();
        }
    });
}

void LGAbstractDatabaseLogger::updateAndResumeSaveTimer() {
    if (!saveTimer_ || saveInterval_ <= 0 || !unsavedTime_) return;
    const auto interval = seconds(saveInterval_);
    // First fire is an interval after the first unsaved record: record at 0 s and interval 60 give
    // a save at 60 s, even if more records came at 30 s.
    saveTimer_->setTimer(*unsavedTime_ + interval, interval);
    if (saveTimer_->isSuspended()) saveTimer_->resume();
}

void LGAbstractDatabaseLogger::destroySaveTimer() {
    // The member is cleared before cancel runs.
    if (saveTimer_) std::exchange(saveTimer_, nullptr)->cancel();
}

void LGAbstractDatabaseLogger::createAndStartDeleteTimer() {
    if (deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
    deleteTimer_ = std::make_unique<LGTimerSource>(loggerQueue(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) static_cast<LGAbstractDatabaseLogger&>(*self).performDelete();
    });
    updateDeleteTimer();
    deleteTimer_->resume();
}

void LGAbstractDatabaseLogger::updateDeleteTimer() {
    if (!deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
    const auto interval = seconds(deleteInterval_);
    // Counts from the last deletion, else from now: a deletion 900 s ago with a new interval of
    // 100 s gives a due time already past, so the timer fires at once.
    deleteTimer_->setTimer((lastDeleteTime_ ? *lastDeleteTime_ : now()) + interval, interval);
}

void LGAbstractDatabaseLogger::destroyDeleteTimer() {
    if (deleteTimer_) std::exchange(deleteTimer_, nullptr)->cancel();
}

// Logger ------------------------------------------------------------------------------------

void LGAbstractDatabaseLogger::logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) {
    // Refused records are never counted, so they never trigger a save.
    if (!db_log(logMessage)) return;
    ++unsavedCount_;
    if (saveThreshold_ != 0 && unsavedCount_ >= saveThreshold_) {
        performSaveAndSuspendSaveTimer();
    } else if (unsavedCount_ == 1) {
        unsavedTime_ = now();
        updateAndResumeSaveTimer();
    }
}

void LGAbstractDatabaseLogger::didAddLogger() {
    createSuspendedSaveTimer();
    createAndStartDeleteTimer();
}

void LGAbstractDatabaseLogger::willRemoveLogger() {
    // Writes what is pending before the timers go, so removal loses no buffered records.
    performSaveAndSuspendSaveTimer();
    destroySaveTimer();
    destroyDeleteTimer();
}

void LGAbstractDatabaseLogger::flush() { performSaveAndSuspendSaveTimer(); }
