#pragma once

// A stack of controllers under a navigation bar, as the platform's navigation controller:
// push and pop with the appearance calls of the controllers coming and going, and a bar
// showing the top controller's title and bar buttons (a back button when none is on the
// left). The bar is 44 points high at the top; the top controller's view fills the rest.
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationControllerDelegate.h"
#include "ui/ObservedDelegate.h"
#include "ui/ViewController.h"

namespace ui {

class NavigationController;

enum class BarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;

    explicit NavigationBar(const Rect& frame = Rect());

    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style) {
        barStyle_ = style;
        setNeedsDisplay();
    }
    std::optional<Color> barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }

    // The buttons shown for the items (for drivers and tests).
    std::shared_ptr<Button> leftButton() const { return left_; }
    std::shared_ptr<Button> rightButton() const { return right_; }
    std::shared_ptr<Label> titleLabel() const { return title_; }

    void layoutSubviews() override;

private:
    friend class NavigationController;
    std::shared_ptr<Button> makeButton(const std::shared_ptr<BarButtonItem>& item);

    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> barTintColor_;
    bool translucent_ = true;
    NavigationController* controller_ = nullptr;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Button> left_;
    std::shared_ptr<Button> right_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<BarButtonItem> backItem_;
};

class NavigationController : public ViewController {
public:
    NavigationController();
    static std::shared_ptr<NavigationController> createWithRootViewController(
        std::shared_ptr<ViewController> root);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                            bool animated);
    std::shared_ptr<ViewController> topViewController() const;
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(
        const ViewController* controller, bool animated);

    const std::shared_ptr<NavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    void setNavigationBarHidden(bool hidden) { setNavigationBarHidden(hidden, false); }

    void loadView() override;

    // The delegate (not retained), told before and after a controller is shown; setting one
    // tells the observers of the slot.
    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }
    ObservedDelegate<NavigationControllerDelegate>& delegateSlot() { return delegate_; }

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override;

private:
    friend class NavigationBar;
    void show(const std::shared_ptr<ViewController>& from,
              const std::shared_ptr<ViewController>& to, bool animated);
    void layoutContent();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    ObservedDelegate<NavigationControllerDelegate> delegate_;
    bool barHidden_ = false;
};

}  // namespace ui
