/*
 * Tests the update screen end to end. Each test fills a real update manager with builds from
 * build(), presents the screen through the manager, lets the cell pages measure themselves, and
 * then reads back the rows, footer, header and button. A fake reporting service answers any
 * request, and SetUp points the SDK at it through environment variables. In this environment,
 * localized texts come out as their keys, which is what the expected strings compare against.
 */
#include "reporting/update/RPTUpdateViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/Format.h"
#include "platform/RunLoop.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/update/RPTUpdateManager.h"
#include "testing/FakeReportingService.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/NavigationController.h"
#include "ui/cairo/ImageContext.h"
#include "ui/cairo/Install.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// Every build has the same name, date and a 1048576-byte size. versionID is parsed from the
// version, so versions must be numeric. Notes default to "Fixes", and nullopt leaves none.
std::shared_ptr<const RPTAppVersionMetaInfo> build(const std::string& version,
                                                   std::optional<std::string> notes = "Fixes") {
    auto info = std::make_shared<RPTAppVersionMetaInfo>();
    info->name = "Lights";
    info->version = version;
    // For version 45 this gives the row heading "UpdateVersion 1.45 (45)".
    info->shortVersion = "1." + version;
    info->notes = std::move(notes);
    info->setDateWithTimestamp(1400000000);
    info->size = 1048576;
    info->versionID = std::stoll(version);
    return info;
}

// The details line of the builds above (the date in the process's locale and zone).
std::string details() { return build("1")->dateString() + " - 1.0 MB"; }

class RPTUpdateViewControllerTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        env_.setUp();  // the running build is "42"
        ::setenv("KX_RPT_SERVICE_URL", service_.baseURL().c_str(), 1);
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        // The shared reporter manager is reset, so a test never sees an entry left by a previous
        // one.
        RPTReporterManager::resetSharedForTesting();
        window_->setRootViewController(std::make_shared<ui::ViewController>());
        // A manager outside the store environment; the store test makes its own with the flag
        // true.
        manager_ = RPTUpdateManager::create(kAppId, false);
    }
    void TearDown() override {
        // The screen goes before its manager, and both go before the shared state and the
        // environment are undone.
        screen_.reset();
        manager_.reset();
        RPTReporterManager::resetSharedForTesting();
        ::unsetenv("KX_RPT_SERVICE_URL");
        ::unsetenv("KX_RPT_SERVICE_ANCHORS");
        env_.tearDown();
    }

    // Presents the screen for the list; measured unless asked not to.
    void show(RPTAppVersionList list, bool measure = true) {
        // The list is set and checked for an available build before the screen is shown, so the
        // first button state already reflects it.
        manager_->setAppVersions(std::move(list));
        manager_->checkUpdateAvailable();
        manager_->showUpdateView();
        // The screen is found through the manager, which learns of it in viewWillAppear.
        screen_ = manager_->currentReporterViewController();
        ASSERT_TRUE(screen_);
        screen_->view()->layoutIfNeeded();
        if (measure) settle();
    }
    // Runs the page measurements and the reloads they cause.
    void settle() {
        // Four rounds of running due work and layout let the pages measure, reload and measure
        // again.
        for (int i = 0; i < 4; ++i) {
            advance(0);
            screen_->tableView()->layoutIfNeeded();
        }
    }
    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        for (const auto& cell : screen_->cells()) {
            // A cell without a web view reads as an empty row.
            texts.push_back(cell->webView() ? cell->webView()->document().plainText()
                                            : std::string());
        }
        return texts;
    }
    void pressStoreButton() { driver_->tap(*screen_->appStoreButton()); }
    std::string buttonLabel() { return screen_->appStoreButton()->buttonData().label; }

    rpttest::ReportingEnvironment env_;
    kxtest::FakeReportingService service_;
    std::shared_ptr<RPTUpdateManager> manager_;
    std::shared_ptr<RPTUpdateViewController> screen_;
};

TEST_F(RPTUpdateViewControllerTest, CollapsedAndExpandedRowsWithTheInstalledMark) {
    // Installed build 42 ends the collapsed list, so only 45 and 44 become rows.
    show({build("45"), build("44"), build("42"), build("41")});
    ASSERT_EQ(screen_->cells().size(), 2u);
    EXPECT_EQ(rowTexts()[0], "UpdateVersion 1.45 (45)\n" + details() + "\nFixes");
    auto footer = screen_->previousVersionsButton();
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->currentTitle(), "UpdateShowPreviousVersions");
    EXPECT_EQ(screen_->appStoreHeader()->headerText(), "Lights");

    // Expanding appends 42 with its installed mark and then 41, and removes the footer.
    driver_->tap(*footer);
    settle();
    auto texts = rowTexts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "UpdateVersion 1.42 (42)UpdateInstalled\n" + details() + "\nFixes");
    EXPECT_EQ(texts[3].substr(0, 23), "UpdateVersion 1.41 (41)");
    EXPECT_FALSE(screen_->previousVersionsButton());
}

TEST_F(RPTUpdateViewControllerTest, InstalledBuildNewestOrMissing) {
    struct Case {
        const char* label;
        RPTAppVersionList list;
        std::size_t rows;
        bool footer;
        std::size_t expandedRows;
    } cases[] = {
        {"installed is the only build", {build("42")}, 1, false, 1},
        {"installed is the newest", {build("42"), build("41")}, 1, true, 2},
        {"installed is not listed", {build("45"), build("44")}, 2, true, 2},
    };
    // An installed-only list gives one row and no footer. An installed newest build shows one row
    // and expands to two. An unlisted installed build shows every row, and expanding adds none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        show(c.list);
        EXPECT_EQ(screen_->cells().size(), c.rows);
        EXPECT_EQ(static_cast<bool>(screen_->previousVersionsButton()), c.footer);
        if (c.footer) {
            driver_->tap(*screen_->previousVersionsButton());
            settle();
            EXPECT_EQ(screen_->cells().size(), c.expandedRows);
        }
        // Dismissing clears the manager's current screen, so the next case's show finds the new
        // one.
        screen_->onDismissModal();
        EXPECT_FALSE(manager_->currentReporterViewController());
    }
}

TEST_F(RPTUpdateViewControllerTest, RowsAre250And44UntilMeasured) {
    // With measure false the pages stay unmeasured, so the placeholder heights can be seen.
    show({build("45"), build("44", std::string(600, 'n') + " end"), build("42")}, false);
    auto table = screen_->tableView();
    EXPECT_EQ(table->rectForRowAtIndexPath(ui::IndexPath::indexPathForRow(0, 0)).height(), 250);
    EXPECT_EQ(table->rectForRowAtIndexPath(ui::IndexPath::indexPathForRow(1, 0)).height(), 44);
    settle();
    const double first =
        table->rectForRowAtIndexPath(ui::IndexPath::indexPathForRow(0, 0)).height();
    const double second =
        table->rectForRowAtIndexPath(ui::IndexPath::indexPathForRow(1, 0)).height();
    EXPECT_EQ(first, screen_->cells()[0]->webViewSize().height);
    EXPECT_GT(second, first);  // the long notes take more lines
    // The page was laid out in the table's 320-point width.
    EXPECT_EQ(screen_->cells()[0]->webViewSize().width, 320);
}

TEST_F(RPTUpdateViewControllerTest, NewestWithoutNotesShowsTheCentredPlaceholder) {
    show({build("45", std::nullopt)});
    ASSERT_EQ(rowTexts().size(), 1u);
    EXPECT_EQ(rowTexts()[0], "UpdateNoReleaseNotesAvailable");
    // The placeholder's height follows the 130-pixel minimum of the later look.
    EXPECT_EQ(screen_->cells()[0]->webViewSize().height, 8 + 8 + 130 + 8 + 8);
}

TEST_F(RPTUpdateViewControllerTest, NotesShowScriptsAndLinksAsTextAndFollowNothing) {
    std::vector<std::string> opened;
    // Records any URL the app is asked to open; the test expects none.
    ui::Application::sharedApplication().setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto info = std::const_pointer_cast<RPTAppVersionMetaInfo>(build("45"));
    info->notes = "<script>alert(1)</script><p>Read <a href=\"https://evil.example\">here</a></p>";
    info->name = "<b>Name</b>";
    show({info});
    // The script's text and the link's words remain only as plain text.
    EXPECT_EQ(rowTexts()[0], "UpdateVersion 1.45 (45)\n" + details() + "\nalert(1)\nRead here");
    EXPECT_EQ(screen_->appStoreHeader()->headerText(), "<b>Name</b>");  // a label: plain text
    driver_->tap(*screen_->cells()[0]);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(RPTWebTableViewCell::shouldStartLoadWithNavigationType(0));  // a link click
    // The heading is present as text in the view tree.
    EXPECT_NE(driver_->dumpTree().find("text=\"UpdateVersion 1.45 (45)"), std::string::npos);
}

TEST_F(RPTUpdateViewControllerTest, ButtonStatesWithAPressInEach) {
    bool installAnswer = true;
    int opens = 0;
    ui::Application::sharedApplication().setOpenURLHandler([&](const std::string&) {
        ++opens;
        return installAnswer;
    });
    // Any request to the service is answered with one build, 43, which is newer than the running
    // 42.
    service_.setFallback(kxtest::FakeReply::json(
        R"({"versions": [{"title": "Lights", "version": "43", "timestamp": 1, "id": 43}]})"));
    show({build("42")});
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Check);
    EXPECT_EQ(buttonLabel(), "UpdateButtonCheck");
    EXPECT_TRUE(screen_->appStoreButton()->isEnabled());

    pressStoreButton();  // state 1: checks
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Searching);
    EXPECT_FALSE(screen_->appStoreButton()->isEnabled());
    // A second press while searching is ignored, so only one request reaches the service.
    screen_->storeButtonFired(*screen_->appStoreButton());  // state 2: nothing
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return !manager_->isCheckInProgress(); }, 10s));
    settle();
    EXPECT_EQ(service_.requestCount(), 1u);
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Update);
    EXPECT_EQ(buttonLabel(), "UpdateButtonUpdate");
    EXPECT_EQ(screen_->cells().size(), 1u);  // the list changed: rebuilt with the new build

    installAnswer = false;
    pressStoreButton();  // state 3, the system refuses: stays 3
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Update);
    installAnswer = true;
    pressStoreButton();  // state 3: installs
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Installing);
    EXPECT_FALSE(screen_->appStoreButton()->isEnabled());
    advance(0.3);  // the animated label comes in
    EXPECT_EQ(screen_->appStoreButton()->currentTitle(), "UpdateButtonInstalling");
    screen_->storeButtonFired(*screen_->appStoreButton());  // state 4: nothing
    // Both presses in Update tried to open a URL, the refused one included.
    EXPECT_EQ(opens, 2);
    screen_->appDidBecomeActive();
    EXPECT_EQ(screen_->appStoreButtonState(), RPTUpdateViewController::Update);
    screen_->setAppStoreButtonState(9);  // stored, nothing shown changes
    EXPECT_EQ(buttonLabel(), "UpdateButtonUpdate");
}

TEST_F(RPTUpdateViewControllerTest, AppStoreScreenIsOfflineAndMandatoryHidesDone) {
    // A manager made for the store environment gives a screen that stays Offline and disabled.
    auto store = RPTUpdateManager::create(kAppId, true);
    auto offline = RPTUpdateViewController::create(true, store);
    auto navigation = ui::NavigationController::createWithRootViewController(offline);
    window_->rootViewController()->presentViewController(navigation, false, nullptr);
    EXPECT_EQ(offline->appStoreButtonState(), RPTUpdateViewController::Offline);
    EXPECT_EQ(offline->appStoreButton()->buttonData().label, "UpdateButtonOffline");
    driver_->tap(*offline->appStoreButton());  // disabled: nothing
    EXPECT_EQ(service_.requestCount(), 0u);
    window_->rootViewController()->dismissViewControllerAnimated(false, nullptr);

    auto mandatory = build("45");
    std::const_pointer_cast<RPTAppVersionMetaInfo>(mandatory)->mandatory = true;
    // A mandatory newer build makes the shown screen mandatory, which removes its left bar item.
    show({mandatory, build("42")});
    EXPECT_TRUE(screen_->isMandatoryUpdate());
    EXPECT_EQ(screen_->navigationItem().leftBarButtonItem(), nullptr);
}

TEST_F(RPTUpdateViewControllerTest, StoreButtonSizesToItsLabelWithinLimits) {
    auto header = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 99));
    auto button = RPTStoreButton::create(ui::Point{5, 58}, 1);
    header->addSubview(button);
    struct Case {
        std::string label;
        double width;
    } cases[] = {
        {"Check", 5 * 6.5 + 24},  // fixed advances: half the 13-point size per character
        {std::string(40, 'w'), 18 * 6.5 + 24},  // measured within 120 points (18 characters)
        {"", 24},
    };
    // Each label resizes the button while its right edge and its top stay put, and the default
    // border follows its width.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        button->setButtonData(RPTStoreButtonData::dataWithLabel(c.label, true));
        EXPECT_LE(std::abs(button->frame().width() - c.width), 0.001);
        EXPECT_GE(button->frame().height(), 25);
        EXPECT_EQ(button->frame().maxX(), 320 - 10);  // twice the padding from the right
        EXPECT_EQ(button->frame().minY(), 58);
        EXPECT_EQ(button->defaultBorderLayer()->frame().width(), button->frame().width());
    }
    // A disabled label swaps in the inactive border.
    button->setButtonData(RPTStoreButtonData::dataWithLabel("Wait", false));
    EXPECT_TRUE(button->defaultBorderLayer()->isHidden());
    EXPECT_FALSE(button->inActiveBorderLayer()->isHidden());
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(RPTUpdateViewControllerTest, SnapshotRendersAsPNG) {
    show({build("45"), build("42")});
    // The cairo renderer is installed before the window is snapshotted at scale 1.
    ui::cairo::install();
    auto image = ui::snapshot(*window_, 1);
    ASSERT_TRUE(image);
    auto png = ui::ImagePNGRepresentation(image);
    ASSERT_TRUE(png);
    EXPECT_GT(png->size(), 1000u);
}

}  // namespace
