/*
 * Tests the system-log logger and the system-log capture. The first test points pf::SystemLog at a
 * private datagram socket, logs records with several flags plus one whose file is the capture's,
 * and compares the priority and text of each datagram that arrives. The capture tests feed an
 * in-memory log store and collect what the capture passes on in a recording logger. They use
 * numbered marker messages to know when the capture has caught up. A last test checks which
 * characters the capture replaces.
 */
#include "logging/LGASLLogger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/LGASLLogCapture.h"
#include "logging/LGLog.h"
#include "logging/LGLogStore.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "testing/TemporaryContainer.h"

namespace {

// A Unix datagram socket bound in a fresh folder, standing in for /dev/log.
class SyslogSink {
public:
    // Binds the socket before redirecting pf::SystemLog, so the first send already finds a
    // receiver; the fresh folder keeps the path from clashing with other runs.
    SyslogSink() {
        EXPECT_TRUE(folder_.create("lgasl"));
        path_ = folder_.path() + "/log";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path instead of writing past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        pf::SystemLog::setSocketPath(path_);
    }
    ~SyslogSink() {
        // Restores the default path so later tests write to the system log again.
        pf::SystemLog::setSocketPath("/dev/log");
        close(fd_);
    }
    // Every datagram waiting now (the sender has returned before this is called).
    std::vector<std::string> take() {
        std::vector<std::string> datagrams;
        char buffer[9000];
        for (;;) {
            // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop
            // instead of blocking; a datagram longer than the buffer is cut to 9000 bytes.
            const ssize_t size = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0) break;
            datagrams.emplace_back(buffer, static_cast<std::size_t>(size));
        }
        return datagrams;
    }

private:
    kxtest::TemporaryFolder folder_;
    std::string path_;
    int fd_ = -1;
};

// "<pri>tag[pid]: message" -> "pri message".
std::string priorityAndText(const std::string& datagram) {
    // Example: "<10>tag[12]: error" has '>' at 3, so substr(1, 2) is "10", and the text after "]:
    // " is "error", giving "10 error"; a datagram missing either mark comes back as "?" plus
    // itself so the mismatch shows in the expectation.
    const auto close = datagram.find('>');
    const auto colon = datagram.find("]: ");
    if (close == std::string::npos || colon == std::string::npos) return "?" + datagram;
    return datagram.substr(1, close - 1) + " " + datagram.substr(colon + 3);
}

TEST(LGASLLoggerTest, WritesEachRecordAtItsFlagsLevelExceptCapturedOnes) {
    SyslogSink sink;
    auto logger = LGASLLogger::sharedInstance();
    EXPECT_EQ(LGASLLogger::sharedInstance(), logger);
    // Once the shared instance exists, create() refuses to make a second logger.
    EXPECT_EQ(LGASLLogger::create(), nullptr);
    EXPECT_EQ(logger->loggerQueue()->label(), "lg.logging.aslLogger");
    LGLog::addLogger(logger);

    const std::pair<std::int32_t, const char*> records[] = {
        {1, "error"}, {2, "warning"}, {3, "three"}, {4, "info"}, {8, "eight"}, {4, "100% %s %n"}};
    for (const auto& [flag, text] : records) {
        // The text goes through "%@" as an argument, so "100% %s %n" is data; the expectation
        // shows it arrives unchanged.
        LGLog::log(false, kLGLogLevelAll, flag, 0, __FILE__, __func__, __LINE__, {}, "%@", text);
    }
    // A captured record is never written back.
    LGLog::log(false, std::make_shared<const LGLogMessage>("captured", -1, 1, 0, "LGASLLogCapture",
                                                           nullptr, 0, pf::Value(), 0));
    // Removing and then flushing lets every record reach the socket before the sink is read.
    LGLog::removeLogger(logger);
    LGLog::flushLog();

    // Facility user (1): priority 8 + level.
    std::vector<std::string> got;
    for (const auto& datagram : sink.take()) got.push_back(priorityAndText(datagram));
    // Levels are critical 2, error 3, warning 4 and notice 5, so flag 1 gives 8+2=10, flag 2 gives
    // 11, flag 4 gives 12, and flags 3 and 8 fall to notice, 13; the captured record is missing.
    EXPECT_EQ(got, (std::vector<std::string>{"10 error", "11 warning", "13 three", "12 info",
                                             "13 eight", "12 100% %s %n"}));
}

// Keeps the captured records it is handed.
class CaptureLogger : public LGAbstractLogger {
public:
    CaptureLogger() : LGAbstractLogger("test.capture") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        // logMessage runs on the logger's queue while the test reads from its own thread, hence
        // the lock.
        std::lock_guard lock(mutex_);
        records_.push_back(logMessage);
    }
    std::vector<std::shared_ptr<const LGLogMessage>> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        // records() hands back a copy taken under the lock, so the texts are built without holding
        // it.
        for (const auto& record : records()) result.push_back(record->logMsg());
        return result;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<const LGLogMessage>> records_;  // guarded by mutex_
};

class LGASLLogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        LGASLLogCapture::setLogStore(store);
        // 31 has the low five bits set, so no flag the capture gives in these tests is filtered
        // out.
        LGASLLogCapture::setCaptureLogLevel(31);
        LGLog::addLogger(logger);
        // The capture's start time is taken from this clock, so it starts in second kStart.
        clock->setDate(pf::Date::fromUnixTime(kStart));
    }
    void TearDown() override {
        // Stops the capture before detaching its store and loggers; the final flush leaves no
        // records pending for the next test.
        LGASLLogCapture::stop();
        LGASLLogCapture::setLogStore(nullptr);
        LGLog::removeAllLoggers();
        LGLog::flushLog();
    }
    // Waits until the capture made its n-th registration with the store (it does so on a
    // global queue); then exactly one may be live.
    void waitForRegistration(std::uint64_t made) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Both conditions must hold: after a restart, the count made reaching n is not enough
        // until the old registration has also ended.
        while ((store->registrationsMade() != made || store->registrationCount() != 1) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(store->registrationsMade(), made);
        ASSERT_EQ(store->registrationCount(), 1u);
    }
    // Adds a marker message and waits until it reached the logger: everything added before
    // it has then been handled.
    void sync() {
        const std::string marker = "marker " + std::to_string(++markers_);
        // Level 6 passes both capture levels used here, and kStart + 100 lies after every start
        // time, so the marker is never filtered.
        store->addMessage(6, marker, kStart + 100);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Flushing on each turn delivers what the capture has queued before the texts are
            // read.
            LGLog::flushLog();
            const auto texts = logger->texts();
            // Only the marker as the last text counts, since an earlier marker may also be
            // present.
            if (!texts.empty() && texts.back() == marker) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "capture stalled";
            std::this_thread::yield();
        }
    }
    std::vector<std::string> textsWithoutMarkers() {
        std::vector<std::string> texts;
        for (const auto& text : logger->texts()) {
            // rfind at position 0 is a prefix test.
            if (text.rfind("marker ", 0) != 0) texts.push_back(text);
        }
        return texts;
    }

    static constexpr std::int64_t kStart = 1800000000;
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    // Declared after clock, so the virtual clock exists before it becomes the current one for the
    // fixture's lifetime.
    pf::ScopedClock useClock{clock};
    std::shared_ptr<LGMemoryLogStore> store = std::make_shared<LGMemoryLogStore>();
    std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
    int markers_ = 0;
};

TEST_F(LGASLLogCaptureTest, SelectsByStartTimeThenByIdentifierAndPassesEachOnce) {
    store->addMessage(5, "before the start", kStart - 1);
    // Same second as the start, so it passes even though it lies 0.999999999 s past kStart.
    store->addMessage(5, "in the start second", kStart, 999999999);
    LGASLLogCapture::start();
    // waitForRegistration(1) then shows that this second call made no registration.
    LGASLLogCapture::start();  // running: nothing more
    waitForRegistration(1);
    store->addMessage(5, "after", kStart + 1);
    sync();
    // Once a message was passed, only newer identifiers count, whatever their time.
    store->addMessage(5, "late with an old time", kStart - 50);
    sync();

    LGASLLogCapture::stop();
    // On the restart below its second, kStart, lies before the new start time kStart + 1, so it is
    // never passed.
    store->addMessage(5, "while stopped", kStart);
    // Restarted one second later: "after" is from that second, but was passed already.
    clock->setDate(pf::Date::fromUnixTime(kStart + 1));
    LGASLLogCapture::start();
    waitForRegistration(2);  // the old registration ended: one only
    sync();
    EXPECT_EQ(textsWithoutMarkers(),
              (std::vector<std::string>{"in the start second", "after", "late with an old time"}));

    const auto records = logger->records();
    // Level 5 gives flag 8, and the timestamp keeps the nanoseconds: kStart + 0.999999999 to
    // within 1e-6.
    const auto& first = *records.front();
    EXPECT_STREQ(first.file(), "LGASLLogCapture");
    EXPECT_EQ(first.function(), nullptr);
    EXPECT_EQ(first.logContext(), 0);
    EXPECT_EQ(first.logLevel(), 31);
    EXPECT_EQ(first.logFlag(), 8);
    EXPECT_NEAR(first.timestamp().timeIntervalSince1970(), kStart + 0.999999999, 1e-6);
}

TEST_F(LGASLLogCaptureTest, LevelFilterAndFlags) {
    LGASLLogCapture::setCaptureLogLevel(1 | 4 | 16);
    LGASLLogCapture::start();
    waitForRegistration(1);
    for (int level = 0; level <= 7; ++level) {
        store->addMessage(level, "level " + std::to_string(level), kStart);
    }
    sync();
    std::vector<std::string> got;
    for (const auto& record : logger->records()) {
        if (record->logMsg().rfind("level ", 0) == 0) {
            got.push_back(record->logMsg() + " flag " + std::to_string(record->logFlag()));
        }
    }
    // Levels 3 and 5 are missing because their flags are not in 1|4|16.
    EXPECT_EQ(got,
              (std::vector<std::string>{"level 0 flag 1", "level 1 flag 1", "level 2 flag 1",
                                        "level 4 flag 4", "level 6 flag 16", "level 7 flag 16"}));
}

TEST_F(LGASLLogCaptureTest, CriticalLevelsReachTheLoggersBeforeTheCallReturns) {
    for (int level : {0, 1, 2}) {
        const std::size_t before = logger->records().size();
        LGASLLogCapture::aslMessageRecieved({7, level, kStart, 0, "urgent"});
        // No flushLog before this check, so levels 0 to 2 must reach the loggers during the call
        // itself.
        EXPECT_EQ(logger->records().size(), before + 1) << "level " << level;
    }
    LGASLLogCapture::setCaptureLogLevel(2);  // warnings only: level 0 to 2 are not passed
    LGASLLogCapture::aslMessageRecieved({8, 1, kStart, 0, "dropped"});
    // Flushes so that an asynchronously queued record would have arrived before the count; it
    // stays at 3.
    LGLog::flushLog();
    EXPECT_EQ(logger->texts().size(), 3u);
}

TEST(LGASLLogCaptureTextTest, NeutralizesControlCharactersExceptTab) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain\ttext", "plain\ttext"},
        {"\x1b[2J\x1b]0;title\x07", r + "[2J" + r + "]0;title" + r},
        {"line\nbreak\r", "line" + r + "break" + r},
        {"del\x7f", "del" + r},
        {"csi\xc2\x9b"
         "31m",
         "csi" + r + "31m"},
        {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},  // é and no-break space stay
    };
    for (const auto& [in, out] : cases) {
        // Prints the input when a case fails.
        SCOPED_TRACE(in);
        EXPECT_EQ(LGASLLogCapture::neutralizeControlCharacters(in), out);
    }
}

}  // namespace
