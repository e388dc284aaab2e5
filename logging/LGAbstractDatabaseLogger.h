#pragma once

// Base of loggers that keep records in a database. It decides when to save and when to
// purge: records are buffered by the subclass (db_log), saved in batches once saveThreshold
// of them are waiting or saveInterval has passed since the first of them, and entries older
// than maxAge are deleted every deleteInterval. Storage is the subclass's, through four hooks
// that all run on the logger's own queue (no locking needed in them).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logging/LGAbstractLogger.h"
#include "logging/LGTimerSource.h"
#include "platform/Clock.h"

class LGAbstractDatabaseLogger : public LGAbstractLogger {
public:
    ~LGAbstractDatabaseLogger() override;

    // The settings. Readers go through the logging queue and the logger's queue (never call
    // them from either); setters take effect on the logger's queue after the records already
    // queued (at once when called there).
    std::uint64_t saveThreshold();  // 500; 0: no threshold
    void setSaveThreshold(std::uint64_t saveThreshold);
    double saveInterval();  // seconds, 60; 0 or less: no save timer
    void setSaveInterval(double saveInterval);
    double maxAge();  // seconds, 7 days; 0 or less: never delete
    void setMaxAge(double maxAge);
    double deleteInterval();  // seconds, 5 minutes; 0 or less: no deletion timer
    void setDeleteInterval(double deleteInterval);
    bool deleteOnEverySave();  // false
    void setDeleteOnEverySave(bool deleteOnEverySave);

    // Run a save or a deletion on the logger's queue: now when called there, else soon.
    void savePendingLogEntries();
    void deleteOldLogEntries();

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) final;
    void didAddLogger() final;
    void willRemoveLogger() final;
    void flush() final;

protected:
    explicit LGAbstractDatabaseLogger(std::string loggerName = "LGAbstractDatabaseLogger");

    // Buffers the record; true when it was taken.
    virtual bool db_log(const std::shared_ptr<const LGLogMessage>& /*logMessage*/) { return false; }
    // Writes the buffered records.
    virtual void db_save() {}
    // Writes them and deletes entries older than maxAge (deleteOnEverySave).
    virtual void db_saveAndDelete() {}
    // Deletes entries older than maxAge.
    virtual void db_delete() {}

private:
    using TimePoint = pf::Clock::TimePoint;

    void performSaveAndSuspendSaveTimer();
    void performDelete();
    void createSuspendedSaveTimer();
    void updateAndResumeSaveTimer();
    void destroySaveTimer();
    void createAndStartDeleteTimer();
    void updateDeleteTimer();
    void destroyDeleteTimer();
    // Runs the block on the logger's queue with this logger, if it still lives.
    void onLoggerQueue(std::function<void(LGAbstractDatabaseLogger&)> block);
    // Runs the step on the logger's queue: now when called there, else asynchronously.
    void runSoon(void (LGAbstractDatabaseLogger::*step)());
    static TimePoint now();

    // Logger queue only.
    std::uint64_t saveThreshold_ = 500;
    double saveInterval_ = 60.0;
    double maxAge_ = 604800.0;
    double deleteInterval_ = 300.0;
    bool deleteOnEverySave_ = false;
    std::uint64_t unsavedCount_ = 0;
    std::optional<TimePoint> unsavedTime_;  // when the first unsaved record came
    std::unique_ptr<LGTimerSource> saveTimer_;
    std::optional<TimePoint> lastDeleteTime_;
    std::unique_ptr<LGTimerSource> deleteTimer_;
};
