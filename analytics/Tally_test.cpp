/*
 * Tests exercise the Tally facade end to end against a fake analytics service and a virtual clock:
 * start and resume, the status codes callers get, opt-out, shutdown order, concurrent logging,
 * heartbeats and launch-option conversion. The fixture resets Tally around each test and answers
 * report POSTs. drain waits with an empty sync block on the SDK queue, so work queued by earlier
 * facade calls has run before state is read; session() drains first for this reason. reports pumps
 * until the service has seen at least the given number of report requests.
 */
#include "analytics/Tally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/TallyHeartBeater.h"
#include "analytics/TallyImpl.h"
#include "platform/Clock.h"
#include "testing/Quiet.h"
#include "testing/analytics/TallySenderTestSupport.h"

namespace {

using kxtest::FakeAnalyticsService;

class TallyTest : public tallytest::ServiceFixture {
protected:
    static constexpr const char* kApiKey = "ABVP0565PSPA5546TWXV";

    void SetUp() override {
        ServiceFixture::SetUp();
        Tally::resetForTesting();
        service_.on("POST", service_.reportPath(), FakeAnalyticsService::answer({}));
    }
    void TearDown() override {
        Tally::resetForTesting();
        pf::RunLoop::main().runPending();
        ServiceFixture::TearDown();
    }
    // Waits until the SDK queue has run everything queued so far.
    void drain() {
        if (auto proxy = TallyImpl::instance()) proxy->queue()->sync([] {});
    }
    std::shared_ptr<TallySession> session() {
        drain();
        return TallyImpl::instance()->session();
    }
    void post(const char* name) { pf::NotificationCenter::defaultCenter().post(name); }
    bool reports(std::size_t count) {
        return pumpUntil([&] { return service_.reportRequests().size() >= count; });
    }

    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock_{clock_};
};

TEST_F(TallyTest, StartsOnceAndResumesWithinTheContinueTime) {
    // Before any session starts, logging returns status 0.
    EXPECT_EQ(0, Tally::logEvent("early"));  // no session yet
    EXPECT_FALSE(Tally::activeSessionExists());
    Tally::setAppVersion("2.1");
    Tally::startSession(kApiKey);
    EXPECT_TRUE(Tally::activeSessionExists());
    // A second start is logged and ignored, so the first key stays in use and a later app version
    // is refused.
    Tally::startSession("OTHER");
    EXPECT_TRUE(
        logged("Tally: startSession has been called already. It should only be called "
               "once. Returning."));
    Tally::setAppVersion("9.9");
    EXPECT_TRUE(logged("Tally: Please call setAppVersion before startSession."));
    EXPECT_EQ("2.1", TallyGlobalVariableStorage::sharedInstance()->appVersion());
    EXPECT_EQ(kApiKey, TallyImpl::instance()->apiKey());

    auto first = session();
    ASSERT_TRUE(first);
    // The pause windows show the boundary: 10000 ms between resign and become-active resumes the
    // same session, while 10001 ms starts a new one.
    post("UIApplicationDidBecomeActiveNotification");  // no pause yet: resumes
    EXPECT_EQ(first, session());

    post("UIApplicationWillResignActiveNotification");
    clock_->advance(std::chrono::milliseconds(10000));
    post("UIApplicationDidBecomeActiveNotification");
    EXPECT_EQ(first, session());

    post("UIApplicationWillResignActiveNotification");
    clock_->advance(std::chrono::milliseconds(10001));
    post("UIApplicationDidBecomeActiveNotification");
    auto second = session();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
}

TEST_F(TallyTest, StatusesOnTheCallersThread) {
    Tally::startSession(kApiKey);
    pf::Dictionary eleven;
    for (int i = 0; i < 11; ++i) eleven["p" + std::to_string(i)] = pf::Value("v");
    // An empty or absent name gives status 0, and eleven parameters give status 3.
    EXPECT_EQ(0, Tally::logEvent(""));
    EXPECT_EQ(0, Tally::logEvent(std::nullopt));
    EXPECT_EQ(3, Tally::logEventWithParameters("e", eleven));
    // These 999 plain events and the timed one make the 1000 the comment refers to; the next event
    // then returns 4. Each drain lets the queue record the events first, because the status
    // depends on what has been recorded.
    for (int i = 0; i < 999; ++i) EXPECT_EQ(1, Tally::logEvent("e"));
    drain();
    EXPECT_EQ(1, Tally::logEventTimed("e", true));  // the 1000th fills the log
    drain();
    EXPECT_EQ(4, Tally::logEvent("e"));

    // In a fresh session, 100 distinct names are accepted; the call after them returns 2.
    Tally::createAndSendSession();
    drain();
    for (int i = 0; i < 100; ++i) Tally::logEvent("n" + std::to_string(i));
    drain();
    EXPECT_EQ(2, Tally::logEvent("n0"));  // also for a name already counted
}

TEST_F(TallyTest, OptOutSendsOneMoreReportThenNone) {
    Tally::startSession(kApiKey);
    // Start sends one report; opting out sends a second one that holds the single event logged
    // before it.
    ASSERT_TRUE(reports(1));  // the saved sessions at start: none
    Tally::logEvent("before");
    Tally::setTallyOptOut(true);
    ASSERT_TRUE(reports(2));
    auto last = FakeAnalyticsService::decodeReport(service_.reportRequests()[1].body);
    ASSERT_TRUE(last);
    ASSERT_EQ(1u, last->sessions.size());
    ASSERT_EQ(1u, last->sessions[0].events.size());
    EXPECT_EQ("before", last->sessions[0].events[0].name);

    // None of the later calls leads to a request, so once the service is quiet the count is still
    // 2.
    Tally::setTallyOptOut(true);  // already out: nothing ends
    Tally::createAndSendSession();
    Tally::logEvent("after");
    Tally::pauseSession();
    Tally::endSession();
    drain();
    ASSERT_TRUE(kxtest::waitForQuiet({&service_}));
    EXPECT_EQ(2u, service_.reportRequests().size());
    EXPECT_TRUE(Tally::hasUserOptedOut());
}

TEST_F(TallyTest, ShutdownWaitsForEarlierBlocks) {
    Tally::startSession(kApiKey);
    for (int i = 0; i < 500; ++i) Tally::logEvent("e");
    std::atomic<bool> ran{false};
    // The block is queued after 500 events, and shutdown returns only after it has run.
    TallyImpl::instance()->queue()->async([&] { ran = true; });
    Tally::shutdown();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Tally::activeSessionExists());
}

TEST_F(TallyTest, EventsFromFourThreads) {
    Tally::startSession(kApiKey);
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    // 4 threads times 200 events give 800 events spread over ten names e0 to e9. Every call must
    // return 1, and the counts must add up to 800.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                pf::Dictionary parameters{{"thread", pf::Value(std::to_string(t))}};
                if (Tally::logEventWithParameters("e" + std::to_string(i % 10), parameters) != 1) {
                    ++refused;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, refused);
    auto live = session();
    std::int32_t total = 0;
    // The counts are summed inside a queue sync, because the session's state is used on the SDK
    // queue.
    TallyImpl::instance()->queue()->sync([&] {
        for (const auto& [name, count] : live->eventCounts()) total += count;
    });
    EXPECT_EQ(800, total);
}

TEST_F(TallyTest, HeartbeatAndSettingsReachTheNewSession) {
    int beats = 0;
    auto observer = pf::NotificationCenter::defaultCenter().addObserver(
        kTallyHeartBeatNotification, nullptr, [&](const pf::Notification&) { ++beats; });
    // Turning debug logging off leaves log level 1.
    Tally::setDebugLogEnabled(false);
    EXPECT_EQ(1, TallyUtil::logLevel());
    Tally::setAge(30);
    Tally::setUserID("user-7");
    Tally::startSession(kApiKey);
    // Three seconds on the virtual clock give three heartbeats, one per second.
    clock_->advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(3, beats);
    auto live = session();
    ASSERT_TRUE(live);
    // Age and user ID set before start reach the new session; they are read on the queue.
    TallyImpl::instance()->queue()->sync([&] {
        EXPECT_EQ("user-7", live->userID());
        EXPECT_TRUE(live->age().has_value());
    });
}

TEST_F(TallyTest, LaunchOptionsBecomeStrings) {
    // A string value becomes a one-element array of strings, and the nested dictionary is replaced
    // by a key with the Flag suffix.
    Tally::setLaunchOptions(pf::Value(pf::Dictionary{
        {"UIApplicationLaunchOptionsURLKey", pf::Value("kxwidget://open")},
        {"UIApplicationLaunchOptionsRemoteNotificationKey", pf::Value(pf::Dictionary{})}}));
    auto options = TallyGlobalVariableStorage::sharedInstance()->launchOptions();
    EXPECT_EQ(pf::Value(pf::Array{pf::Value("kxwidget://open")}),
              options.at("UIApplicationLaunchOptionsURLKey"));
    EXPECT_TRUE(options.count("UIApplicationLaunchOptionsRemoteNotificationKeyFlag"));
    Tally::setLaunchOptions(
        pf::Value(pf::Dictionary{{"count", pf::Value(3)},
                                 {"when", pf::Value(pf::Date::fromUnixTime(1.5))},
                                 {"skip", pf::Value(pf::Data{1})}}));
    options = TallyGlobalVariableStorage::sharedInstance()->launchOptions();
    // Numbers become strings. A date at 1.5 s becomes "1500", the value times 1000. Data values
    // are dropped.
    EXPECT_EQ(pf::Value(pf::Array{pf::Value("3")}), options.at("count"));
    EXPECT_EQ(pf::Value(pf::Array{pf::Value("1500")}), options.at("when"));
    EXPECT_FALSE(options.count("skip"));
}

}  // namespace
