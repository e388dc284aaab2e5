#include "widget/VNTReportingManager.h"

#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "widget/VNTRecordingReportingSDK.h"
#include "widget/VNTWidgetSettings.h"

namespace {

class VNTReportingManagerTest : public ::testing::Test {
protected:
    // Resets on both ends so that no instance, SDK or call log leaks between tests; the destructor
    // also removes any bundle that useBundle installed.
    VNTReportingManagerTest() { VNTReportingManager::resetForTesting(); }
    ~VNTReportingManagerTest() override {
        VNTReportingManager::resetForTesting();
        pf::Bundle::setMainBundle(nullptr);
    }
    // Only the identifier varies; the version stays 2.4.1, which the first expected call echoes.
    static void useBundle(const std::string& identifier) {
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            "/nonexistent/Widget.appex",
            pf::Value::makeDictionary(
                {{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", "2.4.1"}})));
    }
    static const std::vector<std::string>& calls() {
        return VNTReportingManager::defaultCallLog()->calls();
    }
};

TEST_F(VNTReportingManagerTest, StartsBothSdksInTheWidgetsOrderWithTheFlavoursIdentifiers) {
    struct Case {
        std::string bundleIdentifier;
        std::string crashIdentifier;
        std::string analyticsKey;
    } cases[] = {
        {"com.corvane.qora.beta.widget", "0d4c8e21b7a9f36e5c1d02f8a4b9e7c3",
         "KQ3MZ8WT2RV6NB4XJH7P"},
        {"com.corvane.qora.widget", "6e2a91f0c3d84b7a05e9c1d3f7b28a64", "TB5XH2KM9QW3ZR6JN8VC"},
    };
    // The bundle identifier decides isDebugVersion, and that choice picks both the crash-reporting
    // identifier and the analytics key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundleIdentifier);
        // Each case starts from a fresh singleton and an empty log, so the second flavour's calls
        // are not appended to the first's.
        VNTReportingManager::resetForTesting();
        useBundle(c.bundleIdentifier);
        auto manager = VNTReportingManager::instance();
        ASSERT_TRUE(manager);
        EXPECT_FALSE(manager->isInitialized());
        EXPECT_TRUE(manager->initializeManager());
        EXPECT_TRUE(manager->isInitialized());
        EXPECT_EQ(calls(), (std::vector<std::string>{
                               "Tally setAppVersion: 2.4.1",
                               "Tally setLogLevel: 0",
                               "Tally setDebugLogEnabled: NO",
                               "RPTReporterManager configureWithIdentifier: " + c.crashIdentifier,
                               "Tally startSession: " + c.analyticsKey,
                               "RPTCrashManager setCrashManagerStatus: 2",
                               "RPTReporterManager setDisableUpdateManager: YES",
                               "RPTReporterManager startManager",
                           }));
        auto recorder = std::dynamic_pointer_cast<VNTRecordingCrashReportingSDK>(
            VNTReportingManager::sharedReporterManager());
        ASSERT_TRUE(recorder);
        EXPECT_EQ(recorder->delegate().lock(), manager);  // the manager is the delegate
    }
}

// The bundle names its own beta identifier, equal to its CFBundleIdentifier, so the widget counts
// as beta. The analytics key comes from the bundle, while the crash-reporting identifier, which
// the bundle lacks, falls back to the built-in one.
TEST_F(VNTReportingManagerTest, BundleValuesReplaceTheBuiltInIdentifiers) {
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        "/nonexistent/Widget.appex",
        pf::Value::makeDictionary(
            {{"CFBundleIdentifier", "org.example.widget.beta"},
             {VNTWidgetSettings::kBetaBundleIdentifierKey, "org.example.widget.beta"},
             {VNTWidgetSettings::kAnalyticsApiKeyBetaKey, "OWNKEY"}})));
    EXPECT_TRUE(VNTWidgetSettings::isDebugVersion());
    EXPECT_EQ(VNTWidgetSettings::analyticsApiKey(true), "OWNKEY");
    EXPECT_EQ(VNTWidgetSettings::crashReportingIdentifier(true),
              "0d4c8e21b7a9f36e5c1d02f8a4b9e7c3");
}

TEST_F(VNTReportingManagerTest, SessionCountsOnceAndEventsPassTheirNamesUnchanged) {
    useBundle("com.corvane.qora.widget");
    auto manager = VNTReportingManager::instance();
    manager->initializeManager();
    manager->initializeManager();  // a caller that skips isInitialized: the SDKs ignore it
    // Clearing here leaves only the event calls, so the expected list does not depend on the
    // start-up calls made by the two initializations.
    VNTReportingManager::defaultCallLog()->clear();
    VNTReportingManager::logEvent(std::nullopt);
    VNTReportingManager::logEventWithParameters("Widget_SceneRecalled", {{"type", "scene"}});
    VNTReportingManager::startTimedEvent("Timed");
    VNTReportingManager::endTimedEvent("Timed", {{"a", "1"}});
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "Tally logEvent: (no name)",
                           "Tally logEvent:withParameters: Widget_SceneRecalled {type=scene}",
                           "Tally logEvent:timed: Timed YES",
                           "Tally endTimedEvent:withParameters: Timed {a=1}",
                       }));
    auto analytics =
        std::dynamic_pointer_cast<VNTRecordingAnalyticsSDK>(VNTReportingManager::analyticsSDK());
    ASSERT_TRUE(analytics);
    EXPECT_TRUE(analytics->sessionStarted());
}

TEST_F(VNTReportingManagerTest, DestroyedManagerIsGoneForGoodAndFixedAnswersHold) {
    auto manager = VNTReportingManager::instance();
    EXPECT_EQ(VNTReportingManager::instance(), manager);
    EXPECT_EQ(manager->tallyColorNameForColor(ui::Color::whiteColor()), "Color not set");
    EXPECT_EQ(VNTReportingManager::currentConnectionType(), "none");
    EXPECT_TRUE(manager->startManager());
    EXPECT_FALSE(manager->createObject(nullptr));
    EXPECT_TRUE(manager->destroyManager());
    // After destroyManager, instance() gives null instead of a new manager.
    EXPECT_EQ(VNTReportingManager::instance(), nullptr);
    // Nothing in this test reaches an SDK, so the log that calls() makes on demand is empty.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
