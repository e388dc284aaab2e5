/*
 * Drives a TodayViewController inside a widget host against a fake bridge and a temporary shared
 * container, checking height per device, tile marking, one activation at a time, double taps,
 * failure toasts, long presses, disappearance, a shrinking store, display modes and the one-time
 * start of reporting. Before every test, SetUp resets the widget singletons, points the settings
 * at the fake bridge and opens the store read-write. A test then stores scenes, and show() builds
 * the controller and host for a chosen device profile. Touches go through a UI driver with a
 * controlled clock, and recalls are read back from the requests the bridge received.
 */
#include "widget/TodayViewController.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"
#include "testing/ui/UiTestSupport.h"
#include "testing/widget/WidgetTestSupport.h"
#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/WidgetHost.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/VNTNotConfiguredView.h"
#include "widget/VNTRecordingReportingSDK.h"
#include "widget/VNTReportingManager.h"
#include "widget/VNTWidgetSceneCollectionViewCell.h"
#include "widget/VNTWidgetToastView.h"
#include "widget/VNTWidgetToastViewManager.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

using kxtest::FakeReply;

// The path the recalls in these tests go to; its username segment matches the one SetUp stores.
constexpr const char* kRecallPath = "/api/widgetuser/groups/0/action";

class TodayViewControllerTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        // The store lives in this container, so it must exist before the settings or storeScenes
        // touch the store.
        ASSERT_TRUE(container_.create("kx-today", "container"));
        // Clears singletons left over from an earlier test or loop iteration, so toast, activation
        // and reporting state do not leak between them.
        resetSingletons();
        // Any request without a more specific reply gets this success body, so taps succeed unless
        // a test installs another reply or stops the bridge.
        bridge_.setFallback(FakeReply::json(R"([{"success":{"/groups/0/action/on":true}}])"));
        // Read-write access lets storeScenes create, remove and save entities in the same store
        // the controller reads.
        settings_ =
            std::make_unique<VNTExtensionService>(VNTCoreDataManager::StoreAccess::ReadWrite);
        settings_->setBridgeId(std::string("0A11224FFFE12345"));
        // The address points the controller's recalls at the fake bridge.
        settings_->setBridgeIpAddress(bridge_.address());
        settings_->setBridgeUsername(std::string("widgetuser"));
        settings_->setBridgeApiVersion(std::string("1.10.0"));
    }
    void TearDown() override {
        // Tears down in reverse order of construction: driver, host and controller first, then the
        // settings, the singletons and finally the container. Tests also call TearDown and SetUp
        // directly to start over mid-test.
        driver_.reset();
        host_.reset();
        controller_.reset();
        settings_.reset();
        resetSingletons();
        container_.remove();
    }
    static void resetSingletons() { widgettest::resetWidgetSingletons(); }
    // Stores scenes "s1".."sN", the last one the all-off scene when asked.
    void storeScenes(int count, bool lastIsAllOff = false) {
        // Removes the scenes stored before, so each call replaces the stored set rather than
        // adding to it; removing a scene also removes its lights.
        auto store = settings_->coreDataManager();
        for (const auto& scene :
             settings_->scenes().value_or(std::vector<std::shared_ptr<WidgetScene>>{})) {
            store->removeEntity(scene);
        }
        for (int i = 1; i <= count; ++i) {
            auto scene = store->newEntityOfType<WidgetScene>();
            scene->setIdentifier("s" + std::to_string(i));
            scene->setName("Scene " + std::to_string(i));
            // Only the last scene, and only when asked, gets scene type 1; all others get 0.
            scene->setSceneType(lastIsAllOff && i == count ? 1 : 0);
            auto light = store->newEntityOfType<WidgetLight>();
            light->setIdentifier(std::to_string(i));
            light->setOn(true);
            light->setScene(scene);
        }
        // save returns null on success, so any error stops the test here.
        ASSERT_EQ(store->save(), nullptr);
    }
    void show(const std::string& model = "iPhone7,2", const std::string& version = "9.3") {
        pf::DeviceProfile profile;
        profile.modelIdentifier = model;
        profile.systemVersion = version;
        // Watch models get no interface idiom, and iPad models get the pad idiom and a 768 by 1024
        // screen. The height cases expect a different scene limit for the iPad model.
        if (model.rfind("Watch", 0) == 0)
            profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Unspecified;
        if (model.rfind("iPad", 0) == 0) {
            profile.model = "iPad";
            profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
            profile.screenSize = {768, 1024};
        }
        // The profile is set before the controller exists, so the controller sees it when its view
        // loads.
        pf::Device::setProfile(profile);
        controller_ = std::make_shared<TodayViewController>();
        host_ = std::make_unique<ui::WidgetHost>(controller_);
        // Records each URL the controller asks to open and reports success, so the long-press test
        // can compare the list.
        host_->setOpenURLHandler([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
        host_->window()->makeKeyAndVisible();
        driver_ = std::make_unique<ui::UiDriver>(host_->window(), clock_);
        // Appearing and a layout pass come before any tile lookup, so the grid has cells to find.
        host_->appear();
        host_->window()->layoutIfNeeded();
    }
    std::shared_ptr<VNTWidgetSceneCollectionViewCell> tile(long n) {
        // A cell exists only for laid-out items, so the grid is laid out first. A missing tile or
        // a cell of another type yields null.
        controller_->collectionView()->layoutIfNeeded();
        return std::dynamic_pointer_cast<VNTWidgetSceneCollectionViewCell>(
            controller_->collectionView()->cellForItemAtIndexPath(
                ui::IndexPath::indexPathForItem(n, 0)));
    }
    // A tile counts as marked while its overlay view is visible.
    bool marked(long n) { return !tile(n)->overlayView()->isHidden(); }
    void tap(long n) {
        driver_->tap(*tile(n));
        // Moves the test clock on by 0.3 seconds so the driver finishes delivering the tap.
        driver_->advance(0.3);
    }
    void waitIdle() {
        // Spins the main run loop until the shared widget service has no activation in progress,
        // and fails after 20 seconds. advance(0) then runs UI work already due on the test clock.
        ASSERT_TRUE(pf::RunLoop::main().runUntil(
            [] { return !VNTExtensionWidgetService::sharedInstance()->isActivationInProgress(); },
            std::chrono::seconds(20)));
        driver_->advance(0);
    }
    std::vector<std::string> recalls() const {
        std::vector<std::string> bodies;
        for (const auto& r : bridge_.requests()) {
            // Each entry is the request path, a space and the compact JSON of the body, the form
            // the expected strings use.
            bodies.push_back(r.path + " " + widgettest::compactJson(r.body));
        }
        return bodies;
    }
    std::shared_ptr<VNTWidgetToastView> toast() const {
        // The toast shown now is read from the shared toast manager.
        return VNTWidgetToastViewManager::instance()->currentToastView();
    }

    kxtest::TemporaryContainer container_;
    kxtest::FakeBridge bridge_;
    std::unique_ptr<VNTExtensionService> settings_;
    std::shared_ptr<TodayViewController> controller_;
    std::unique_ptr<ui::WidgetHost> host_;
    std::vector<std::string> opened_;
};

TEST_F(TodayViewControllerTest, HeightFollowsTheDevicesSceneLimit) {
    struct Case {
        const char* model;
        int scenes;
        // Each case expects the compact height of 92 while the scenes fit the model's limit and
        // the expanded height of 276 once they exceed it. For example, iPhone7,2 is compact at 5
        // scenes and expanded at 6. The watch case is expanded with one scene, and zero scenes
        // stays compact.
        double height;
    } cases[] = {{"iPhone7,2", 5, 92},  {"iPhone7,2", 6, 276}, {"iPhone6,1", 4, 92},
                 {"iPhone6,1", 5, 276}, {"iPad5,3", 8, 92},    {"iPad5,3", 9, 276},
                 {"Watch1,1", 1, 276},  {"iPhone7,2", 0, 92}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.scenes));
        // Restarts the fixture for each case, so every case gets a fresh store, fresh singletons
        // and a fresh host.
        TearDown();
        SetUp();
        storeScenes(c.scenes);
        show(c.model);
        EXPECT_EQ(controller_->preferredContentSize().height, c.height);
        // The explanatory view shows exactly when there are no scenes, and the grid hides in that
        // case.
        EXPECT_EQ(controller_->notConfiguredView()->isHidden(), c.scenes > 0);
        EXPECT_EQ(controller_->collectionView()->isHidden(), c.scenes == 0);
    }
}

TEST_F(TodayViewControllerTest, TapMarksATileAndTheActiveTileSwitchesOff) {
    storeScenes(3, true);
    show();
    bridge_.hold();  // the recall stays in flight until the checks below are done
    tap(0);
    ASSERT_TRUE(bridge_.waitForRequests(1));
    // While the recall is held, the tapped index is already recorded as selected and the grid
    // takes no touches.
    EXPECT_TRUE(controller_->selectedSceneIndexPath());
    EXPECT_FALSE(controller_->collectionView()->isUserInteractionEnabled());
    bridge_.release();
    waitIdle();
    EXPECT_TRUE(marked(0));
    EXPECT_EQ(controller_->activatedSceneIndexPath(), ui::IndexPath::indexPathForItem(0, 0));
    EXPECT_TRUE(controller_->collectionView()->isUserInteractionEnabled());

    tap(0);  // the active tile: switched off, the marker goes at once and stays off
    EXPECT_FALSE(marked(0));
    waitIdle();
    EXPECT_FALSE(marked(0));
    EXPECT_FALSE(controller_->activatedSceneIndexPath());

    tap(1);
    waitIdle();
    EXPECT_TRUE(marked(1));
    tap(2);  // all-off: the marker goes, none comes back
    EXPECT_FALSE(marked(1));
    waitIdle();
    EXPECT_FALSE(controller_->activatedSceneIndexPath());
    // Four requests: the first tile's recall, its switch-off, the second tile's recall and the
    // all-off. The third is not compared, and the all-off sends a plain on:false body instead of a
    // scene.
    ASSERT_EQ(recalls().size(), 4u);
    EXPECT_EQ(recalls()[0], std::string(kRecallPath) + R"( {"scene":"s1-on-0"})");
    EXPECT_EQ(recalls()[1], std::string(kRecallPath) + R"( {"scene":"c4ca4238a-off-0"})");
    EXPECT_EQ(recalls()[3], std::string(kRecallPath) + R"( {"on":false})");
}

TEST_F(TodayViewControllerTest, OneActivationAtATime) {
    storeScenes(3, true);
    // The recall never gets an answer, so the first activation stays in progress for the whole
    // test.
    bridge_.on("PUT", kRecallPath, FakeReply::silence());
    show();
    tap(0);
    ASSERT_TRUE(bridge_.waitForRequests(1));
    tap(1);
    driver_->doubleTap(*tile(1));
    driver_->advance(0.3);
    EXPECT_EQ(bridge_.requestCount(), 1u);  // the touches went nowhere: the grid ignores them
    // The selection still points at the first tile, so the later touches did not replace it.
    EXPECT_EQ(controller_->selectedSceneIndexPath(), ui::IndexPath::indexPathForItem(0, 0));
}

TEST_F(TodayViewControllerTest, DoubleTapSwitchesOffButNotTheAllOffTile) {
    storeScenes(3, true);
    show();
    // A double tap on the all-off tile sends nothing.
    driver_->doubleTap(*tile(2));
    driver_->advance(0.5);
    EXPECT_EQ(bridge_.requestCount(), 0u);
    driver_->doubleTap(*tile(0));
    driver_->advance(0.5);
    waitIdle();
    ASSERT_EQ(recalls().size(), 1u);
    // A double tap on an ordinary tile sends the same body as switching off the active tile, and
    // leaves the tile unmarked.
    EXPECT_EQ(recalls()[0], std::string(kRecallPath) + R"( {"scene":"c4ca4238a-off-0"})");
    EXPECT_FALSE(marked(0));
}

TEST_F(TodayViewControllerTest, FailureShowsTheToastWhichANewFailureReplaces) {
    storeScenes(2);
    bridge_.stop();  // no bridge, no portal token
    show();
    tap(0);
    waitIdle();
    auto first = toast();
    ASSERT_TRUE(first);
    // The toast is a subview of the grid, and the tree dump shows the toast text key as its text.
    EXPECT_EQ(first->superview(), controller_->collectionView());
    EXPECT_NE(driver_->dumpTree().find("text=\"No connection to Bridge\""), std::string::npos);
    // A failed activation leaves no marker.
    EXPECT_FALSE(marked(0));
    driver_->advance(1.0);
    tap(1);
    waitIdle();
    auto second = toast();
    // A second failure brings a new toast. After 0.3 seconds the first is gone from the view tree,
    // and the second goes within a further 3 seconds.
    EXPECT_NE(first, second);
    driver_->advance(0.3);
    EXPECT_EQ(first->superview(), nullptr);
    driver_->advance(3.0);
    EXPECT_EQ(second->superview(), nullptr);
}

TEST_F(TodayViewControllerTest, LongPressOpensTheCompanionOncePerPress) {
    storeScenes(2);
    show();
    // One press held for 1.5 seconds and one of default length each open the companion URL once
    // and log one long-press event, with no recall sent.
    driver_->longPress(*tile(0), 1.5);
    driver_->longPress(*tile(1));
    EXPECT_EQ(opened_, (std::vector<std::string>{"kxiosappl://widget", "kxiosappl://widget"}));
    auto calls = VNTReportingManager::defaultCallLog()->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Tally logEvent: Widget_LongPressed"), 2);
    EXPECT_EQ(bridge_.requestCount(), 0u);
}

TEST_F(TodayViewControllerTest, DisappearingRemovesTheMarkerAndResignsActive) {
    storeScenes(2);
    show();
    int resigned = 0;
    // Counts will-resign-active notifications, which disappearing is expected to post once.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        ui::ApplicationWillResignActiveNotification, nullptr,
        [&](const pf::Notification&) { ++resigned; });
    tap(0);
    waitIdle();
    ASSERT_TRUE(marked(0));
    // Disappearing clears both the marker and the activated index.
    host_->disappear();
    EXPECT_FALSE(marked(0));
    EXPECT_FALSE(controller_->activatedSceneIndexPath());
    EXPECT_EQ(resigned, 1);
}

TEST_F(TodayViewControllerTest, AStoreThatShrinksBetweenLayouts) {
    storeScenes(4);
    // The 200 ms delay keeps the activation in flight while the store shrinks beneath it.
    bridge_.on("PUT", kRecallPath,
               FakeReply::json(R"([{"success":{}}])").after(std::chrono::milliseconds(200)));
    show();
    tap(2);
    // The tapped index 2 no longer exists once only two scenes remain.
    storeScenes(2);
    controller_->showExplanatoryViewIfNessecary();  // a layout while the activation runs
    EXPECT_EQ(controller_->collectionView()->numberOfItemsInSection(0), 2);
    waitIdle();  // the completion's index is past the end: nothing is marked
    EXPECT_FALSE(controller_->activatedSceneIndexPath());
    EXPECT_TRUE(controller_->collectionView()->isUserInteractionEnabled());
    tap(1);
    waitIdle();
    EXPECT_TRUE(marked(1));
    // With one scene left, the marked index 1 is out of range, so the next layout drops the
    // activated index.
    storeScenes(1);
    controller_->showExplanatoryViewIfNessecary();
    EXPECT_FALSE(controller_->activatedSceneIndexPath());
}

TEST_F(TodayViewControllerTest, DisplayModesAndColoursFromTen) {
    storeScenes(1);
    show("iPhone7,2", "10.0");
    // From system version 10 the text colour is black instead of the white default.
    EXPECT_EQ(controller_->textColor(), ui::Color::blackColor());
    // With one scene the largest available mode is compact; with two it becomes expanded.
    EXPECT_EQ(host_->context()->widgetLargestAvailableDisplayMode(),
              ui::WidgetDisplayMode::Compact);
    TearDown();
    SetUp();
    storeScenes(2);
    show("iPhone7,2", "10.0");
    EXPECT_EQ(host_->context()->widgetLargestAvailableDisplayMode(),
              ui::WidgetDisplayMode::Expanded);
    host_->setActiveDisplayMode(ui::WidgetDisplayMode::Expanded);
    // Even in expanded mode, two scenes ask for a height of 92.
    EXPECT_EQ(controller_->preferredContentSize().height, 92);
}

TEST_F(TodayViewControllerTest, ReportingStartsOncePerProcess) {
    storeScenes(1);
    show();
    auto count = VNTReportingManager::defaultCallLog()->calls().size();
    // A second controller in the same process loads its view, and it must neither start reporting
    // again nor make any further reporting call.
    auto second = std::make_shared<TodayViewController>();
    second->view();  // a second load of the view in the same process
    auto calls = VNTReportingManager::defaultCallLog()->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RPTReporterManager startManager"), 1);
    EXPECT_EQ(calls.size(), count);
}

}  // namespace
