#pragma once

// A row of tabs at the bottom that switches between controllers, as the platform's tab-bar
// controller: the selected controller's view fills the space above the 49-point bar. A tap on
// a tab asks the delegate whether to select it, selects it and tells the delegate; setting the
// selection from code tells no one. Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ui/Button.h"
#include "ui/ObservedDelegate.h"
#include "ui/ViewController.h"

namespace ui {

class TabBarController;

// Every method is optional; a delegate that does not answer lets the selection happen.
class TabBarControllerDelegate {
public:
    using Controllers = std::vector<std::shared_ptr<ViewController>>;

    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(
        TabBarController& /*tabBarController*/,
        const std::shared_ptr<ViewController>& /*viewController*/) {
        return true;
    }
    virtual void tabBarControllerDidSelectViewController(
        TabBarController& /*tabBarController*/,
        const std::shared_ptr<ViewController>& /*viewController*/) {}
    virtual void tabBarControllerWillBeginCustomizingViewControllers(
        TabBarController& /*tabBarController*/, const Controllers& /*viewControllers*/) {}
    virtual void tabBarControllerWillEndCustomizingViewControllersChanged(
        TabBarController& /*tabBarController*/, const Controllers& /*viewControllers*/,
        bool /*changed*/) {}
    virtual void tabBarControllerDidEndCustomizingViewControllersChanged(
        TabBarController& /*tabBarController*/, const Controllers& /*viewControllers*/,
        bool /*changed*/) {}
};

// The bar: one button per controller, titled with the controller's title.
class TabBar : public View {
public:
    static constexpr double kHeight = 49;

    explicit TabBar(const Rect& frame = Rect());
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
    void layoutSubviews() override;

private:
    friend class TabBarController;
    std::vector<std::shared_ptr<Button>> buttons_;
};

class TabBarController : public ViewController {
public:
    using Controllers = TabBarControllerDelegate::Controllers;

    TabBarController() = default;

    const Controllers& viewControllers() const { return controllers_; }
    // Replaces the tabs; the first one is selected (none for an empty list).
    void setViewControllers(Controllers controllers, bool animated);
    std::shared_ptr<ViewController> selectedViewController() const;
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    // Selects from code: the delegate is not asked or told.
    void setSelectedIndex(std::size_t index);

    // What a tap on a tab does: the delegate may refuse; otherwise the tab is selected and
    // the delegate told. Answers whether the tab was selected.
    bool selectTabAtIndex(std::size_t index);
    // Rearranging the tabs: the delegate is told when it begins and ends.
    void beginCustomizingTabBar();
    void endCustomizingTabBar(Controllers controllers);

    const std::shared_ptr<TabBar>& tabBar();
    std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }
    ObservedDelegate<TabBarControllerDelegate>& delegateSlot() { return delegate_; }

    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override;

private:
    void show(std::optional<std::size_t> index);
    void rebuildButtons();
    void layoutContent();

    Controllers controllers_;
    std::optional<std::size_t> selected_;
    std::shared_ptr<TabBar> bar_;
    ObservedDelegate<TabBarControllerDelegate> delegate_;
};

}  // namespace ui
