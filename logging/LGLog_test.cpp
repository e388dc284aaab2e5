/*
 * Tests of the LGLog hub built on loggers that record what they receive. Each test adds loggers
 * and logs through LGLog::log from one or more threads. It then calls LGLog::flushLog to wait for
 * the queued work and reads what the loggers kept. RecordingLogger keeps records, flush counts and
 * add/remove events under its own mutex so the test thread can read them after a flush; loggers
 * without a mutex are read through a sync on their own queue. TearDown removes every logger and
 * flushes, so no test sees another test's loggers.
 */
#include "logging/LGLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/LGAbstractLogger.h"

namespace {

// Keeps every record it is handed; `onMessage` runs on the logger's queue before it keeps one.
class RecordingLogger : public LGAbstractLogger {
public:
    // The name is passed to LGAbstractLogger; LoggersOwnQueueAndQueueChecks expects it to become
    // the label of the logger's own queue.
    explicit RecordingLogger(std::string name = "test.recording")
        : LGAbstractLogger(std::move(name)) {}

    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        // Sets a sticky flag instead of failing here, so any call made off the logger's own queue
        // shows up later through calledOffItsQueue.
        if (!isOnInternalLoggerQueue()) offQueue_ = true;
        // The hook runs before the record is stored. A slow or blocking hook therefore holds this
        // logger's queue, which several tests use to make one logger lag behind the others.
        if (onMessage) onMessage(*logMessage);
        // The mutex is needed because the test thread reads these vectors while the logger's queue
        // may still be appending to them.
        std::lock_guard lock(mutex_);
        records_.push_back(logMessage);
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        // Stores how many records were already written when flush ran, so a test can check that
        // flush came after every queued record: 800 records, then flushLog, gives {800}.
        recordsAtFlush_.push_back(records_.size());
    }
    void didAddLogger() override {
        std::lock_guard lock(mutex_);
        // Tagging each event with the record count shows where the callback fell among the
        // records: add@0 means before any record, remove@2 means after two.
        events_.push_back("add@" + std::to_string(records_.size()));
    }
    void willRemoveLogger() override {
        std::lock_guard lock(mutex_);
        events_.push_back("remove@" + std::to_string(records_.size()));
    }

    // Returns a copy taken under the lock, so callers can iterate it without holding the mutex.
    std::vector<std::shared_ptr<const LGLogMessage>> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& record : records()) result.push_back(record->logMsg());
        return result;
    }
    std::vector<std::size_t> recordsAtFlush() const {
        std::lock_guard lock(mutex_);
        return recordsAtFlush_;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // offQueue_ is atomic because it is set on the logger's queue and read on the test thread.
    bool calledOffItsQueue() const { return offQueue_; }

    // The hook is read on the logger's queue without the mutex, so it must not change once records
    // can arrive.
    std::function<void(const LGLogMessage&)> onMessage;  // set before adding the logger

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const LGLogMessage>> records_;  // guarded by mutex_
    std::vector<std::size_t> recordsAtFlush_;                   // guarded by mutex_
    std::vector<std::string> events_;                           // guarded by mutex_
    std::atomic<bool> offQueue_{false};
};

// Logs at kLGLogLevelAll with context 0, passing the text as the "%@" argument so it is never read
// as a format string. Passing asynchronous as false makes the call wait for the loggers.
void logText(bool asynchronous, std::int32_t flag, const std::string& text) {
    LGLog::log(asynchronous, kLGLogLevelAll, flag, 0, __FILE__, __func__, __LINE__, {}, "%@", text);
}

// Builds decimal strings from `from` up to from + count - 1; numbered(3, 5) gives {"5", "6", "7"}.
// The result matches the output of logText loops over std::to_string(i).
std::vector<std::string> numbered(int count, int from = 0) {
    std::vector<std::string> texts;
    for (int i = from; i < from + count; ++i) texts.push_back(std::to_string(i));
    return texts;
}

class LGLogTest : public ::testing::Test {
protected:
    // Removing all loggers and then flushing lets queued removals and willRemoveLogger calls
    // finish before the next test starts; the assertion fails the test if any logger is left.
    void TearDown() override {
        LGLog::removeAllLoggers();
        LGLog::flushLog();
        ASSERT_TRUE(LGLog::allLoggers().empty());
    }
};

TEST_F(LGLogTest, RecordsReachEveryLoggerInOrderWithTheirFields) {
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    LGLog::addLogger(first);
    LGLog::addLogger(second);

    const char* file = "/src/sdk/KXThing.cpp";
    std::string function = "doThing";
    LGLog::log(true, 7, kLGLogFlagWarning, 3, file, function.c_str(), 42, pf::Value("tag"),
               "%d lights on %@", 3, std::string("bridge"));
    function = "overwritten";  // the record must not read the caller's buffer later
    // Adds 500 more records, so order is checked across many queued records and not only the
    // first.
    for (int i = 0; i < 500; ++i) logText(true, kLGLogFlagInfo, std::to_string(i));
    LGLog::flushLog();

    std::vector<std::string> expected = {"3 lights on bridge"};
    for (const auto& text : numbered(500)) expected.push_back(text);
    EXPECT_EQ(first->texts(), expected);
    EXPECT_EQ(second->texts(), expected);

    const auto record = first->records().front();
    // The two shared_ptrs are equal: the hub hands both loggers the same record object rather than
    // one each.
    EXPECT_EQ(record, second->records().front());
    EXPECT_EQ(record->logLevel(), 7);
    EXPECT_EQ(record->logFlag(), kLGLogFlagWarning);
    EXPECT_EQ(record->logContext(), 3);
    EXPECT_STREQ(record->file(), file);
    // The record must still say "doThing" even though the caller's string now reads "overwritten".
    EXPECT_STREQ(record->function(), "doThing");
    EXPECT_EQ(record->lineNumber(), 42);
    EXPECT_EQ(record->tag(), pf::Value("tag"));
    // Records built by log carry options 0.
    EXPECT_EQ(record->options(), 0);
    EXPECT_EQ(first->records()[1]->logFlag(), kLGLogFlagInfo);
    // Every call reached each logger on its own queue.
    EXPECT_FALSE(first->calledOffItsQueue());
    EXPECT_FALSE(second->calledOffItsQueue());
}

TEST_F(LGLogTest, LoggerLevelsFilterRecordsByFlag) {
    auto errorsOnly = std::make_shared<RecordingLogger>();
    auto infoOnly = std::make_shared<RecordingLogger>();
    auto everything = std::make_shared<RecordingLogger>();
    // A logger added with a level gets a record only when the record's flag shares a bit with that
    // level. The logger added without a level gets every record that has any flag.
    LGLog::addLogger(errorsOnly, kLGLogFlagError);
    LGLog::addLogger(infoOnly, kLGLogFlagInfo);
    LGLog::addLogger(everything);

    struct Case {
        std::int32_t flag;
        std::string text;
    };
    // A record with flag 0 reaches no logger, not even the one added without a level. The combined
    // flag reaches both single-flag loggers.
    const Case cases[] = {{kLGLogFlagError, "error"},
                          {kLGLogFlagWarning, "warning"},
                          {kLGLogFlagInfo, "info"},
                          {0, "no flag"},
                          {kLGLogFlagError | kLGLogFlagInfo, "error+info"}};
    for (const auto& c : cases) logText(true, c.flag, c.text);
    LGLog::flushLog();

    EXPECT_EQ(errorsOnly->texts(), (std::vector<std::string>{"error", "error+info"}));
    EXPECT_EQ(infoOnly->texts(), (std::vector<std::string>{"info", "error+info"}));
    EXPECT_EQ(everything->texts(),
              (std::vector<std::string>{"error", "warning", "info", "error+info"}));
}

TEST_F(LGLogTest, LoggerAddedTwiceGetsRecordsTwiceUntilOneNodeIsRemoved) {
    auto logger = std::make_shared<RecordingLogger>();
    auto neverAdded = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // The same logger is added a second time, as a separate node with its own level. Record "a"
    // matches both nodes, so it arrives twice.
    LGLog::addLogger(logger, kLGLogFlagError);
    logText(true, kLGLogFlagError, "a");
    LGLog::removeLogger(logger);  // the first node (all flags)
    // Removing a logger that was never added changes nothing and calls none of its callbacks, as
    // the empty events check shows.
    LGLog::removeLogger(neverAdded);
    // Only the error-level node remains: "b" gets through once, and the info record "c" is
    // filtered out.
    logText(true, kLGLogFlagError, "b");
    logText(true, kLGLogFlagInfo, "c");
    LGLog::flushLog();

    EXPECT_EQ(logger->texts(), (std::vector<std::string>{"a", "a", "b"}));
    // allLoggers lists the logger once, for the single node still present.
    EXPECT_EQ(LGLog::allLoggers(), (std::vector<std::shared_ptr<LGLogger>>{logger}));
    EXPECT_TRUE(neverAdded->events().empty());
}

TEST_F(LGLogTest, AddAndRemoveCallbacksBracketTheLoggersRecords) {
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    logText(true, kLGLogFlagInfo, "one");
    logText(true, kLGLogFlagInfo, "two");
    // The removal is queued after the two records, so willRemoveLogger sees a count of 2 and
    // "three" never reaches this logger.
    LGLog::removeLogger(logger);
    logText(true, kLGLogFlagInfo, "three");
    LGLog::flushLog();
    // willRemoveLogger was queued on the logger's queue before flushLog's flush.
    logger->loggerQueue()->sync([] {});

    // add@0 shows that didAddLogger ran before any record; remove@2 shows that willRemoveLogger
    // ran after both records.
    EXPECT_EQ(logger->events(), (std::vector<std::string>{"add@0", "remove@2"}));
    EXPECT_EQ(logger->texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LGLogTest, FlushReturnsAfterEveryLoggerWroteAndFlushedWhatWasQueued) {
    auto fast = std::make_shared<RecordingLogger>();
    auto slow = std::make_shared<RecordingLogger>();
    // The slow logger yields 50 times per record, so it is far behind the fast one when flushLog
    // is called.
    slow->onMessage = [](const LGLogMessage&) {
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
    };
    LGLog::addLogger(fast);
    LGLog::addLogger(slow);
    for (int i = 0; i < 800; ++i) logText(true, kLGLogFlagInfo, std::to_string(i));
    // flushLog must wait for both queues. Each logger has all 800 texts, and its single flush saw
    // all 800 records, so flush ran exactly once and after the last record.
    LGLog::flushLog();

    EXPECT_EQ(slow->texts(), numbered(800));
    EXPECT_EQ(fast->texts(), numbered(800));
    EXPECT_EQ(slow->recordsAtFlush(), std::vector<std::size_t>{800});
    EXPECT_EQ(fast->recordsAtFlush(), std::vector<std::size_t>{800});
}

TEST_F(LGLogTest, WillTerminateNotificationFlushesEveryLogger) {
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    for (int i = 0; i < 300; ++i) logText(true, kLGLogFlagInfo, std::to_string(i));
    // Posting the terminate notification flushes by itself: with no flushLog call, the logger's
    // one flush has already seen all 300 records when post returns.
    pf::NotificationCenter::defaultCenter().post(
        std::string(kLGApplicationWillTerminateNotification));
    EXPECT_EQ(logger->recordsAtFlush(), std::vector<std::size_t>{300});
}

TEST_F(LGLogTest, SynchronousLogReturnsAfterEveryMatchingLoggerWrote) {
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    // The first logger is the slower one, so a synchronous call that returned after the faster
    // logger alone would fail the count check.
    first->onMessage = [](const LGLogMessage&) {
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
    };
    LGLog::addLogger(first);
    LGLog::addLogger(second);
    for (int i = 0; i < 200; ++i) {
        // The call is synchronous, so both loggers must hold i + 1 records right after it returns:
        // the call waits for every matching logger.
        logText(false, kLGLogFlagError, std::to_string(i));
        ASSERT_EQ(first->records().size(), static_cast<std::size_t>(i + 1));
        ASSERT_EQ(second->records().size(), static_cast<std::size_t>(i + 1));
    }
}

// Synchronous calls meet asynchronous records of other threads: some find nobody handing
// records out and do it themselves, others wait for the thread that does.
TEST_F(LGLogTest, SynchronousAndAsynchronousRecordsFromSeveralThreadsKeepTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 3000;
    // The producer is the context and its sequence number the line.
    std::vector<std::atomic<int>> received(kThreads);
    // Counts records that arrived with a line other than the next one expected for their producer.
    std::atomic<int> outOfOrder{0};
    // Calls the given function for each record and keeps nothing. The function runs on the
    // logger's serial queue, one record at a time.
    class CountingLogger : public LGAbstractLogger {
    public:
        explicit CountingLogger(std::function<void(const LGLogMessage&)> onMessage)
            : onMessage_(std::move(onMessage)) {}
        void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
            onMessage_(*logMessage);
        }

    private:
        std::function<void(const LGLogMessage&)> onMessage_;
    };
    LGLog::addLogger(std::make_shared<CountingLogger>([&](const LGLogMessage& record) {
        // The context is the producer index, 0 to 3, so it picks that producer's counter.
        auto& count = received[static_cast<std::size_t>(record.logContext())];
        if (record.lineNumber() != count.load()) outOfOrder.fetch_add(1);
        count.store(record.lineNumber() + 1);
    }));
    std::atomic<int> syncReturnedEarly{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                // Thread t logs every (t + 2)th record synchronously: thread 0 every second record
                // and thread 3 every fifth. Each thread therefore mixes both kinds.
                const bool synchronous = i % (t + 2) == 0;
                LGLog::log(!synchronous, kLGLogLevelAll, kLGLogFlagInfo, t, __FILE__, __func__, i,
                           {}, "record %d", i);
                // When a synchronous call returns, the logger must already have this record, so
                // this producer's count must be i + 1.
                if (synchronous && received[static_cast<std::size_t>(t)].load() != i + 1) {
                    syncReturnedEarly.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The flush makes every asynchronous record arrive before the counts are checked.
    LGLog::flushLog();

    EXPECT_EQ(syncReturnedEarly.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    for (const auto& count : received) EXPECT_EQ(count.load(), kRecords);
}

TEST_F(LGLogTest, RemovingALoggerWhileRecordsAreInFlightLosesNoneForTheOthers) {
    auto kept = std::make_shared<RecordingLogger>();
    auto removed = std::make_shared<RecordingLogger>();
    // The yield slows the kept logger, so records are still in flight when the removal happens.
    kept->onMessage = [](const LGLogMessage&) { std::this_thread::yield(); };
    LGLog::addLogger(kept);
    LGLog::addLogger(removed);
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) {
            logText(true, kLGLogFlagInfo, std::to_string(i));
            // The removal is made on the producer thread, between records 999 and 1000, so it is
            // queued in order with them.
            if (i == 999) LGLog::removeLogger(removed);
        }
    });
    producer.join();
    LGLog::flushLog();

    EXPECT_EQ(kept->texts(), numbered(2000));
    // The removal was queued right after record 999: the removed logger got exactly those.
    EXPECT_EQ(removed->texts(), numbered(1000));
}

TEST_F(LGLogTest, SemaphoreBoundsRecordsInFlightAndLosesNone) {
    // The test expects the hub to let at most this many records be in flight. Holding the first
    // record should therefore stop the producer exactly here.
    constexpr int kUnits = 8192;
    // Three times the bound, so the bound is passed many times over and freed units must be taken
    // again.
    constexpr int kRecords = 3 * kUnits;
    std::mutex mutex;
    std::condition_variable changed;
    int submitted = 0;  // guarded by mutex: log calls that returned
    int processed = 0;  // logger queue only
    // Stays -1 if the first record never reached the logger.
    int submittedWhenReleased = -1;
    int worstExcess = 0;

    auto slow = std::make_shared<RecordingLogger>();
    slow->onMessage = [&](const LGLogMessage&) {
        std::unique_lock lock(mutex);
        if (processed == 0) {
            // Hold the first record until the producer can go no further.
            changed.wait(lock, [&] { return submitted >= kUnits; });
            // Must equal kUnits. The wait returns once submitted reaches kUnits, and a higher
            // value would mean the hub let more records in than there are units.
            submittedWhenReleased = submitted;
        }
        // Records that entered minus fan-outs finished can never exceed the units.
        worstExcess = std::max(worstExcess, submitted - processed - kUnits);
        ++processed;
    };
    LGLog::addLogger(slow);

    std::thread producer([&] {
        for (int i = 0; i < kRecords; ++i) {
            logText(true, kLGLogFlagInfo, std::to_string(i));
            {
                std::lock_guard lock(mutex);
                // Counted only after logText returns, so submitted counts calls that got past the
                // bound.
                ++submitted;
            }
            // Wakes the held first record so it checks the count again.
            changed.notify_all();
        }
    });
    producer.join();
    LGLog::flushLog();

    EXPECT_EQ(submittedWhenReleased, kUnits);
    EXPECT_LE(worstExcess, 0);
    EXPECT_EQ(slow->texts(), numbered(kRecords));
}

// Keeps the records whose line is a multiple of ten; lets the others go.
class KeepingLogger : public LGAbstractLogger {
public:
    KeepingLogger() : LGAbstractLogger("test.keeping") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        // Holding every tenth record keeps it alive after the hub is done with it, so the test can
        // see whether a held record is ever refilled for a later one.
        if (logMessage->lineNumber() % 10 == 0) kept.push_back(logMessage);
    }
    std::vector<std::shared_ptr<const LGLogMessage>> kept;  // logger queue only
};

TEST_F(LGLogTest, SpentRecordsAreRefilledWholeAndKeptOnesAreNeverReused) {
    // Far more records than the hub keeps in flight, so spent ones come back refilled. Two
    // producers whose records differ in every optional field: one on a plain thread with file,
    // function and no tag, one on a serial queue (so with its label) with neither text and a tag.
    constexpr int kRecords = 40000;
    auto logger = std::make_shared<KeepingLogger>();
    LGLog::addLogger(logger);
    std::thread plain([] {
        for (int i = 0; i < kRecords; ++i) {
            LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 0, "plain.cpp", "plainLoop", i, {},
                       "plain %d", i);
        }
    });
    // The queue's label is expected to appear as the queueLabel of every record logged from it.
    auto queue = pf::DispatchQueue::createSerial("test.pool.queue");
    // sync runs the loop on the queue while the plain thread logs at the same time.
    queue->sync([] {
        for (int i = 0; i < kRecords; ++i) {
            // Uses null file and function, context 1 to mark these records, and the line number as
            // the tag.
            LGLog::log(true, kLGLogLevelAll, kLGLogFlagWarning, 1, nullptr, nullptr, i,
                       pf::Value(i), "queued %d", i);
        }
    });
    plain.join();
    LGLog::flushLog();

    std::vector<std::shared_ptr<const LGLogMessage>> kept;
    // kept is written on the logger's queue, so it is copied there, after the flush.
    logger->loggerQueue()->sync([&] { kept = logger->kept; });
    ASSERT_EQ(kept.size(), 2u * kRecords / 10);
    int mismatches = 0;
    for (const auto& record : kept) {
        const int line = record->lineNumber();
        const bool queued = record->logContext() == 1;
        // A record is whole only when every field matches its producer and line. A held record
        // that was refilled, or a reused one still carrying the other producer's fields, fails
        // here.
        const bool whole =
            queued ? record->logMsg() == "queued " + std::to_string(line) &&
                         record->logFlag() == kLGLogFlagWarning && record->file() == nullptr &&
                         record->function() == nullptr && record->tag() == pf::Value(line) &&
                         record->queueLabel() != nullptr &&
                         std::string_view(record->queueLabel()) == "test.pool.queue"
                   : record->logMsg() == "plain " + std::to_string(line) &&
                         record->logFlag() == kLGLogFlagInfo &&
                         std::string_view(record->file()) == "plain.cpp" &&
                         std::string_view(record->function()) == "plainLoop" &&
                         record->tag().isNull() && record->queueLabel() == nullptr;
        if (!whole) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(LGLogTest, RecordsLoggedWhileAThreadEndsArriveWhole) {
    // The thread's pool stock goes back as its thread_local objects are destroyed; an object
    // made before the stock, so destroyed after it, still logs.
    class TextLogger : public LGAbstractLogger {
    public:
        TextLogger() : LGAbstractLogger("test.texts") {}
        void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
            texts.push_back(logMessage->logMsg());
        }
        std::vector<std::string> texts;  // logger queue only
    };
    // Logs 100 more records from its destructor, which runs while the thread ends.
    struct LogsWhenDestroyed {
        ~LogsWhenDestroyed() {
            for (int i = 0; i < 100; ++i)
                logText(true, kLGLogFlagInfo, "late " + std::to_string(i));
        }
    };
    constexpr int kRecords = 30000;  // enough for spent records to come back to the thread
    auto logger = std::make_shared<TextLogger>();
    LGLog::addLogger(logger);
    std::thread worker([] {
        // Constructed here, before the thread's first log call, so it is destroyed after the
        // thread's pool stock.
        thread_local LogsWhenDestroyed late;
        (void)&late;
        for (int i = 0; i < kRecords; ++i) logText(true, kLGLogFlagInfo, std::to_string(i));
    });
    // Joining waits for the thread to end, which includes the destructors and the 100 late
    // records.
    worker.join();
    LGLog::flushLog();

    std::vector<std::string> expected = numbered(kRecords);
    // The late records must come after all 30000 others, in order.
    for (int i = 0; i < 100; ++i) expected.push_back("late " + std::to_string(i));
    std::vector<std::string> texts;
    logger->loggerQueue()->sync([&] { texts = logger->texts; });
    EXPECT_EQ(texts, expected);
}

TEST_F(LGLogTest, GivenRecordIsQueuedUnchangedAndNullOnesAreIgnored) {
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(logger);
    // Built directly with its own level, flag, context, file, function, line, a null tag and
    // options 3.
    auto record = std::make_shared<const LGLogMessage>("given", 1, kLGLogFlagError, 9, "f.cpp",
                                                       "fn", 7, pf::Value(), 3);
    // A ready record logged synchronously; the logger must receive this same object.
    LGLog::log(false, record);
    // A null record is ignored.
    LGLog::log(false, nullptr);
    // A null format string is ignored, so nothing reaches the logger.
    LGLog::log(true, 1, kLGLogFlagError, 0, "f", "fn", 1, {}, nullptr);
    // A null logger is not added, so allLoggers still holds one logger.
    LGLog::addLogger(nullptr);
    LGLog::flushLog();

    ASSERT_EQ(logger->records().size(), 1u);
    EXPECT_EQ(logger->records()[0], record);
    EXPECT_EQ(LGLog::allLoggers().size(), 1u);
}

TEST_F(LGLogTest, ThrowingLoggerDoesNotStopTheOthers) {
    class ThrowingLogger : public LGAbstractLogger {
    public:
        void logMessage(const std::shared_ptr<const LGLogMessage>&) override {
            // Throws for every record. The other logger must still get both the synchronous and
            // the asynchronous record, and the synchronous call must return.
            throw std::runtime_error("disk full");
        }
    };
    auto thrower = std::make_shared<ThrowingLogger>();
    auto logger = std::make_shared<RecordingLogger>();
    LGLog::addLogger(thrower);
    LGLog::addLogger(logger);
    logText(false, kLGLogFlagError, "one");
    logText(true, kLGLogFlagError, "two");
    LGLog::flushLog();
    EXPECT_EQ(logger->texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LGLogTest, LoggersOwnQueueAndQueueChecks) {
    auto logger = std::make_shared<RecordingLogger>("test.named");
    EXPECT_EQ(logger->loggerQueue()->label(), "test.named");
    EXPECT_EQ(LGLog::loggingQueue()->label(), "lg.logging");
    EXPECT_FALSE(logger->isOnInternalLoggerQueue());
    // The test thread is on neither queue; the checks below run inside sync calls to see each
    // check turn true.
    EXPECT_FALSE(LGLog::isOnGlobalLoggingQueue());
    bool onLoggingQueue = false;
    // The logging-queue check is asked through the logger and must agree with LGLog's own check.
    LGLog::loggingQueue()->sync([&] { onLoggingQueue = logger->isOnGlobalLoggingQueue(); });
    EXPECT_TRUE(onLoggingQueue);
    bool onOwnQueue = false;
    logger->loggerQueue()->sync([&] { onOwnQueue = logger->isOnInternalLoggerQueue(); });
    EXPECT_TRUE(onOwnQueue);
}

// A formatter that counts its attachments and answers with a prefix.
class CountingFormatter : public LGLogFormatter {
public:
    std::optional<std::string> formatLogMessage(const LGLogMessage& logMessage) override {
        return "> " + logMessage.logMsg();
    }
    // attached is 1 while the formatter is attached and goes back to 0 when it is detached.
    void didAddToLogger(const std::shared_ptr<LGLogger>&) override { ++attached; }
    void willRemoveFromLogger(const std::shared_ptr<LGLogger>&) override { --attached; }
    std::atomic<int> attached{0};
};

TEST_F(LGLogTest, FormatterChangesTakeEffectAfterQueuedRecords) {
    // Overrides logMessage, so nothing goes into RecordingLogger's own record list; lines is this
    // logger's only output.
    class FormattingLogger : public RecordingLogger {
    public:
        void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
            // formatter_ comes from LGAbstractLogger. A formatter that returns nothing is shown as
            // "<dropped>".
            auto text = formatter_ ? formatter_->formatLogMessage(*logMessage)
                                   : std::optional<std::string>(logMessage->logMsg());
            std::lock_guard lock(mutex);
            lines.push_back(text.value_or("<dropped>"));
        }
        std::mutex mutex;
        std::vector<std::string> lines;  // guarded by mutex
    };
    auto logger = std::make_shared<FormattingLogger>();
    auto formatter = std::make_shared<CountingFormatter>();
    LGLog::addLogger(logger);
    logText(true, kLGLogFlagInfo, "before");
    // Set between two queued records: "before" is written plain and "after" with the prefix, so
    // the change takes effect in order with the records.
    logger->setLogFormatter(formatter);
    logText(true, kLGLogFlagInfo, "after");
    EXPECT_EQ(logger->logFormatter(), formatter);
    // The test expects the attach callback to have run by the time the setter returns.
    EXPECT_EQ(formatter->attached, 1);
    logger->setLogFormatter(formatter);  // the same one: no second attachment
    logger->setLogFormatter(nullptr);
    EXPECT_EQ(logger->logFormatter(), nullptr);
    // Clearing the formatter detached it by the time the setter returned.
    EXPECT_EQ(formatter->attached, 0);
    LGLog::flushLog();
    // lines is written on the logger's queue, so it is read under the same mutex.
    std::lock_guard lock(logger->mutex);
    EXPECT_EQ(logger->lines, (std::vector<std::string>{"before", "> after"}));
}

TEST_F(LGLogTest, FormatterChangeOnADeadLoggerIsDropped) {
    auto formatter = std::make_shared<CountingFormatter>();
    // Hold the logging queue so the change is still queued when the logger goes away.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the logging queue until release is set, so the formatter change below stays queued.
    LGLog::loggingQueue()->async([released] { released.wait(); });
    {
        auto logger = std::make_shared<RecordingLogger>();
        // The logger is destroyed at the end of this block while its formatter change is still
        // queued.
        logger->setLogFormatter(formatter);
    }
    release.set_value();
    LGLog::flushLog();
    // After the flush, attached is 0, as expected when the change is dropped.
    EXPECT_EQ(formatter->attached, 0);
}

// A plain test with no fixture. It registers its classes in the shared registry and looks only at
// the names with its own prefix.
TEST(LGLogClassLevelTest, OnlyClassesWithBothOwnOperationsTakePart) {
    auto& registry = pf::ClassRegistry::shared();
    // Held through a shared_ptr, so the getter and setter lambdas stored in the registry share one
    // value.
    auto level = std::make_shared<std::int32_t>(4);
    auto registerClass = [&](std::string name, std::string superclassName,
                             std::map<std::string, std::any, std::less<>> operations) {
        pf::ClassInfo info;
        info.name = std::move(name);
        info.superclassName = std::move(superclassName);
        info.classOperations = std::move(operations);
        registry.registerClass(std::move(info));
    };
    // The only class that defines both operations itself with the getter and setter types, so it
    // is the only one expected among the names.
    registerClass(
        "LGLogTestLeveled", "",
        {{std::string(kLGLogLevelSelector), LGClassLogLevelGetter([level] { return *level; })},
         {std::string(kLGSetLogLevelSelector),
          LGClassLogLevelSetter([level](std::int32_t value) { *level = value; })}});
    registerClass("LGLogTestGetterOnly", "",
                  {{std::string(kLGLogLevelSelector), LGClassLogLevelGetter([] { return 1; })}});
    // Inherits both, defines neither itself.
    registerClass("LGLogTestSubclass", "LGLogTestLeveled", {});
    // Both selectors are present but hold ints instead of the getter and setter types, so the
    // class does not take part.
    registerClass(
        "LGLogTestWrongTypes", "",
        {{std::string(kLGLogLevelSelector), 1}, {std::string(kLGSetLogLevelSelector), 2}});

    std::vector<std::string> ours;
    // Filters by prefix, because the registry also holds classes that other code registered.
    for (const auto& name : LGLog::registeredClassNames()) {
        if (name.starts_with("LGLogTest")) ours.push_back(name);
    }
    EXPECT_EQ(ours, std::vector<std::string>{"LGLogTestLeveled"});

    EXPECT_EQ(LGLog::logLevelForClassWithName("LGLogTestLeveled"), 4);
    // The setter writes through to *level, which becomes 6.
    LGLog::setLogLevelForClassWithName(6, "LGLogTestLeveled");
    EXPECT_EQ(*level, 6);
    // The same class set again by its ClassInfo instead of by name.
    LGLog::setLogLevel(2, *registry.find("LGLogTestLeveled"));
    EXPECT_EQ(LGLog::logLevelForClass(*registry.find("LGLogTestLeveled")), 2);

    for (const char* name : {"LGLogTestGetterOnly", "LGLogTestSubclass", "LGLogTestWrongTypes",
                             "LGLogTestNoSuchClass"}) {
        SCOPED_TRACE(name);
        // Each of these gives -1. The set calls must leave *level at 2, as checked after the loop.
        EXPECT_EQ(LGLog::logLevelForClassWithName(name), -1);
        LGLog::setLogLevelForClassWithName(9, name);
    }
    EXPECT_EQ(*level, 2);
}

}  // namespace
