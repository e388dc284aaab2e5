/*
 * Exercises the update manager against a fake lookup service. SetUp creates the SDK resource
 * bundle so the built-in alert is active, points the store URL at the service, and records opened
 * URLs instead of opening them. Most tests feed answers straight to
 * processStoreResponseWithString, then check the stored user-defaults keys, the delegate, the
 * visible alert and the opened pages. The last two send real requests, one through startManager
 * with a back-dated last check and one through checkForUpdate.
 */
#include "reporting/update/RPTStoreUpdateManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Format.h"
#include "platform/RunLoop.h"
#include "reporting/RPTReporterManager.h"
#include "testing/FakeReportingService.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// Builds a one-result lookup answer whose page URL defaults to an https one.
std::string storeAnswer(const std::string& version,
                        const std::string& url = "https://store.example/app/1") {
    return pf::format(R"({"resultCount": 1, "results": [{"version": "%@", "trackViewUrl": "%@"}]})",
                      version, url);
}

class RecordingDelegate : public RPTStoreUpdateManagerDelegate {
public:
    void detectedUpdateFromStoreUpdateManager(RPTStoreUpdateManager&, const std::string& version,
                                              const std::string& url) override {
        found.emplace_back(version, url);
    }
    std::vector<std::pair<std::string, std::string>> found;
};

class RPTStoreUpdateManagerTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        env_.setUp();
        // The SDK's resource bundle is there, so the built-in alert is on.
        std::filesystem::create_directories(env_.bundleDir() + "/ReporterSDKResources.bundle");
        rpt_resetForTesting();
        ::setenv("KX_RPT_STORE_URL", service_.baseURL().c_str(), 1);
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        RPTReporterManager::resetSharedForTesting();
        manager_ = makeManager();
        // Records each URL the manager asks to open and reports success, so tests see what would
        // have been opened.
        ui::Application::sharedApplication().setOpenURLHandler([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        manager_.reset();
        ::unsetenv("KX_RPT_STORE_URL");
        ::unsetenv("KX_RPT_SERVICE_ANCHORS");
        env_.tearDown();
    }

    // Each manager is enabled, in an App Store build and fixed to country DE, so neither the
    // environment nor a missing region stops its checks.
    std::shared_ptr<RPTStoreUpdateManager> makeManager() {
        auto manager = RPTStoreUpdateManager::create(kAppId, true);
        manager->setEnableStoreUpdateManager(true);
        manager->setCountryCode("DE");
        manager->setDelegate(delegate_);
        return manager;
    }

    // Returns the newest visible panel if it is an alert, and null when none is shown.
    static std::shared_ptr<ui::AlertView> alert() {
        auto panels = ui::ButtonPanel::visiblePanels();
        return panels.empty() ? nullptr : std::dynamic_pointer_cast<ui::AlertView>(panels.back());
    }
    std::optional<std::string> stored(const char* key) {
        return pf::UserDefaults::standard()->stringForKey(key);
    }

    rpttest::ReportingEnvironment env_;
    kxtest::FakeReportingService service_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RPTStoreUpdateManager> manager_;
    std::vector<std::string> opened_;
};

TEST_F(RPTStoreUpdateManagerTest, FirstAnswerSetsTheBaselineAndAHigherVersionAlertsOnce) {
    // With no baseline, the first answer only records 2.0 and this executable's UUID, and no alert
    // appears.
    EXPECT_TRUE(manager_->processStoreResponseWithString(storeAnswer("2.0")));
    EXPECT_FALSE(manager_->isUpdateAvailable());
    EXPECT_EQ(stored("RPTStoreUpdateLastStoreVersion"), "2.0");
    EXPECT_EQ(stored("RPTStoreUpdateLastUUID"), RPTReporterBaseManager::executableUUID());
    EXPECT_EQ(alert(), nullptr);

    EXPECT_TRUE(manager_->processStoreResponseWithString(storeAnswer("2.1")));
    EXPECT_TRUE(manager_->isUpdateAvailable());
    ASSERT_TRUE(alert());
    // The expected titles are the localization keys themselves.
    EXPECT_EQ(alert()->title(), "UpdateAvailable");
    EXPECT_EQ(alert()->buttonTitleAtIndex(0), "UpdateIgnore");
    EXPECT_EQ(alert()->buttonTitleAtIndex(1), "UpdateRemindMe");
    EXPECT_EQ(alert()->buttonTitleAtIndex(2), "UpdateShow");
    ASSERT_EQ(delegate_->found.size(), 1u);
    EXPECT_EQ(delegate_->found[0],
              std::make_pair(std::string("2.1"), std::string("https://store.example/app/1")));
    // One alert at a time.
    manager_->processStoreResponseWithString(storeAnswer("2.1"));
    EXPECT_EQ(ui::ButtonPanel::visiblePanels().size(), 1u);
    // Remind me: nothing stored, the next answer reports it again.
    EXPECT_TRUE(driver_->pressAlertButton("UpdateRemindMe"));
    EXPECT_EQ(stored("RPTStoreUpdateIgnoredVersion"), std::nullopt);
    // The baseline stays 2.0 and nothing is ignored, so 2.1 counts as new again.
    manager_->processStoreResponseWithString(storeAnswer("2.1"));
    EXPECT_TRUE(manager_->isUpdateAvailable());
}

TEST_F(RPTStoreUpdateManagerTest, IgnoreAndShowStoreTheVersionAndOnlyHttpsPagesOpen) {
    struct Case {
        const char* button;
        std::string url;
        bool opens;
    } cases[] = {
        {"UpdateIgnore", "https://store.example/app/1", false},
        {"UpdateShow", "https://store.example/app/1", true},
        {"UpdateShow", "http://attacker.example/app", false},
        {"UpdateShow", "itms-apps://store/app", false},
    };
    // Each round offers the next version, 1.1 to 1.4, above the 1.0 baseline and above any version
    // ignored before, so every round raises an alert.
    int version = 1;
    manager_->processStoreResponseWithString(storeAnswer("1.0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + c.button);
        opened_.clear();
        const std::string next = pf::format("1.%d", version++);
        manager_->processStoreResponseWithString(storeAnswer(next, c.url));
        ASSERT_TRUE(alert());
        EXPECT_TRUE(driver_->pressAlertButton(c.button));
        // Ignore and Show both store the offered version, but Show opens the page only for an
        // https URL, not for http or another scheme.
        EXPECT_EQ(stored("RPTStoreUpdateIgnoredVersion"), next);
        EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        // The ignored version is never reported again.
        manager_->processStoreResponseWithString(storeAnswer(next, c.url));
        EXPECT_FALSE(manager_->isUpdateAvailable());
        EXPECT_EQ(alert(), nullptr);
    }
}

TEST_F(RPTStoreUpdateManagerTest, ANewExecutableDropsTheBaseline) {
    auto defaults = pf::UserDefaults::standard();
    defaults->setObject("00000000000000000000000000000000", "RPTStoreUpdateLastUUID");
    defaults->setObject("1.0", "RPTStoreUpdateLastStoreVersion");
    // When the stored UUID is not this executable's, lastStoreVersion drops the 1.0 baseline, so
    // 3.0 becomes the new baseline instead of being reported.
    EXPECT_TRUE(manager_->processStoreResponseWithString(storeAnswer("3.0")));
    EXPECT_FALSE(manager_->isUpdateAvailable());
    EXPECT_EQ(stored("RPTStoreUpdateLastStoreVersion"), "3.0");
    EXPECT_EQ(stored("RPTStoreUpdateLastUUID"), RPTReporterBaseManager::executableUUID());
}

TEST_F(RPTStoreUpdateManagerTest, UnusableAnswers) {
    const pf::Date before = manager_->lastCheck();
    EXPECT_FALSE(manager_->processStoreResponseWithString("not json"));
    EXPECT_EQ(manager_->lastCheck(), before);
    EXPECT_FALSE(manager_->processStoreResponseWithString(std::nullopt));
    // Results missing or empty: failed, yet the date moved.
    EXPECT_FALSE(manager_->processStoreResponseWithString(R"({"results": []})"));
    // Valid JSON without results moves the date, but the failed flag makes the call return false.
    EXPECT_TRUE(manager_->lastCheckFailed());
    EXPECT_NE(manager_->lastCheck(), before);
    // A result without a page is no update, but a good answer.
    EXPECT_TRUE(manager_->processStoreResponseWithString(R"({"results": [{"version": "9.0"}]})"));
    EXPECT_FALSE(manager_->isUpdateAvailable());
    // The answer without a page recorded no baseline, so even this complete answer reports no
    // update here.
    EXPECT_TRUE(manager_->processStoreResponseWithString(
        R"({"results": [{"version": 9, "trackViewUrl": "https://x"}]})"));
    EXPECT_FALSE(manager_->isUpdateAvailable());
}

TEST_F(RPTStoreUpdateManagerTest, WithoutTheBuiltInAlertAnUpdateIsIgnoredAtOnce) {
    // With the built-in alert off, the update still reaches the delegate and is marked ignored at
    // once.
    manager_->setUpdateUIEnabled(false);
    manager_->processStoreResponseWithString(storeAnswer("1.0"));
    manager_->processStoreResponseWithString(storeAnswer("1.1"));
    EXPECT_TRUE(manager_->isUpdateAvailable());
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(stored("RPTStoreUpdateIgnoredVersion"), "1.1");
    EXPECT_EQ(delegate_->found.size(), 1u);
}

TEST_F(RPTStoreUpdateManagerTest, WeeklyIntervalOnTheVirtualClockAndTheQuery) {
    // Every request to the fake service gets the 1.0 answer.
    service_.setFallback(kxtest::FakeReply::json(storeAnswer("1.0")));
    auto defaults = pf::UserDefaults::standard();
    for (int days : {6, 7}) {
        SCOPED_TRACE(days);
        service_.clearLog();
        // Back-dates the stored last check by 6 and then 7 days. The new manager reads that date
        // in startManager, and under the default weekly setting only 7 days is due.
        defaults->setObject(pf::Date::now().byAddingTimeInterval(-days * 86400.0),
                            "RPTStoreUpdateDateOfLastCheck");
        manager_ = makeManager();
        manager_->startManager();
        // Advances one second, the delay didBecomeActiveActions puts before checkForUpdateDelayed.
        advance(1.0);
        if (days == 6) {
            EXPECT_FALSE(manager_->isCheckInProgress());
            EXPECT_EQ(service_.requestCount(), 0u);
            continue;
        }
        EXPECT_TRUE(manager_->isCheckInProgress());
        ASSERT_TRUE(
            pf::RunLoop::main().runUntil([&] { return !manager_->isCheckInProgress(); }, 10s));
        auto requests = service_.requestsTo("GET", kxtest::FakeReportingService::storeLookupPath());
        ASSERT_EQ(requests.size(), 1u);
        // The bundle identifier comes from the test bundle and the country from setCountryCode.
        EXPECT_EQ(requests[0].target, "/lookup?bundleId=com.kx.widget.today&country=DE");
        // As the first answer, 1.0 becomes the baseline.
        EXPECT_EQ(stored("RPTStoreUpdateLastStoreVersion"), "1.0");
    }
}

TEST_F(RPTStoreUpdateManagerTest, CountryAndEnvironment) {
    service_.setFallback(kxtest::FakeReply::json(storeAnswer("1.0")));
    manager_->setCountryCode(std::nullopt);
    manager_->setCurrentLocale("en");  // no region: the store is unknown
    // "en" has no region and no country code is set, so this check ends without a request, which
    // the count of 1 below confirms.
    manager_->checkForUpdate();
    EXPECT_FALSE(manager_->isCheckInProgress());
    manager_->setCurrentLocale("de_CH");
    manager_->checkForUpdate();
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return !manager_->isCheckInProgress(); }, 10s));
    ASSERT_EQ(service_.requestCount(), 1u);
    EXPECT_EQ(service_.requests()[0].target, "/lookup?bundleId=com.kx.widget.today&country=CH");

    // Outside the store, or not enabled: nothing at all.
    for (bool appStore : {false, true}) {
        // One manager is enabled outside an App Store build, the other is in one but not enabled;
        // shouldCancelProcessing stops both before any work.
        auto idle = RPTStoreUpdateManager::create(kAppId, appStore);
        idle->setEnableStoreUpdateManager(!appStore);
        idle->setCountryCode("DE");
        idle->checkForUpdate();
        EXPECT_FALSE(idle->isCheckInProgress());
    }
}

}  // namespace
