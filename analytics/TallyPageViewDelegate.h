#pragma once

// Counts the screen changes of a navigation or tab-bar controller as page views: a proxy takes
// the controller's delegate slot and forwards every call to the delegate that was there, so the
// application's own delegate keeps working. TallyPageViewDelegate keeps the controller, follows
// the slot (a delegate the application sets later becomes the forwarding target while the
// proxy stays in front) and can be removed; TallyPageViewDelegateOld is installed for good and
// keeps its previous delegate alive. The registries own the proxies. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/NavigationController.h"
#include "ui/TabBarController.h"

// The callbacks both proxies share: forwarding, counting and the log lines (prefixed with the
// class name).
class TallyPageViewProxy : public ui::NavigationControllerDelegate,
                           public ui::TabBarControllerDelegate {
public:
    TallyPageViewProxy(const TallyPageViewProxy&) = delete;
    TallyPageViewProxy& operator=(const TallyPageViewProxy&) = delete;

    void navigationControllerWillShowViewControllerAnimated(
        ui::NavigationController& navigationController,
        const std::shared_ptr<ui::ViewController>& viewController, bool animated) override;
    void navigationControllerDidShowViewControllerAnimated(
        ui::NavigationController& navigationController,
        const std::shared_ptr<ui::ViewController>& viewController, bool animated) override;
    bool tabBarControllerShouldSelectViewController(
        ui::TabBarController& tabBarController,
        const std::shared_ptr<ui::ViewController>& viewController) override;
    void tabBarControllerDidSelectViewController(
        ui::TabBarController& tabBarController,
        const std::shared_ptr<ui::ViewController>& viewController) override;
    void tabBarControllerWillBeginCustomizingViewControllers(
        ui::TabBarController& tabBarController, const Controllers& viewControllers) override;
    void tabBarControllerWillEndCustomizingViewControllersChanged(
        ui::TabBarController& tabBarController, const Controllers& viewControllers,
        bool changed) override;
    void tabBarControllerDidEndCustomizingViewControllersChanged(
        ui::TabBarController& tabBarController, const Controllers& viewControllers,
        bool changed) override;

protected:
    explicit TallyPageViewProxy(std::string logPrefix) : logPrefix_(std::move(logPrefix)) {}
    // The delegate calls are forwarded to (null: none).
    virtual std::shared_ptr<ui::NavigationControllerDelegate> previousNavigationDelegate()
        const = 0;
    virtual std::shared_ptr<ui::TabBarControllerDelegate> previousTabBarDelegate() const = 0;
    // "%@" of a delegate in log lines.
    static std::string describe(const void* object);

    const std::string logPrefix_;
};

class TallyPageViewDelegate final : public TallyPageViewProxy,
                                    public std::enable_shared_from_this<TallyPageViewDelegate> {
    struct Passkey {};

public:
    // Installs a proxy on a navigation or tab-bar controller; anything else is ignored.
    static void createDelegateOnTarget(const std::shared_ptr<ui::ViewController>& target);
    // Gives the first proxy of the controller's its saved delegate back and releases it.
    static void destroyDelegateOnTarget(const std::shared_ptr<ui::ViewController>& target);
    static std::shared_ptr<TallyPageViewDelegate> initWithTarget(
        const std::shared_ptr<ui::ViewController>& target);

    explicit TallyPageViewDelegate(Passkey);
    ~TallyPageViewDelegate() override;

    const std::shared_ptr<ui::ViewController>& target() const { return target_; }

protected:
    std::shared_ptr<ui::NavigationControllerDelegate> previousNavigationDelegate() const override;
    std::shared_ptr<ui::TabBarControllerDelegate> previousTabBarDelegate() const override;

private:
    void delegateChanged(const void* newDelegate);

    std::shared_ptr<ui::ViewController> target_;  // retained
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<ui::TabBarController> tabBar_;
    std::weak_ptr<ui::NavigationControllerDelegate> savedNavigationDelegate_;
    std::weak_ptr<ui::TabBarControllerDelegate> savedTabBarDelegate_;
    std::uint64_t observer_ = 0;
};

class TallyPageViewDelegateOld final
    : public TallyPageViewProxy,
      public std::enable_shared_from_this<TallyPageViewDelegateOld> {
    struct Passkey {};

public:
    static void createDelegateOnTarget(const std::shared_ptr<ui::ViewController>& target);
    // A proxy that forwards to (and keeps) the given delegates.
    static std::shared_ptr<TallyPageViewDelegateOld> initWithDelegate(
        std::shared_ptr<ui::NavigationControllerDelegate> navigationDelegate,
        std::shared_ptr<ui::TabBarControllerDelegate> tabBarDelegate);

    explicit TallyPageViewDelegateOld(Passkey);

protected:
    std::shared_ptr<ui::NavigationControllerDelegate> previousNavigationDelegate() const override {
        return navigationDelegate_;
    }
    std::shared_ptr<ui::TabBarControllerDelegate> previousTabBarDelegate() const override {
        return tabBarDelegate_;
    }

private:
    std::shared_ptr<ui::NavigationControllerDelegate> navigationDelegate_;  // retained
    std::shared_ptr<ui::TabBarControllerDelegate> tabBarDelegate_;          // retained
};
