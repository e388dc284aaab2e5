#include "logging/LGAbstractDatabaseLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/LGLog.h"
#include "platform/Clock.h"

namespace {

using namespace std::chrono_literals;

// Keeps what the hooks were asked to do, in order: "save 3" (records in the save),
// "saveAndDelete 2", "delete".
class RecordingDatabaseLogger final : public LGAbstractDatabaseLogger {
public:
    RecordingDatabaseLogger() : LGAbstractDatabaseLogger("test.database") {}

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    bool takesRecords = true;  // set before records flow

protected:
    bool db_log(const std::shared_ptr<const LGLogMessage>&) override {
        if (takesRecords) ++buffered_;
        return takesRecords;
    }
    void db_save() override { note("save " + std::to_string(std::exchange(buffered_, 0))); }
    void db_saveAndDelete() override {
        note("saveAndDelete " + std::to_string(std::exchange(buffered_, 0)));
    }
    void db_delete() override { note("delete"); }

private:
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    int buffered_ = 0;  // logger queue only
    std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
};

using Events = std::vector<std::string>;

class LGAbstractDatabaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger = std::make_shared<RecordingDatabaseLogger>();
        LGLog::addLogger(logger);
        LGLog::flushLog();  // the flush of an empty logger saves nothing
    }
    void TearDown() override {
        LGLog::removeAllLoggers();
        LGLog::flushLog();
    }
    void log(int count) {
        for (int i = 0; i < count; ++i) {
            LGLog::log(false, kLGLogLevelAll, kLGLogFlagInfo, 0, __FILE__, __func__, __LINE__, {},
                       "record %d", i);
        }
    }
    // Waits until the changes queued so far ran on the logger's queue.
    void settle() { (void)logger->saveThreshold(); }

    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    std::shared_ptr<RecordingDatabaseLogger> logger;
};

TEST_F(LGAbstractDatabaseLoggerTest, SavesAtTheThresholdOrAfterTheInterval) {
    log(499);
    EXPECT_EQ(logger->events(), Events{});
    log(1);
    EXPECT_EQ(logger->events(), Events{"save 500"});

    log(1);
    clock->advance(59s);
    EXPECT_EQ(logger->events(), Events{});
    clock->advance(1s);
    EXPECT_EQ(logger->events(), Events{"save 1"});
    clock->advance(120s);  // the timer sleeps while nothing waits
    EXPECT_EQ(logger->events(), Events{});

    // The interval counts from the first unsaved record.
    log(1);
    clock->advance(30s);
    log(1);
    clock->advance(30s);
    EXPECT_EQ(logger->events(), Events{"save 2"});
}

TEST_F(LGAbstractDatabaseLoggerTest, ThresholdZeroAndIntervalZero) {
    logger->setMaxAge(0);  // no deletion passes in between
    logger->setSaveThreshold(0);
    log(600);
    EXPECT_EQ(logger->events(), Events{});
    clock->advance(60s);
    EXPECT_EQ(logger->events(), Events{"save 600"});

    logger->setSaveInterval(0);  // no timer: records wait for the threshold, a flush or removal
    settle();
    log(3);
    clock->advance(300s);
    EXPECT_EQ(logger->events(), Events{});
    LGLog::flushLog();
    EXPECT_EQ(logger->events(), Events{"save 3"});

    log(2);
    logger->setSaveThreshold(2);  // at or below the unsaved count: saves at once
    settle();
    EXPECT_EQ(logger->events(), Events{"save 2"});

    logger->setDeleteOnEverySave(true);
    log(1);
    LGLog::removeLogger(logger);
    LGLog::flushLog();
    settle();
    EXPECT_EQ(logger->events(), Events{"saveAndDelete 1"});
    clock->advance(600s);  // removed: no timers left
    EXPECT_EQ(logger->events(), Events{});
}

TEST_F(LGAbstractDatabaseLoggerTest, RecordsTheSubclassRefusesNeverSave) {
    logger->takesRecords = false;
    log(600);
    clock->advance(60s);
    LGLog::flushLog();
    EXPECT_EQ(logger->events(), Events{});
}

TEST_F(LGAbstractDatabaseLoggerTest, MaxAgeAndDeleteInterval) {
    clock->advance(299s);
    EXPECT_EQ(logger->events(), Events{});
    clock->advance(1s);
    EXPECT_EQ(logger->events(), Events{"delete"});

    logger->setMaxAge(86400);  // lowered: deletes at once, the next pass an interval later
    settle();
    EXPECT_EQ(logger->events(), Events{"delete"});
    logger->setMaxAge(2 * 86400);  // raised: nothing until the next pass
    settle();
    clock->advance(299s);
    EXPECT_EQ(logger->events(), Events{});
    clock->advance(1s);
    EXPECT_EQ(logger->events(), Events{"delete"});

    logger->setMaxAge(0);  // stops the deletion timer
    settle();
    clock->advance(900s);
    EXPECT_EQ(logger->events(), Events{});
    logger->setMaxAge(3600);  // from none to some: deletes and starts the timer again
    settle();
    EXPECT_EQ(logger->events(), Events{"delete"});
    clock->advance(300s);
    EXPECT_EQ(logger->events(), Events{"delete"});

    logger->setDeleteInterval(0);
    settle();
    clock->advance(900s);
    EXPECT_EQ(logger->events(), Events{});
    logger->setDeleteInterval(100);  // counts from the last deletion, 900 s ago: due at once
    settle();
    clock->advance(0s);
    EXPECT_EQ(logger->events(), Events{"delete"});
    clock->advance(100s);
    EXPECT_EQ(logger->events(), Events{"delete"});
    logger->deleteOldLogEntries();
    settle();
    EXPECT_EQ(logger->events(), Events{"delete"});
    EXPECT_EQ(logger->maxAge(), 3600);
    EXPECT_EQ(logger->deleteInterval(), 100);
}

TEST_F(LGAbstractDatabaseLoggerTest, DroppedLoggerLeavesNoTimerBehind) {
    log(1);
    LGLog::removeAllLoggers();
    LGLog::flushLog();
    settle();
    EXPECT_EQ(logger->events(), Events{"save 1"});
    std::weak_ptr<RecordingDatabaseLogger> weak = logger;
    logger.reset();
    EXPECT_TRUE(weak.expired());
    clock->advance(3600s);
}

}  // namespace
