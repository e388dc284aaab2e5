/*
 * Checks the lifecycle callback order for modal presentation and dismissal, for navigation push
 * and pop, and for bar button items acting through the navigation bar. A logging Screen subclass
 * records each callback into a log held by the fixture, so each test compares the full call
 * sequence.
 */
#include "ui/ViewController.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/NavigationController.h"

namespace ui {
namespace {

using Log = std::vector<std::string>;

// Appends "name.event" to the shared log on every lifecycle callback. The log is held by
// reference, so it must outlive the controller.
class Screen : public ViewController {
public:
    Screen(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { log_.push_back(name_ + ".didLoad"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
    Log& log_;
};

class ViewControllerTest : public testing::UiTest {
protected:
    Log log_;
};

TEST_F(ViewControllerTest, PresentAndDismissCallTheLifeCycleInOrder) {
    auto root = std::make_shared<Screen>("root", log_);
    window_->setRootViewController(root);
    // Setting a root controller loads and shows it right away, inside the call.
    EXPECT_EQ(log_, (Log{"root.didLoad", "root.willAppear", "root.didAppear"}));
    log_.clear();

    auto modal = std::make_shared<Screen>("modal", log_);
    bool presented = false;
    root->presentViewController(modal, true, [&] {
        presented = true;
        log_.push_back("completion");
    });
    EXPECT_TRUE(presented);
    // modal.didLoad comes first, because presenting loads the view before any appearance call.
    // root finishes disappearing only after modal has appeared.
    EXPECT_EQ(log_, (Log{"modal.didLoad", "root.willDisappear", "modal.willAppear",
                         "modal.didAppear", "root.didDisappear", "completion"}));
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->view()->window(), window_.get());
    // The default full-screen style covers root, so its view is taken out of the window.
    EXPECT_EQ(root->view()->window(), nullptr);  // covered
    log_.clear();

    // The presented controller dismissing itself goes through its presenter.
    modal->dismissViewControllerAnimated(true, [&] { log_.push_back("completion"); });
    // Dismissing from the modal side uses root as the host. root is told it will appear before
    // modal's didDisappear, and its view goes back into the window.
    EXPECT_EQ(log_, (Log{"modal.willDisappear", "root.willAppear", "modal.didDisappear",
                         "root.didAppear", "completion"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(root->view()->window(), window_.get());
    EXPECT_EQ(modal->view()->window(), nullptr);
}

TEST_F(ViewControllerTest, PushAndPopCallTheLifeCycleInOrder) {
    auto first = std::make_shared<Screen>("first", log_);
    auto nav = NavigationController::createWithRootViewController(first);
    window_->setRootViewController(nav);
    EXPECT_EQ(log_, (Log{"first.didLoad", "first.willAppear", "first.didAppear"}));
    log_.clear();

    auto second = std::make_shared<Screen>("second", log_);
    second->setTitle("Second");
    nav->pushViewController(second, true);
    EXPECT_EQ(log_, (Log{"first.willDisappear", "second.didLoad", "second.willAppear",
                         "first.didDisappear", "second.didAppear"}));
    EXPECT_EQ(second->navigationController(), nav.get());
    // The bar takes its title and buttons from the pushed item only during a layout pass.
    window_->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "Second");
    ASSERT_TRUE(nav->navigationBar()->leftButton());  // back
    log_.clear();

    // Tapping the back button pops the top controller, which gives the reverse order of calls and
    // leaves one controller on the stack.
    driver_->tap(*nav->navigationBar()->leftButton());
    EXPECT_EQ(log_, (Log{"second.willDisappear", "first.willAppear", "second.didDisappear",
                         "first.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(ViewControllerTest, BarButtonItemsActFromTheBar) {
    auto screen = std::make_shared<Screen>("screen", log_);
    int saved = 0;
    screen->navigationItem().setRightBarButtonItem(BarButtonItem::createWithBarButtonSystemItem(
        BarButtonSystemItem::Save, [&](BarButtonItem&) { ++saved; }));
    auto nav = NavigationController::createWithRootViewController(screen);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
    auto right = nav->navigationBar()->rightButton();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->currentTitle(), "Save");
    driver_->tap(*right);
    EXPECT_EQ(saved, 1);
    screen->navigationItem().rightBarButtonItem()->setEnabled(false);
    // The disabled state reaches the bar's button only after a layout. After that, a tap no longer
    // runs the action, so the count stays at 1.
    window_->layoutIfNeeded();
    driver_->tap(*nav->navigationBar()->rightButton());
    EXPECT_EQ(saved, 1);
}

}  // namespace
}  // namespace ui
