/*
 * Tests drive real navigation and tab-bar controllers through Tally's page-view logging and check
 * two things: each screen change is counted, and the application's own delegates still receive the
 * calls. AppNavigationDelegate and AppTabBarDelegate record what reaches them, and SilentDelegate
 * gives forwarding nothing to reach. The fixture starts a session against a fake report endpoint
 * in SetUp. pageViews reads the count and then moves the virtual clock on, so the next change
 * falls outside the previous one's window. TearDown resets Tally and runs pending main-loop work
 * before the base fixture tears down.
 */
#include "analytics/TallyPageViewDelegate.h"

#include <gtest/gtest.h>

#include "analytics/Tally.h"
#include "analytics/TallyImpl.h"
#include "platform/Clock.h"
#include "testing/analytics/TallySenderTestSupport.h"

namespace {

// The application's own delegates: they record what reaches them.
class AppNavigationDelegate : public ui::NavigationControllerDelegate {
public:
    void navigationControllerDidShowViewControllerAnimated(
        ui::NavigationController&, const std::shared_ptr<ui::ViewController>& shown,
        bool) override {
        // The parameter shadows the member, so this-> picks the vector; the order of entries is
        // the order the forwarded calls arrived.
        this->shown.push_back(shown);
    }
    std::vector<std::shared_ptr<ui::ViewController>> shown;
};

class AppTabBarDelegate : public ui::TabBarControllerDelegate {
public:
    bool tabBarControllerShouldSelectViewController(
        ui::TabBarController&, const std::shared_ptr<ui::ViewController>&) override {
        // Counts every ask and returns allow, so a test can veto a selection and also check how
        // often the proxy consulted this delegate.
        ++asked;
        return allow;
    }
    bool allow = true;
    int asked = 0;
};

// A delegate that implements nothing.
class SilentDelegate : public ui::NavigationControllerDelegate,
                       public ui::TabBarControllerDelegate {};

class TallyPageViewDelegateTest : public tallytest::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Tally::resetForTesting();
        // Every report POST gets an empty answer, so sessions started by the tests send without
        // failing.
        service_.on("POST", service_.reportPath(), kxtest::FakeAnalyticsService::answer({}));
        Tally::startSession("ABCD1234EFGH5678IJKL");
    }
    void TearDown() override {
        Tally::resetForTesting();
        pf::RunLoop::main().runPending();
        ServiceFixture::TearDown();
    }
    // Page views counted so far (the queue has run what was asked); then time moves on past
    // the 0.3 s window.
    std::int32_t pageViews() {
        // The count is read before the clock moves. Advancing one second is well past 0.3 s, so
        // the next screen change is counted on its own.
        const std::int32_t count = TallyImpl::instance()->pageViewCount();
        clock_->advance(std::chrono::seconds(1));
        return count;
    }
    static std::shared_ptr<ui::ViewController> screen(const std::string& title) {
        auto controller = std::make_shared<ui::ViewController>();
        controller->setTitle(title);
        return controller;
    }

    // clock_ is declared before useClock_, and members are built in declaration order, so the
    // clock exists when ScopedClock takes it.
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock_{clock_};
};

TEST_F(TallyPageViewDelegateTest, NavigationPushesCountAndReachTheAppsDelegate) {
    auto navigation = ui::NavigationController::createWithRootViewController(screen("root"));
    auto appDelegate = std::make_shared<AppNavigationDelegate>();
    navigation->setDelegate(appDelegate);
    Tally::logAllPageViewsForTarget(navigation);
    // The proxy now sits in the slot in front of the app's delegate.
    EXPECT_NE(appDelegate, navigation->delegate());

    auto details = screen("details");
    navigation->pushViewController(details, false);
    // One push gives one page view, and the pushed controller also reaches the app's delegate
    // through the proxy.
    EXPECT_EQ(1, pageViews());
    ASSERT_EQ(1u, appDelegate->shown.size());
    EXPECT_EQ(details, appDelegate->shown[0]);

    // A delegate the application sets later is served behind the proxy.
    auto later = std::make_shared<AppNavigationDelegate>();
    // Setting a new delegate does not push the proxy out. The pop is counted, and only the new
    // delegate receives it, so the first one stays at one entry.
    navigation->setDelegate(later);
    EXPECT_NE(later, navigation->delegate());
    navigation->popViewControllerAnimated(false);
    EXPECT_EQ(2, pageViews());
    EXPECT_EQ(1u, later->shown.size());
    EXPECT_EQ(1u, appDelegate->shown.size());

    // Stopping puts the later delegate back into the slot. The next push reaches it directly, but
    // the count stays at 2.
    Tally::stopLogPageViewsForTarget(navigation);
    EXPECT_EQ(later, navigation->delegate());
    navigation->pushViewController(screen("again"), false);
    EXPECT_EQ(2, pageViews());
    EXPECT_EQ(2u, later->shown.size());
}

TEST_F(TallyPageViewDelegateTest, TabSelectionAsksTheAppsDelegate) {
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({screen("one"), screen("two"), screen("three")}, false);
    Tally::logAllPageViewsForTarget(tabs);
    EXPECT_TRUE(tabs->selectTabAtIndex(1));  // no delegate of its own: YES
    EXPECT_EQ(1, pageViews());

    auto appDelegate = std::make_shared<AppTabBarDelegate>();
    tabs->setDelegate(appDelegate);
    appDelegate->allow = false;
    // The app's veto is passed back through the proxy: the selection stays on index 1 and no page
    // view is added.
    EXPECT_FALSE(tabs->selectTabAtIndex(2));
    EXPECT_EQ(1u, *tabs->selectedIndex());
    EXPECT_EQ(1, pageViews());
    appDelegate->allow = true;
    tabs->view();
    // A touch on the first tab button also consults the delegate. asked ends at 2: once for the
    // vetoed selectTabAtIndex(2) and once for this touch; the earlier selection came before the
    // delegate was set.
    tabs->tabBar()->buttons()[0]->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(0u, *tabs->selectedIndex());
    EXPECT_EQ(2, appDelegate->asked);
    EXPECT_EQ(2, pageViews());
}

TEST_F(TallyPageViewDelegateTest, OthersIgnoredAndChainedProxiesCountOnce) {
    // A plain view controller is neither kind, so both install calls leave it alone and nothing is
    // counted.
    Tally::logAllPageViewsForTarget(screen("plain"));  // neither navigation nor tabs
    Tally::logAllPageViews(screen("plain"));

    auto navigation = ui::NavigationController::createWithRootViewController(screen("root"));
    auto silent = std::make_shared<SilentDelegate>();
    // SilentDelegate derives from both delegate interfaces; the cast picks the navigation base for
    // setDelegate.
    navigation->setDelegate(std::static_pointer_cast<ui::NavigationControllerDelegate>(silent));
    // Two proxies end up chained on the same controller, one forwarding to the other.
    Tally::logAllPageViews(navigation);
    Tally::logAllPageViewsForTarget(navigation);
    navigation->pushViewController(screen("details"), false);
    EXPECT_EQ(1, pageViews());  // two proxies ask, the session counts once
    silent.reset();             // the old proxy keeps it alive
    navigation->popViewControllerAnimated(false);
    // The pop after dropping the test's reference still forwards through the chain and adds
    // exactly one more page view.
    EXPECT_EQ(2, pageViews());
}

}  // namespace
