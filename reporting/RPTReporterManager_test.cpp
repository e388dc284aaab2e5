/*
 * These tests drive the entry object only through sharedReporterManager(), and each starts from a
 * fresh instance, a provisioning-profile bundle (so not an App Store build), crash capture
 * switched off and an empty log. They check, in turn: identifier validation, the widget's
 * configure-then-start sequence and its one-time refusals, the silent dormancy after an invalid
 * identifier, the reminder that follows a forgotten start, debug lines that appear only outside
 * the App Store, server URL and user-value handling, and how a module's delegate answers rank
 * against the entry object's delegate.
 */
#include "reporting/RPTReporterManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "testing/reporting/RPTTestSupport.h"

namespace {

using namespace std::chrono_literals;
// 32 lower-case hexadecimal digits, so it passes checkValidityOfAppIdentifier and configure builds
// the modules.
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

class RPTReporterManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.setUp();
        // Not an App Store build: the bundle carries a provisioning profile.
        std::ofstream(env_.bundleDir() + "/embedded.mobileprovision") << "profile";
        // Crash state is put back before the shared manager is dropped, so that no crash-manager
        // state from an earlier test reaches the manager made next.
        RPTCrashManager::setCaptureEnabledForTesting(false);
        RPTCrashManager::resetProcessStateForTesting();
        RPTReporterManager::resetSharedForTesting();
        // Every log count below sees only the lines written during this test.
        log_.clear();
    }
    void TearDown() override {
        // Resetting on both sides of a test keeps RPTReporterEntry::shared() empty between tests,
        // which ModulesHearTheEntryObjectsDelegate checks before it makes a manager.
        RPTReporterManager::resetSharedForTesting();
        env_.tearDown();
    }
    rpttest::ReportingEnvironment env_;
    rpttest::LogCollector log_;
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    // Members are built in declaration order, so clock_ exists before useClock_ installs it; time
    // then moves only when a test advances it.
    pf::ScopedClock useClock_{clock_};
};

// One passing case, then one failure for each rule: upper-case letters, 31 and 33 characters, a
// non-hex letter, and no identifier at all.
TEST(RPTReporterManager, IdentifierCheck) {
    struct Case {
        std::optional<std::string> identifier;
        bool valid;
    } cases[] = {
        {std::string(kAppId), true},   {std::string("0123456789ABCDEF0123456789abcdef"), false},
        {std::string(31, 'a'), false}, {std::string(33, 'a'), false},
        {std::string(32, 'g'), false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the identifier, or "(nil)" for the empty optional.
        SCOPED_TRACE(c.identifier.value_or("(nil)"));
        EXPECT_EQ(RPTReporterManager::checkValidityOfAppIdentifier(c.identifier), c.valid);
    }
}

// This is the sequence startAsTheWidget in RPTWidgetRoad_test.cpp uses: configure with no
// delegate, auto-send status, update manager off, then start.
TEST_F(RPTReporterManagerTest, TheWidgetsSequenceStartsOnlyTheCrashManager) {
    auto manager = RPTReporterManager::sharedReporterManager();
    EXPECT_FALSE(manager->isAppStoreEnvironment());
    EXPECT_EQ(manager->version(), "3.6.1");
    EXPECT_EQ(manager->build(), "34");
    // A start before any configure does nothing and says nothing.
    manager->startManager();
    // The start is dropped without a word, and since startManagerIsInvoked_ stays unset, the later
    // start still counts as the first.
    EXPECT_TRUE(log_.lines().empty());

    manager->configureWithIdentifier(kAppId, {});
    manager->crashManager()->setCrashManagerStatus(RPTCrashManagerStatusAutoSend);
    manager->setDisableUpdateManager(true);
    manager->startManager();
    // One run-loop pass lets the deferred start check run; it stays silent because startManager
    // was called.
    pf::RunLoop::main().runPending();
    EXPECT_EQ(log_.count("You did not call"), 0u);
    EXPECT_TRUE(manager->crashManager()->ceCrashReporter());

    // Second calls are refused with their warnings, once each.
    manager->configureWithIdentifier(kAppId, {});
    manager->startManager();
    // Each refused second call writes its warning exactly once.
    EXPECT_EQ(log_.count("[ReporterSDK] Warning: The SDK should only be initialized once! This "
                         "call is ignored."),
              1u);
    EXPECT_EQ(log_.count("[ReporterSDK] Warning: startManager should only be invoked once! This "
                         "call is ignored."),
              1u);
}

TEST_F(RPTReporterManagerTest, InvalidIdentifierLeavesTheSdkDormant) {
    auto manager = RPTReporterManager::sharedReporterManager();
    // Upper-case digits fail validation, so configure builds no crash manager.
    manager->configureWithIdentifier("0123456789ABCDEF0123456789abcdef", {});
    EXPECT_FALSE(manager->crashManager());
    manager->startManager();
    EXPECT_EQ(log_.count(
                  "[ReporterSDK] ERROR: The app identifier is invalid! Please use the ReportHub "
                  "app identifier you find on the apps website on ReportHub! The SDK is disabled!"),
              1u);
    // The invalid-identifier error is the only line written, even across the later startManager
    // call.
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(RPTReporterManagerTest, ForgottenStartIsRemindedAfterTheTurn) {
    auto manager = RPTReporterManager::sharedReporterManager();
    manager->configureWithIdentifier(kAppId);
    // The reminder appears only after a pass of the main run loop, so the check is deferred past
    // the configure call rather than made inside it.
    pf::RunLoop::main().runPending();
    EXPECT_EQ(
        log_.count(
            "[ReporterSDK] ERROR: You did not call [[RPTReporterManager sharedReporterManager] "
            "startManager] to startup the ReporterSDK!"),
        1u);
}

TEST_F(RPTReporterManagerTest, DebugLinesOnlyWhenAskedAndNotInTheAppStore) {
    auto manager = RPTReporterManager::sharedReporterManager();
    manager->setDebugLogEnabled(true);
    manager->configureWithIdentifier(kAppId);
    // There are three module setup lines, one for each of the crash, update and store update
    // managers.
    EXPECT_EQ(log_.count("[ReporterSDK] initializeModules/"), 3u);
    EXPECT_EQ(log_.count(" INFO: Setup CrashManager"), 1u);
    EXPECT_EQ(log_.count(" INFO: Setup UpdateManager"), 1u);
    EXPECT_EQ(log_.count(" INFO: Setup StoreUpdateManager"), 1u);

    // Without the provisioning profile it is an App Store build: no debug lines, no warnings.
    std::filesystem::remove(env_.bundleDir() + "/embedded.mobileprovision");
    // A new manager re-reads the bundle, and without the profile it reports isAppStoreEnvironment.
    RPTReporterManager::resetSharedForTesting();
    log_.clear();
    auto store = RPTReporterManager::sharedReporterManager();
    EXPECT_TRUE(store->isAppStoreEnvironment());
    store->setDebugLogEnabled(true);
    // Outside the App Store "bad" would log the invalid-identifier error; here nothing at all is
    // written.
    store->configureWithIdentifier("bad");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(RPTReporterManagerTest, ServerURLAndUserValues) {
    auto manager = RPTReporterManager::sharedReporterManager();
    manager->setServerURL(std::string("https://a.test"));
    EXPECT_EQ(manager->serverURL(), "https://a.test/");
    // The client made on first use takes the current URL, and a later setServerURL changes the
    // existing client's baseURL.
    EXPECT_EQ(manager->reportHubClient()->baseURL(), "https://a.test/");
    manager->setServerURL(std::string("https://b.test/"));
    EXPECT_EQ(manager->reportHubClient()->baseURL(), "https://b.test/");

    manager->configureWithIdentifier(kAppId);
    manager->setUserName(std::string("Tom"));
    EXPECT_EQ(manager->crashManager()->userNameForCrashReport(), "Tom");
    manager->setUserName(std::nullopt);
    // A cleared user name reaches the crash report as an empty string, not as a missing value.
    EXPECT_EQ(manager->crashManager()->userNameForCrashReport(), "");
    log_.clear();
    manager->setUserEmail(std::nullopt);  // no item: nothing to say
    EXPECT_TRUE(log_.lines().empty());
}

// The modules reach the entry object only once it is made, and then hear its delegate.
TEST_F(RPTReporterManagerTest, ModulesHearTheEntryObjectsDelegate) {
    // The entry object's hook is overridden for the user name only, so the email shows the
    // fallback to the crash delegate.
    struct Host : RPTReporterManagerDelegate {
        std::optional<std::string> userNameForCrashManager(RPTCrashManager&) override {
            return "crash's";
        }
        std::optional<std::string> userNameForReporterManager(RPTReporterManager&,
                                                              RPTReporterBaseManager&) override {
            return "entry's";
        }
        std::optional<std::string> userEmailForCrashManager(RPTCrashManager&) override {
            return "crash@example.test";
        }
    };
    auto host = std::make_shared<Host>();

    // No entry object yet: a module goes without, keeping its own delegate's answer.
    EXPECT_FALSE(RPTReporterEntry::shared());
    // This crash manager is created before any shared manager exists, so only its own delegate is
    // consulted.
    auto alone = RPTCrashManager::create(kAppId, false);
    alone->setDelegate(host);
    EXPECT_EQ(alone->userNameForCrashReport(), "crash's");

    auto manager = RPTReporterManager::sharedReporterManager();
    EXPECT_EQ(RPTReporterEntry::shared(), manager);
    manager->configureWithIdentifier(kAppId, host);
    // The entry object's delegate answer wins over the crash delegate's; where it gives none,
    // the crash delegate's stands.
    EXPECT_EQ(manager->crashManager()->userNameForCrashReport(), "entry's");
    EXPECT_EQ(manager->crashManager()->userEmailForCrashReport(), "crash@example.test");
    ASSERT_TRUE(manager->feedbackManager());
    // The feedback manager follows the same precedence and picks up the entry delegate's name.
    EXPECT_TRUE(manager->feedbackManager()->updateUserNameUsingKeychainAndDelegate());
    EXPECT_EQ(manager->feedbackManager()->userName(), "entry's");

    RPTReporterManager::resetSharedForTesting();
    EXPECT_FALSE(RPTReporterEntry::shared());
}

}  // namespace
