#include "widget/VNTTallyAnalyticsSDK.h"

#include <gtest/gtest.h>

#include "analytics/Tally.h"
#include "analytics/TallyImpl.h"
#include "analytics/sender/TallyDataSender.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "testing/analytics/TallySenderTestSupport.h"
#include "widget/VNTReportingManager.h"

namespace {

using kxtest::FakeAnalyticsService;

// The widget's road into the analytics SDK: the reporting manager starts it through the
// adapter, the widget's events land in the session, and a pause posts the session report to the
// collection service, whose cookie comes back with the next report.
class VNTTallyAnalyticsRoadTest : public tallytest::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Tally::resetForTesting();
        VNTReportingManager::resetForTesting();
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            container_.path() + "/Widget.appex",
            pf::Value::makeDictionary({{"CFBundleIdentifier", "com.corvane.qora.widget"},
                                       {"CFBundleShortVersionString", "2.4.1"}})));
        VNTReportingManager::setAnalyticsSDK(std::make_shared<VNTTallyAnalyticsSDK>());
    }
    void TearDown() override {
        VNTReportingManager::resetForTesting();
        Tally::resetForTesting();
        // Lets work posted to the main run loop finish before the bundle is removed.
        pf::RunLoop::main().runPending();
        pf::Bundle::setMainBundle(nullptr);
        ServiceFixture::TearDown();
    }
    std::optional<kxtest::TallyReport> report(std::size_t index) {
        // Gives nullopt if pumpUntil gives up before the request with this index arrives;
        // otherwise the decoded report, whose checksum must match.
        if (!pumpUntil([&] { return service_.reportRequests().size() > index; }))
            return std::nullopt;
        const auto request = service_.reportRequests()[index];
        EXPECT_EQ("application/octet-stream", request.header("Content-Type").value_or(""));
        // Cookies travel inside the report body, as next->cookies shows, never in a header.
        EXPECT_FALSE(request.header("Cookie"));
        std::string reason;
        auto decoded = FakeAnalyticsService::decodeReport(request.body, &reason);
        EXPECT_TRUE(decoded) << reason;
        if (decoded) {
            EXPECT_TRUE(decoded->checksumValid);
        }
        return decoded;
    }

    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    // Makes clock_ the current clock for the whole test, so the advance() below is the only time
    // that passes.
    pf::ScopedClock useClock_{clock_};
};

TEST_F(VNTTallyAnalyticsRoadTest, EventsReachTheServiceAndCookiesComeBack) {
    // Answers are served in order: the first report gets no cookie, the second gets sid=abc, the
    // third none.
    service_.on("POST", service_.reportPath(), FakeAnalyticsService::answer({}));
    service_.on("POST", service_.reportPath(), FakeAnalyticsService::answer({{"sid", "abc"}}));
    service_.on("POST", service_.reportPath(), FakeAnalyticsService::answer({}));

    auto manager = VNTReportingManager::instance();
    ASSERT_TRUE(manager->initializeManager());
    EXPECT_EQ(1, TallyUtil::logLevel());  // log level 0, then debug off
    // The report sent at session start carries no sessions, only the release key and the bundle
    // version.
    auto setup = report(0);
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->sessions.empty());
    EXPECT_EQ("TB1MW6AT6HN5ZB0DU2UF", setup->apiKey);
    EXPECT_EQ("2.4.1", setup->appVersion);
    EXPECT_EQ(148, setup->agentVersion);

    VNTReportingManager::logEventWithParameters("Widget_SceneRecalled", {{"type", "scene"}});
    VNTReportingManager::startTimedEvent("Widget_Shown");
    TallyImpl::instance()->queue()->sync([] {});  // events take their time on the queue
    // Exactly 1500 ms pass between start and end, so the timed event's duration must read 1500.
    clock_->advance(std::chrono::milliseconds(1500));
    VNTReportingManager::endTimedEvent("Widget_Shown", {{"tiles", "6"}});
    // Pausing sends the session as the second report.
    pf::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");

    auto paused = report(1);
    ASSERT_TRUE(paused);
    ASSERT_EQ(1u, paused->sessions.size());
    const auto& session = paused->sessions[0];
    ASSERT_EQ(2u, session.events.size());
    EXPECT_EQ("Widget_SceneRecalled", session.events[0].name);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"type", "scene"}}),
              session.events[0].parameters);
    EXPECT_EQ("Widget_Shown", session.events[1].name);
    EXPECT_EQ(1500, session.events[1].duration);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"tiles", "6"}}),
              session.events[1].parameters);
    // Empty because the first answer carried no cookie.
    EXPECT_TRUE(paused->cookies.empty());

    // The answer's cookie rides with the next report (once the answer has been read).
    ASSERT_TRUE(pumpUntil([] {
        // Starts at 1 so that a sync which did not run counts as still busy.
        std::size_t running = 1;
        TallyImpl::instance()->queue()->sync(
            [&] { running = TallyDataSender::instance()->runningTasks().size(); });
        return running == 0;
    }));
    // Resuming and pausing again sends a third report, which must carry the cookie from the second
    // answer.
    pf::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
    pf::NotificationCenter::defaultCenter().post("UIApplicationWillResignActiveNotification");
    auto next = report(2);
    ASSERT_TRUE(next);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"sid", "abc"}}), next->cookies);
    EXPECT_TRUE(next->everDelivered);
}

}  // namespace
