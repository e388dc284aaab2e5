/*
 * Checks that tab taps consult the delegate while setSelectedIndex does not. It also checks that
 * the selected view swaps inside the root view and that reordering tabs keeps the selection on its
 * controller. A recording delegate logs each call it receives, so the final list checks their
 * order.
 */
#include "ui/TabBarController.h"

#include <gtest/gtest.h>

#include "ui/View.h"

namespace {

class RecordingDelegate : public ui::TabBarControllerDelegate {
public:
    // Logs the question even when refusing, so refused taps still appear in calls.
    bool tabBarControllerShouldSelectViewController(
        ui::TabBarController&, const std::shared_ptr<ui::ViewController>& controller) override {
        calls.push_back("should " + controller->title());
        return allow;
    }
    void tabBarControllerDidSelectViewController(
        ui::TabBarController&, const std::shared_ptr<ui::ViewController>& controller) override {
        calls.push_back("did " + controller->title());
    }
    void tabBarControllerDidEndCustomizingViewControllersChanged(ui::TabBarController&,
                                                                 const Controllers&,
                                                                 bool changed) override {
        calls.push_back(changed ? "customized" : "unchanged");
    }
    bool allow = true;
    std::vector<std::string> calls;
};

// Builds a plain controller with a title; titles name both the tabs and the log entries.
std::shared_ptr<ui::ViewController> screen(const std::string& title) {
    auto controller = std::make_shared<ui::ViewController>();
    controller->setTitle(title);
    return controller;
}

TEST(TabBarControllerTest, TapsAskTheDelegateAndCodeDoesNot) {
    auto tabs = std::make_shared<ui::TabBarController>();
    auto one = screen("one");
    auto two = screen("two");
    tabs->setViewControllers({one, two}, false);
    EXPECT_EQ(one, tabs->selectedViewController());
    // Reading view() loads it, which puts the selected controller's view under the root.
    auto root = tabs->view();
    ASSERT_EQ(2u, tabs->tabBar()->buttons().size());
    EXPECT_EQ(root, one->view()->superview());

    auto delegate = std::make_shared<RecordingDelegate>();
    int slotChanges = 0;
    // The observer counts slot changes, and setting the delegate should fire it exactly once.
    tabs->delegateSlot().addObserver([&](const auto&) { ++slotChanges; });
    tabs->setDelegate(delegate);
    EXPECT_EQ(1, slotChanges);

    delegate->allow = false;
    // Sending the button's control event runs its action, which calls selectTabAtIndex as a tap
    // would.
    tabs->tabBar()->buttons()[1]->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(one, tabs->selectedViewController());
    delegate->allow = true;
    tabs->tabBar()->buttons()[1]->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(two, tabs->selectedViewController());
    EXPECT_EQ(root, two->view()->superview());
    EXPECT_EQ(nullptr, one->view()->superview());

    // Not logged, because selecting from code bypasses the delegate.
    tabs->setSelectedIndex(0);
    EXPECT_EQ(one, tabs->selectedViewController());
    tabs->endCustomizingTabBar({two, one});
    EXPECT_EQ(two, tabs->viewControllers()[0]);
    EXPECT_EQ(1u, *tabs->selectedIndex());  // the selection follows its controller
    // The log holds two questions for the refused and the allowed tap, one did for the allowed
    // tap, and customized for the reorder.
    EXPECT_EQ((std::vector<std::string>{"should two", "should two", "did two", "customized"}),
              delegate->calls);
}

}  // namespace
