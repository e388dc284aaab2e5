/*
 * Tests the base screen and the module base's presentation against the UI test harness. It covers
 * the Done button on modal screens, popping of pushed screens, the status bar under the dark tint,
 * orientations per device, showView's choice of presenter, its 0.5 s retry and its window
 * fallback, and findVisibleWindow's order. Each test starts from a fresh reporting environment,
 * with the shared reporter manager reset and a plain root controller on the harness window. A
 * delegate set in one test therefore does not reach the next.
 */
#include "reporting/base/RPTReporterBaseViewController.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/NavigationController.h"

namespace {

// The navigation bar's left button, once the bar is laid out.
std::shared_ptr<ui::Button> leftButtonOf(ui::NavigationController& navigation) {
    navigation.view()->layoutIfNeeded();
    navigation.navigationBar()->layoutIfNeeded();
    return navigation.navigationBar()->leftButton();
}

class RPTReporterBaseViewControllerTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        env_.setUp();
        // Reset on both setup and teardown, so a delegate installed by a test never outlives it.
        RPTReporterManager::resetSharedForTesting();
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(root_);
    }
    void TearDown() override {
        RPTReporterManager::resetSharedForTesting();
        env_.tearDown();
    }

    // Only the idiom is set; every other profile field keeps its default.
    void useDevice(pf::UserInterfaceIdiom idiom) {
        pf::DeviceProfile profile;
        profile.userInterfaceIdiom = idiom;
        pf::Device::setProfile(profile);
    }

    rpttest::ReportingEnvironment env_;
    std::shared_ptr<ui::ViewController> root_;
};

TEST_F(RPTReporterBaseViewControllerTest, DoneDismissesThroughThePresenterOrTakesTheViewAway) {
    // Runs both branches of onDismissModal's presenter check.
    for (bool animated : {true, false}) {
        SCOPED_TRACE(animated);
        auto screen = RPTReporterBaseViewController::initWithModalStyle(true);
        auto navigation = ui::NavigationController::createWithRootViewController(screen);
        root_->presentViewController(navigation, true, nullptr);
        // The screen is presented directly rather than through showView, so the flag stays exactly
        // as set here.
        screen->setModalAnimated(animated);
        // Changed after viewWillAppear saved the earlier style. With no dark tint, nothing else
        // touched it, so Done must bring back 0.
        ui::Application::sharedApplication().setStatusBarStyle(1);  // changed while shown
        auto done = leftButtonOf(*navigation);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->currentTitle(), "Done");
        driver_->tap(*done);
        if (animated) {
            EXPECT_EQ(root_->presentedViewController(), nullptr);
        } else {
            // No dismissal: the presenter still holds it, but its view left the window.
            EXPECT_EQ(root_->presentedViewController(), navigation);
            EXPECT_EQ(navigation->view()->superview(), nullptr);
            // Clears the root's presentation so the next round can present again.
            root_->dismissViewControllerAnimated(false, nullptr);
        }
        EXPECT_EQ(ui::Application::sharedApplication().statusBarStyle(), 0);
    }
}

TEST_F(RPTReporterBaseViewControllerTest, APushedScreenHasNoDoneButtonAndIsPopped) {
    auto navigation = ui::NavigationController::createWithRootViewController(
        std::make_shared<ui::ViewController>());
    window_->setRootViewController(navigation);
    auto screen = std::make_shared<RPTReporterBaseViewController>();
    EXPECT_FALSE(screen->isModal());
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem(), nullptr);
    navigation->pushViewController(screen, false);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    screen->onDismissModal();
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(RPTReporterBaseViewControllerTest, StatusBarFollowsTheDarkTintOnly) {
    // Traced: a dark tint with Black bar gives style 1 while shown, with Default gives 0, and the
    // saved 2 returns afterwards. A tint of 26/255 red or no tint leaves 2 untouched, and the 5
    // set later stays.
    struct Case {
        std::optional<ui::Color> tint;
        ui::BarStyle barStyle;
        int whileShown;
        int afterwards;
    } cases[] = {
        {RPTReporterBaseViewController::darkBarTintColor(), ui::BarStyle::Black, 1, 2},
        {RPTReporterBaseViewController::darkBarTintColor(), ui::BarStyle::Default, 0, 2},
        {ui::Color::colorWithRed(26.0 / 255, 25.0 / 255, 25.0 / 255, 1), ui::BarStyle::Black, 2, 5},
        {std::nullopt, ui::BarStyle::Black, 2, 5},
    };
    auto& application = ui::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whileShown);
        // Set to 2 each round, so this is the style viewWillAppear saves.
        application.setStatusBarStyle(2);
        auto screen = RPTReporterBaseViewController::initWithModalStyle(true);
        auto navigation = ui::NavigationController::createWithRootViewController(screen);
        navigation->navigationBar()->setTintColor(c.tint);
        navigation->navigationBar()->setBarStyle(c.barStyle);
        root_->presentViewController(navigation, false, nullptr);
        EXPECT_EQ(application.statusBarStyle(), c.whileShown);
        application.setStatusBarStyle(5);
        // Dismissal goes through viewWillDisappear here, not onDismissModal, so only the dark-tint
        // rows are restored.
        root_->dismissViewControllerAnimated(false, nullptr);
        // Restored only under the dark tint; otherwise what was set meanwhile stays.
        EXPECT_EQ(application.statusBarStyle(), c.afterwards);
    }
}

TEST_F(RPTReporterBaseViewControllerTest, OrientationsByDevice) {
    auto screen = std::make_shared<RPTReporterBaseViewController>();
    useDevice(pf::UserInterfaceIdiom::Phone);
    // Values 0 and 5, outside the allowed 1, 3 and 4, are rejected on a phone as well.
    for (int orientation : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(orientation);
        EXPECT_EQ(screen->shouldAutorotateToInterfaceOrientation(orientation),
                  orientation == 1 || orientation == 3 || orientation == 4);
    }
    useDevice(pf::UserInterfaceIdiom::Pad);
    // On a tablet even orientation 2 is allowed.
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(2));
}

// The host's choice of the presenting controller.
class PresentingDelegate : public RPTReporterManagerDelegate {
public:
    std::shared_ptr<ui::ViewController> viewControllerForReporterManager(
        RPTReporterManager&, RPTReporterBaseManager&) override {
        return controller;
    }
    std::shared_ptr<ui::ViewController> controller;
};

// Presents a screen from its own viewWillAppear, while it is itself being presented.
class EagerScreen : public ui::ViewController {
public:
    void viewWillAppear(bool) override {
        // exchange empties next, so only the first appearance calls showView. At that moment this
        // controller is itself being presented, which forces showView to defer.
        if (auto screen = std::exchange(next, nullptr)) manager->showView(screen);
    }
    RPTReporterBaseManager* manager = nullptr;
    std::shared_ptr<ui::ViewController> next;
};

// Null unless the presented controller is a navigation controller whose top screen is an SDK
// screen.
std::shared_ptr<RPTReporterBaseViewController> presentedScreen(const ui::ViewController& from) {
    auto navigation =
        std::dynamic_pointer_cast<ui::NavigationController>(from.presentedViewController());
    if (!navigation) return nullptr;
    return std::dynamic_pointer_cast<RPTReporterBaseViewController>(
        navigation->topViewController());
}

TEST_F(RPTReporterBaseViewControllerTest, ShowViewPresentsOnTheTopMostController) {
    RPTReporterBaseManager module;
    auto top = std::make_shared<ui::ViewController>();
    // The root already presents top, so showView must climb past the root to top.
    root_->presentViewController(top, false, nullptr);
    auto screen = RPTReporterBaseViewController::initWithModalStyle(true);
    // Set to false first, to show that showView's presenting path turns it back to true.
    screen->setModalAnimated(false);
    module.showView(screen);
    EXPECT_EQ(presentedScreen(*top), screen);
    EXPECT_TRUE(screen->modalAnimated());
    auto navigation =
        std::static_pointer_cast<ui::NavigationController>(top->presentedViewController());
    EXPECT_EQ(navigation->modalTransitionStyle(), ui::ModalTransitionStyle::CoverVertical);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    // The default tint is expected because the module has no tint of its own and the environment
    // is not the pre-iOS 7 one.
    EXPECT_EQ(navigation->navigationBar()->tintColor(),
              std::optional(ui::Color::colorWithRed(0, 122.0 / 255, 1, 1)));

    // The host's controller wins over the window's root.
    auto delegate = std::make_shared<PresentingDelegate>();
    delegate->controller = std::make_shared<ui::ViewController>();
    RPTReporterManager::sharedReporterManager()->setDelegate(delegate);
    auto second = RPTReporterBaseViewController::initWithModalStyle(true);
    module.showView(second);
    // The delegate's controller is not in any window, yet it becomes the presenter.
    EXPECT_EQ(presentedScreen(*delegate->controller), second);
}

TEST_F(RPTReporterBaseViewControllerTest, ShowViewWaitsWhileAPresentationRuns) {
    RPTReporterBaseManager module;
    // A red tint checks that the delayed retry still builds the bar from the module's settings.
    module.setNavigationBarTintColor(ui::Color::redColor());
    auto eager = std::make_shared<EagerScreen>();
    eager->manager = &module;
    auto screen = RPTReporterBaseViewController::initWithModalStyle(true);
    eager->next = screen;
    root_->presentViewController(eager, false, nullptr);
    // Right after the presentation nothing is shown yet, because showView deferred.
    EXPECT_EQ(eager->presentedViewController(), nullptr);
    // The harness clock: at 0.4 s the retry has not fired; at 0.5 s it has.
    advance(0.4);
    EXPECT_EQ(eager->presentedViewController(), nullptr);
    advance(0.1);
    ASSERT_EQ(presentedScreen(*eager), screen);
    auto navigation =
        std::static_pointer_cast<ui::NavigationController>(eager->presentedViewController());
    EXPECT_EQ(navigation->navigationBar()->tintColor(), std::optional(ui::Color::redColor()));
}

TEST_F(RPTReporterBaseViewControllerTest, ShowViewWithoutARootAddsTheScreenToTheWindow) {
    // With no root and no delegate, showView falls back to adding the view to the window.
    window_->setRootViewController(nullptr);
    RPTReporterBaseManager module;
    auto screen = RPTReporterBaseViewController::initWithModalStyle(true);
    module.showView(screen);
    // The window path turns modalAnimated off, which the Done tap below depends on.
    EXPECT_FALSE(screen->modalAnimated());
    ASSERT_TRUE(screen->navigationController());
    auto navigationView = screen->navigationController()->view();
    EXPECT_EQ(navigationView->superview().get(), window_.get());
    EXPECT_TRUE(screen->isVisible());
    // Done takes the view away again.
    auto done = leftButtonOf(*screen->navigationController());
    ASSERT_TRUE(done);
    // With modalAnimated off and no presenter, Done removes the navigation view from the window.
    driver_->tap(*done);
    EXPECT_EQ(navigationView->superview(), nullptr);
}

TEST_F(RPTReporterBaseViewControllerTest, FindVisibleWindowPrefersAShownWindowWithARoot) {
    RPTReporterBaseManager module;
    EXPECT_EQ(module.findVisibleWindow(), window_.get());
    auto bare = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));  // shown, no root
    auto other = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    other->setRootViewController(std::make_shared<ui::ViewController>());
    // Hiding the key window forces the search; bare is passed over for lacking a root.
    window_->setHidden(true);
    EXPECT_EQ(module.findVisibleWindow(), other.get());
    other->setHidden(true);
    // Once other is hidden, bare is still rootless, so the hidden key window is the fallback.
    EXPECT_EQ(module.findVisibleWindow(), window_.get());  // the hidden key window
}

}  // namespace
