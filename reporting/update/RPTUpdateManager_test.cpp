/*
 * Tests drive the update module against a fake reporting service and a fake UI, with a
 * controllable clock and run loop. Each test starts from a fresh environment whose bundle reports
 * short version "1.0", with the service address and trust anchors taken from environment variables
 * that point at the fake service. A check is started on the manager, the main run loop is spun
 * until it settles, and then the request log, the visible alerts, the stored defaults and the
 * manager's properties are inspected. Several tests create a new manager mid-test to stand for a
 * later app start reading the same defaults.
 */
#include "reporting/update/RPTUpdateManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Format.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/update/RPTUpdateViewController.h"
#include "testing/FakeReportingService.h"
#include "testing/Quiet.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// One build of an answer; the running build is "42".
std::string build(const std::string& version, int id, const std::string& extra = "") {
    // The extra text goes inside the object after the id, so any extra must begin with a comma, as
    // the "mandatory" and "minimum_os_version" callers do.
    return pf::format(R"({"title": "Lights", "version": "%@", "shortversion": "1.%@",
        "timestamp": 1400000000, "appsize": 1048576, "notes": "<p>Notes %@</p>", "id": %d%@})",
                      version, version, version, id, extra);
}

std::string answer(const std::vector<std::string>& builds, const std::string& company = "KX") {
    std::string list;
    // Joins the builds with commas and no trailing comma, so the result is a valid JSON array.
    for (const auto& b : builds) list += (list.empty() ? "" : ",") + b;
    return pf::format(R"({"company": "%@", "versions": [%@]})", company, list);
}

class RPTUpdateManagerTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        // The environment must be set up before the variables and the manager, because creating
        // the manager reads the bundle and the defaults.
        env_.setUp(pf::Dictionary{{"CFBundleShortVersionString", pf::Value("1.0")}});
        ::setenv("KX_RPT_SERVICE_URL", service_.baseURL().c_str(), 1);
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        // Clearing the shared entry object first keeps a previous test's module from observing or
        // checking alongside this manager.
        RPTReporterManager::resetSharedForTesting();
        manager_ = RPTUpdateManager::create(kAppId, false);
    }
    void TearDown() override {
        // The manager goes before the shared reset and the variables are cleared, so that no
        // observer it registered outlives the environment it reads.
        manager_.reset();
        RPTReporterManager::resetSharedForTesting();
        ::unsetenv("KX_RPT_SERVICE_URL");
        ::unsetenv("KX_RPT_SERVICE_ANCHORS");
        env_.tearDown();
    }

    std::string path() const { return kxtest::FakeReportingService::updateCheckPath(kAppId); }
    // Every later check gets this answer.
    void reply(kxtest::FakeReply reply) { service_.setFallback(std::move(reply)); }

    // Runs one check to its end.
    void check(bool showFeedback) {
        // A check can end with in-progress still false before its request reaches the service, so
        // the wait also needs the request count to grow; a check that never sends anything fails
        // the assertion after 10 s.
        const std::size_t before = service_.requestCount();
        manager_->checkForUpdateShowFeedback(showFeedback);
        ASSERT_TRUE(pf::RunLoop::main().runUntil(
            [&] { return !manager_->isCheckInProgress() && service_.requestCount() > before; },
            10s));
    }

    // The newest visible alert, or null.
    static std::shared_ptr<ui::AlertView> alert() {
        auto panels = ui::ButtonPanel::visiblePanels();
        // The panel may be some other kind of button panel, and then the cast gives null too.
        return panels.empty() ? nullptr : std::dynamic_pointer_cast<ui::AlertView>(panels.back());
    }
    static std::vector<std::string> buttons(const ui::AlertView& alert) {
        std::vector<std::string> titles;
        for (long i = 0; i < alert.numberOfButtons(); ++i)
            titles.push_back(alert.buttonTitleAtIndex(i));
        return titles;
    }
    static void dismissAlerts() {
        // Clicks index 0 without animation on every visible panel, so the next case starts with no
        // alert showing.
        for (auto& panel : ui::ButtonPanel::visiblePanels())
            panel->dismissWithClickedButtonIndex(0, false);
    }

    rpttest::ReportingEnvironment env_;
    kxtest::FakeReportingService service_;
    std::shared_ptr<RPTUpdateManager> manager_;
};

TEST_F(RPTUpdateManagerTest, CheckSendsPathQueryAndUsageData) {
    // 61 s of usage is sent as usage_time=120, since the value is rounded up to whole minutes and
    // given in seconds.
    manager_->storeUsageTimeForCurrentVersion(61);
    reply(kxtest::FakeReply::json(answer({build("42", 1)})));
    check(false);
    auto requests = service_.requestsTo("GET", path());
    ASSERT_EQ(requests.size(), 1u);
    // The doubled percent sign gives a literal "%2C" after formatting, so the device name arrives
    // URL-encoded.
    const std::string expected = pf::format(
        "%@?format=json&extended=true&sdk=ReporterSDK&sdk_version=3.6.1&uuid=%@&app_version=42&os="
        "iOS"
        "&os_version=9.3&device=iPhone7%%2C2&lang=%@&first_start_at=%@&usage_time=120",
        path(), RPTReporterBaseManager::executableUUID(),
        rpt_URLEncodedString(pf::Bundle::mainBundle()->preferredLocalizations().empty()
                                 ? std::string()
                                 : pf::Bundle::mainBundle()->preferredLocalizations().front()),
        rpt_URLEncodedString(manager_->installationDateString()));
    EXPECT_EQ(requests[0].target, expected);
    EXPECT_EQ(requests[0].header("User-Agent"), "Reporter/iOS");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(manager_->companyName(), "KX");

    struct Case {
        double seconds;
        const char* sent;
    } cases[] = {{0, "0"}, {59, "60"}, {60, "60"}, {61, "120"}};
    for (const Case& c : cases) {
        manager_->storeUsageTimeForCurrentVersion(c.seconds);
        EXPECT_EQ(manager_->currentUsageString(), c.sent) << c.seconds;
    }
}

TEST_F(RPTUpdateManagerTest, NewerBuildsAlertWithTheirButtons) {
    struct Case {
        const char* label;
        std::string answer;
        bool directInstall;
        std::vector<std::string> buttons;
    } cases[] = {
        {"optional",
         answer({build("43", 2), build("42", 1)}),
         false,
         {"UpdateIgnore", "UpdateShow"}},
        {"optional with install",
         answer({build("43", 2)}),
         true,
         {"UpdateIgnore", "UpdateShow", "UpdateInstall"}},
        {"mandatory",
         answer({build("44", 3), build("43", 2, R"(, "mandatory": true)")}),
         false,
         {"UpdateShow", "UpdateInstall"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh manager per case, because an alert already shown or an update already flagged
        // would hide the alert of the next case.
        manager_ = RPTUpdateManager::create(kAppId, false);
        manager_->setShowDirectInstallOption(c.directInstall);
        service_.setFallback(kxtest::FakeReply::json(c.answer));
        // Clearing the log lets the wait below count only this case's request.
        service_.clearLog();
        manager_->checkForUpdateShowFeedback(false);
        ASSERT_TRUE(pf::RunLoop::main().runUntil(
            [&] { return !manager_->isCheckInProgress() && service_.requestCount() > 0; }, 10s));
        EXPECT_TRUE(manager_->isUpdateAvailable());
        auto shown = alert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title(), "UpdateAvailable");
        EXPECT_EQ(buttons(*shown), c.buttons);
        dismissAlerts();
    }
}

TEST_F(RPTUpdateManagerTest, BuildsTooNewForTheSystemLeaveThePlaceholder) {
    // The only build needs a newer system than the device, so it is filtered out and the list
    // falls back to the placeholder built from the running build: version "42" and short version
    // "1.0".
    reply(kxtest::FakeReply::json(answer({build("43", 2, R"(, "minimum_os_version": "10.0")")})));
    check(false);
    ASSERT_EQ(manager_->appVersions().size(), 1u);
    EXPECT_EQ(manager_->newestAppVersion()->name, "ReportHubNamePlaceholder");
    EXPECT_EQ(manager_->newestAppVersion()->version, "42");
    EXPECT_EQ(manager_->newestAppVersion()->shortVersion, "1.0");
    EXPECT_FALSE(manager_->isUpdateAvailable());
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(RPTUpdateManagerTest, FailedAnswersReportTheirCodesOnlyToTheUser) {
    struct Case {
        const char* label;
        kxtest::FakeReply reply;
        const char* message;
    } cases[] = {
        {"404", kxtest::FakeReply::json("gone", 404), "Reporter API received HTTP Status Code 404"},
        {"empty", kxtest::FakeReply::json(""), "Server returned an empty response."},
        {"mistyped build",
         kxtest::FakeReply::json(
             answer({R"({"title": 7, "version": "45", "timestamp": 1})", build("42", 2)})),
         "Invalid data received from server."},
        {"redirect",
         kxtest::FakeReply::json("", 302).withHeader("Location", "/api/2/apps/elsewhere"),
         "Server returned an empty response."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case replaces the fallback, so both checks below get the same failing answer.
        service_.setFallback(c.reply);
        // A quiet check must fail silently; the feedback check that follows must show exactly one
        // error alert with the code's message.
        check(false);  // quiet: no alert
        EXPECT_EQ(alert(), nullptr);
        check(true);  // the next check goes out, and the user hears of the failure
        auto shown = alert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title(), "UpdateError");
        EXPECT_EQ(shown->message(), c.message);
        EXPECT_EQ(ui::ButtonPanel::visiblePanels().size(), 1u);  // one alert per check
        dismissAlerts();
    }
    EXPECT_TRUE(service_.requestsTo("GET", "/api/2/apps/elsewhere").empty());
    // The mistyped build was dropped, the valid one kept.
    ASSERT_EQ(manager_->appVersions().size(), 1u);
    EXPECT_EQ(manager_->newestAppVersion()->version, "42");
}

TEST_F(RPTUpdateManagerTest, UnusableBodiesKeepTheListAndADroppedConnectionEndsTheCheck) {
    // Two valid builds give a list of two, the baseline that the unusable bodies below must leave
    // as it is.
    service_.setFallback(kxtest::FakeReply::json(answer({build("43", 2), build("42", 1)})));
    check(false);
    ASSERT_EQ(manager_->appVersions().size(), 2u);
    dismissAlerts();
    const pf::Date before = manager_->lastCheck();
    // Moving the clock by 60 s shows that the last-check time still advances on answers whose
    // builds are not used.
    clock_->advance(60s);
    // A 500 with an HTML body, an empty versions array and a versions value that is not an array
    // must each leave the stored list of two.
    for (auto body : {kxtest::FakeReply::json("<html>Internal error</html>", 500),
                      kxtest::FakeReply::json(R"({"versions": []})"),
                      kxtest::FakeReply::json(R"({"versions": "many"})")}) {
        service_.setFallback(body);
        service_.clearLog();
        manager_->checkForUpdateShowFeedback(false);
        ASSERT_TRUE(pf::RunLoop::main().runUntil(
            [&] { return !manager_->isCheckInProgress() && service_.requestCount() > 0; }, 10s));
        EXPECT_EQ(manager_->appVersions().size(), 2u);
    }
    EXPECT_GT(manager_->lastCheck().timeIntervalSinceDate(before), 59);

    // The service drops the connection without answering; the check must still end and, with
    // feedback on, show an error alert.
    service_.setFallback(kxtest::FakeReply::closeConnection());
    service_.clearLog();
    check(true);
    EXPECT_FALSE(manager_->isCheckInProgress());
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "UpdateError");
}

TEST_F(RPTUpdateManagerTest, NoUpdateTellsTheUserWhatRuns) {
    reply(kxtest::FakeReply::json(answer({build("42", 1)})));
    // With feedback on and the newest build equal to the running "42", the user gets the no-update
    // alert with a single OK button.
    check(true);
    auto shown = alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), "UpdateNoUpdateAvailableTitle");
    EXPECT_EQ(buttons(*shown), std::vector<std::string>{"ReporterOK"});
}

TEST_F(RPTUpdateManagerTest, DailyCheckIsDueAfter24Hours) {
    manager_->setUpdateSetting(RPTUpdateManager::CheckDaily);
    service_.setFallback(kxtest::FakeReply::json(answer({build("42", 1)})));
    // 23 hours since the last check is not due under the daily setting: the call returns without
    // starting a check and the service sees no request.
    manager_->setLastCheck(pf::Date::now().byAddingTimeInterval(-23 * 3600));
    manager_->checkForUpdateShowFeedback(false);
    EXPECT_FALSE(manager_->isCheckInProgress());
    ASSERT_TRUE(kxtest::waitForQuiet({&service_}));
    EXPECT_EQ(service_.requestCount(), 0u);
    // At exactly 24 hours the check is due and goes out.
    manager_->setLastCheck(pf::Date::now().byAddingTimeInterval(-24 * 3600));
    check(false);
    EXPECT_EQ(service_.requestCount(), 1u);
    // Checking only when asked: an explicit check still goes out.
    manager_->setUpdateSetting(RPTUpdateManager::CheckManually);
    check(false);
    EXPECT_EQ(service_.requestCount(), 2u);
}

// The installed-build rules, on lists set directly (no network).
TEST_F(RPTUpdateManagerTest, InstalledBuildAndVersionIdRules) {
    const std::string uuid = RPTReporterBaseManager::executableUUID();
    auto info = [](const std::string& version, std::int64_t id,
                   std::optional<std::string> uuidValue = {}) {
        auto i = std::make_shared<RPTAppVersionMetaInfo>();
        i->name = "Lights";
        i->version = version;
        i->versionID = id;
        if (uuidValue) i->uuids = std::map<std::string, std::string>{{"arm64", *uuidValue}};
        return std::shared_ptr<const RPTAppVersionMetaInfo>(i);
    };
    auto defaults = pf::UserDefaults::standard();

    // First start of a new executable found in the second entry: that is the installed build.
    manager_->setAppVersions({info("42", 12, "other"), info("42", 11, uuid), info("41", 10)});
    manager_->checkUpdateAvailable();
    EXPECT_TRUE(manager_->isUpdateAvailable());
    EXPECT_EQ(defaults->stringForKey("RPTUpdateInstalledUUID"), uuid);
    EXPECT_EQ(defaults->integerForKey("RPTUpdateInstalledVersionID"), 11);

    // Later starts compare the service ids.
    struct Case {
        std::int64_t newestId;
        bool available;
    } cases[] = {{12, true}, {11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newestId);
        // A new manager stands for a later start: the stored UUID now matches this executable, so
        // the stored id 11 is compared with the newest entry's id instead of the UUIDs.
        manager_ = RPTUpdateManager::create(kAppId, false);  // installed UUID matches now
        manager_->setAppVersions({info("42", c.newestId)});
        manager_->checkUpdateAvailable();
        EXPECT_EQ(manager_->isUpdateAvailable(), c.available);
    }
    // A lower newest build leaves the flag as it was.
    manager_->setAppVersions({info("43", 1)});
    manager_->checkUpdateAvailable();
    ASSERT_TRUE(manager_->isUpdateAvailable());
    manager_->setAppVersions({info("40", 1)});
    manager_->checkUpdateAvailable();
    EXPECT_TRUE(manager_->isUpdateAvailable());
}

TEST_F(RPTUpdateManagerTest, NewerMandatoryBuild) {
    auto info = [](const std::string& version, bool mandatory) {
        auto i = std::make_shared<RPTAppVersionMetaInfo>();
        i->version = version;
        i->mandatory = mandatory;
        return std::shared_ptr<const RPTAppVersionMetaInfo>(i);
    };
    struct Case {
        const char* label;
        RPTAppVersionList list;
        bool expected;
    } cases[] = {
        {"newer mandatory", {info("44", false), info("43", true), info("42", false)}, true},
        {"only the running one", {info("43", false), info("42", true)}, false},
        {"only an older one", {info("43", false), info("41", true)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manager_->setAppVersions(c.list);
        EXPECT_EQ(manager_->hasNewerMandatoryVersion(), c.expected);
    }
}

TEST_F(RPTUpdateManagerTest, StateSurvivesARestart) {
    reply(kxtest::FakeReply::json(answer({build("43", 2), build("42", 1)}, "KX Lighting")));
    check(false);
    dismissAlerts();
    ASSERT_TRUE(manager_->isUpdateAvailable());
    // Ninety seconds in the foreground, then the app resigns.
    clock_->advance(90s);
    // Leaving the active state ends the usage span: 90 s of foreground time are added to the
    // stored total.
    ui::Application::sharedApplication().setApplicationState(ui::ApplicationState::Inactive);
    manager_.reset();
    // Dropping the in-memory defaults makes the new manager read everything back from the stored
    // file.
    pf::UserDefaults::resetForTesting();  // read back from the file

    // The service stays silent, so every value checked below comes from the stored state and none
    // from a new answer.
    service_.setFallback(kxtest::FakeReply::silence());
    manager_ = RPTUpdateManager::create(kAppId, false);
    EXPECT_TRUE(manager_->isUpdateAvailable());  // before any network
    ASSERT_EQ(manager_->appVersions().size(), 2u);
    EXPECT_EQ(manager_->newestAppVersion()->version, "43");
    EXPECT_EQ(manager_->companyName(), "KX Lighting");
    // The 90 stored seconds are sent as "120", rounded up to whole minutes.
    EXPECT_EQ(manager_->currentAppVersionUsageTime(), 90);
    EXPECT_EQ(manager_->currentUsageString(), "120");
}

TEST_F(RPTUpdateManagerTest, InstallHandsTheManifestToTheSystemAndEndsTheProcessOnReturn) {
    std::vector<std::string> opened;
    bool answerYes = false;
    int terminated = 0;
    auto& application = ui::Application::sharedApplication();
    // The handler records every URL and answers with the current value of answerYes, standing for
    // whether the system accepted the URL.
    application.setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return answerYes;
    });
    application.setTerminationHandler([&] { ++terminated; });
    manager_->startManager();
    // Before any answer is stored nothing is handed to the system and the call returns false.
    EXPECT_FALSE(manager_->initiateAppDownload());  // nothing known yet
    reply(kxtest::FakeReply::json(answer({build("43", 12)})));
    check(false);
    dismissAlerts();
    // An itms-services URL has no handler of its own here: the system answers NO.
    EXPECT_FALSE(manager_->initiateAppDownload());
    ASSERT_EQ(opened.size(), 1u);
    // The manifest URL is the service's app_versions path for the newest build's id (12),
    // URL-encoded into the download-manifest query.
    EXPECT_EQ(opened[0], "itms-services://?action=download-manifest&url=" +
                             rpt_URLEncodedString(service_.baseURL() + "api/2/apps/" + kAppId +
                                                  "/app_versions/12?format=plist"));
    answerYes = true;
    EXPECT_TRUE(manager_->initiateAppDownload());
    // After a handed-over install, the app returning to active must end the process exactly once.
    application.setApplicationState(ui::ApplicationState::Inactive);
    application.setApplicationState(ui::ApplicationState::Active);
    EXPECT_EQ(terminated, 1);
}

TEST_F(RPTUpdateManagerTest, LaunchCheckAndLifeCycleObservers) {
    service_.setFallback(kxtest::FakeReply::json(answer({build("42", 1)})));
    manager_->startManager();
    // The launch check starts 1.0 s after startManager: nothing runs at 0.9 s, and a check is
    // running at 1.0 s.
    advance(0.9);
    EXPECT_FALSE(manager_->isCheckInProgress());
    advance(0.1);
    EXPECT_TRUE(manager_->isCheckInProgress());
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return !manager_->isCheckInProgress(); }, 10s));

    // Launched inactive: no check now, but the observers drive the next one.
    auto& application = ui::Application::sharedApplication();
    // Starting while inactive skips the launch check; the check then comes from the become-active
    // observer after a trip through the background.
    application.setApplicationState(ui::ApplicationState::Inactive);
    manager_ = RPTUpdateManager::create(kAppId, false);
    manager_->startManager();
    advance(1.5);
    EXPECT_FALSE(manager_->isCheckInProgress());
    application.setApplicationState(ui::ApplicationState::Background);
    application.setApplicationState(ui::ApplicationState::Active);
    EXPECT_TRUE(manager_->isCheckInProgress());
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return !manager_->isCheckInProgress(); }, 10s));

    // Disabled: nothing at all.
    manager_ = RPTUpdateManager::create(kAppId, false);
    // A disabled module neither checks at start nor reacts to becoming active.
    manager_->setDisableUpdateManager(true);
    manager_->startManager();
    application.setApplicationState(ui::ApplicationState::Background);
    application.setApplicationState(ui::ApplicationState::Active);
    EXPECT_FALSE(manager_->isCheckInProgress());
}

TEST_F(RPTUpdateManagerTest, AlertButtonsShowTheScreenOrInstall) {
    // A root view controller is needed so that the update screen has somewhere to be presented.
    window_->setRootViewController(std::make_shared<ui::ViewController>());
    manager_->setShowDirectInstallOption(true);
    reply(kxtest::FakeReply::json(answer({build("43", 2)})));
    check(false);
    ASSERT_TRUE(alert());
    // The show button opens the update screen for an optional build, so the screen is not in
    // mandatory mode.
    EXPECT_TRUE(driver_->pressAlertButton("UpdateShow"));
    ASSERT_TRUE(manager_->currentReporterViewController());
    EXPECT_FALSE(manager_->currentReporterViewController()->isMandatoryUpdate());
    // While the screen shows, a newer answer brings no alert.
    reply(kxtest::FakeReply::json(answer({build("44", 3)})));
    check(false);
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(RPTUpdateManagerTest, AppStoreBuildsRefuseEverything) {
    // An App Store manager starts no check, shows no screen, opens no install and builds a plain
    // base screen instead of an update screen.
    manager_ = RPTUpdateManager::create(kAppId, true);
    manager_->checkForUpdateShowFeedback(true);
    EXPECT_FALSE(manager_->isCheckInProgress());
    manager_->showUpdateView();
    EXPECT_FALSE(manager_->currentReporterViewController());
    EXPECT_FALSE(manager_->initiateAppDownload());
    EXPECT_FALSE(
        std::dynamic_pointer_cast<RPTUpdateViewController>(manager_->reporterViewController(true)));
}

TEST_F(RPTUpdateManagerTest, EntryObjectStartsTheModuleUnlessDisabled) {
    // Crash capture is turned off and its process state cleared, so only the update module's work
    // is observed.
    RPTCrashManager::setCaptureEnabledForTesting(false);
    RPTCrashManager::resetProcessStateForTesting();
    reply(kxtest::FakeReply::json(answer({build("42", 1)})));
    struct Case {
        const char* label;
        const char* bundle;
        bool disabled;
        bool checks;
    } cases[] = {
        {"app", "Lights.app", false, true},
        {"app, module disabled", "Lights.app", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = env_.path() + "/" + c.bundle;
        std::filesystem::create_directories(dir);
        // Each case builds an app bundle carrying a profile file and version "42", equal to the
        // running build, so a check finds no update.
        std::ofstream(dir + "/embedded.mobileprovision") << "profile";
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            dir, pf::Value::makeDictionary({{"CFBundleIdentifier", "com.kx.lights"},
                                            {"CFBundleVersion", "42"},
                                            {"CFBundleExecutable", "Lights"}})));
        // The helper state and the shared entry object are reset so that the new main bundle is
        // read again.
        rpt_resetForTesting();
        RPTReporterManager::resetSharedForTesting();
        service_.clearLog();
        auto entry = RPTReporterManager::sharedReporterManager();
        entry->configureWithIdentifier(kAppId);
        entry->setDisableUpdateManager(c.disabled);
        EXPECT_EQ(entry->updateManager()->isUpdateManagerDisabled(), c.disabled);
        entry->startManager();
        advance(1.4);
        EXPECT_FALSE(entry->updateManager()->isCheckInProgress());
        // The entry object starts the module 0.5 s after its own start and the module checks 1.0 s
        // later, so nothing runs at 1.4 s and the check is running at 1.5 s.
        advance(0.1);  // started after 0.5 s, checking 1.0 s later
        EXPECT_EQ(entry->updateManager()->isCheckInProgress(), c.checks);
        ASSERT_TRUE(pf::RunLoop::main().runUntil(
            [&] { return !entry->updateManager()->isCheckInProgress(); }, 10s));
        // A disabled module sends no request at all; an enabled one sends exactly one.
        EXPECT_EQ(service_.requestCount(), c.checks ? 1u : 0u);
        RPTReporterManager::resetSharedForTesting();
    }
}

}  // namespace
