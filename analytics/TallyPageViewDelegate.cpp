/*
 * Installs page-view proxies as the delegates of navigation and tab-bar controllers. Each callback
 * is logged and passed on to the delegate the proxy displaced; a did-show or did-select also
 * counts a page view on the current session. TallyPageViewDelegate keeps the displaced delegate
 * weakly and watches the controller's delegate slot to stay in front of any newly set delegate. It
 * can also be removed, which restores the saved delegate. TallyPageViewDelegateOld holds the
 * displaced delegate strongly and no call removes it from its registry. Every callback traps
 * exceptions inside its own try block.
 */
#include "analytics/TallyPageViewDelegate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analytics/session/TallySession.h"
#include "analytics/support/TallyUtil.h"

namespace {

// The registries own the proxies: a controller does not retain its delegate.
std::vector<std::shared_ptr<TallyPageViewDelegate>>& registry() {
    // Allocated and never freed, so registered proxies stay alive through static destruction.
    static auto* proxies = new std::vector<std::shared_ptr<TallyPageViewDelegate>>;
    return *proxies;
}

std::vector<std::shared_ptr<TallyPageViewDelegateOld>>& oldRegistry() {
    static auto* proxies = new std::vector<std::shared_ptr<TallyPageViewDelegateOld>>;
    return *proxies;
}

void countPageView() {
    // With no current session, the page view is not counted and no error is raised.
    if (auto session = TallySession::currentSession()) session->maybeIncrementPageView();
}

std::string describeController(const ui::ViewController& controller) {
    char text[64];
    // The 64-byte buffer holds "<", a formatted pointer and ">" with room to spare.
    std::snprintf(text, sizeof text, "<%p>", static_cast<const void*>(&controller));
    return text;
}

std::string describeControllers(const std::vector<std::shared_ptr<ui::ViewController>>& list) {
    std::string text = "(";
    for (const auto& controller : list) {
        // A separator goes before every item but the first. So {a, null} gives "(<a>, (null))",
        // and an empty list gives "()".
        if (text.size() > 1) text += ", ";
        text += controller ? describeController(*controller) : "(null)";
    }
    return text + ")";
}

}  // namespace

std::string TallyPageViewProxy::describe(const void* object) {
    if (!object) return "(null)";
    char text[64];
    std::snprintf(text, sizeof text, "<%p>", object);
    return text;
}

void TallyPageViewProxy::navigationControllerWillShowViewControllerAnimated(
    ui::NavigationController& navigationController,
    const std::shared_ptr<ui::ViewController>& viewController, bool animated) {
    try {
        TallyUtil::logf(2, "%@: navigation controller [%@], view controller [%@], animated [%d]",
                        logPrefix_, describeController(navigationController),
                        describe(viewController.get()), animated ? 1 : 0);
        // Logs first, then forwards. With no saved delegate, or one already destroyed, only the
        // log happens.
        if (auto previous = previousNavigationDelegate()) {
            previous->navigationControllerWillShowViewControllerAnimated(navigationController,
                                                                         viewController, animated);
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

void TallyPageViewProxy::navigationControllerDidShowViewControllerAnimated(
    ui::NavigationController& navigationController,
    const std::shared_ptr<ui::ViewController>& viewController, bool animated) {
    try {
        if (auto previous = previousNavigationDelegate()) {
            previous->navigationControllerDidShowViewControllerAnimated(navigationController,
                                                                        viewController, animated);
        }
        countPageView();  // skipped when the forwarded call raised
        TallyUtil::logf(2, "%@: Navigation View [%@], incremented pageViewCount", logPrefix_,
                        describeController(navigationController));
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

bool TallyPageViewProxy::tabBarControllerShouldSelectViewController(
    ui::TabBarController& tabBarController,
    const std::shared_ptr<ui::ViewController>& viewController) {
    // Defaults to true, so the selection is allowed when there is no previous delegate or when it
    // throws before answering.
    bool answer = true;
    try {
        TallyUtil::logf(2, "%@: tabbar controller [%@] view controller [%@]", logPrefix_,
                        describeController(tabBarController), describe(viewController.get()));
        if (auto previous = previousTabBarDelegate()) {
            answer = previous->tabBarControllerShouldSelectViewController(tabBarController,
                                                                          viewController);
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
    return answer;
}

void TallyPageViewProxy::tabBarControllerDidSelectViewController(
    ui::TabBarController& tabBarController,
    const std::shared_ptr<ui::ViewController>& viewController) {
    try {
        // The log announces the increment before the forward and the count. If the previous
        // delegate throws, the count is skipped even though it was logged.
        TallyUtil::logf(
            2, "%@:  tabBarController [%@], viewController [%@], incremented pageViewCount",
            logPrefix_, describeController(tabBarController), describe(viewController.get()));
        if (auto previous = previousTabBarDelegate()) {
            previous->tabBarControllerDidSelectViewController(tabBarController, viewController);
        }
        countPageView();
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

// Both customization callbacks only log and forward; they never count a page view.
void TallyPageViewProxy::tabBarControllerWillBeginCustomizingViewControllers(
    ui::TabBarController& tabBarController, const Controllers& viewControllers) {
    try {
        TallyUtil::logf(2, "%@: tabBarController [%@], viewController [%@]", logPrefix_,
                        describeController(tabBarController), describeControllers(viewControllers));
        if (auto previous = previousTabBarDelegate()) {
            previous->tabBarControllerWillBeginCustomizingViewControllers(tabBarController,
                                                                          viewControllers);
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

void TallyPageViewProxy::tabBarControllerWillEndCustomizingViewControllersChanged(
    ui::TabBarController& tabBarController, const Controllers& viewControllers, bool changed) {
    try {
        TallyUtil::logf(2, "%@: tabBarController [%@], viewController [%@], changed [%d]",
                        logPrefix_, describeController(tabBarController),
                        describeControllers(viewControllers), changed ? 1 : 0);
        if (auto previous = previousTabBarDelegate()) {
            previous->tabBarControllerWillEndCustomizingViewControllersChanged(
                tabBarController, viewControllers, changed);
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

void TallyPageViewProxy::tabBarControllerDidEndCustomizingViewControllersChanged(
    ui::TabBarController& tabBarController, const Controllers& viewControllers, bool changed) {
    try {
        TallyUtil::logf(2, "%@: tabBarController [%@], viewControllers [%@], changed [%d]",
                        logPrefix_, describeController(tabBarController),
                        describeControllers(viewControllers), changed ? 1 : 0);
        if (auto previous = previousTabBarDelegate()) {
            previous->tabBarControllerDidEndCustomizingViewControllersChanged(
                tabBarController, viewControllers, changed);
        }
    } catch (...) {
        TallyUtil::handleCurrentException();
    }
}

// --- TallyPageViewDelegate ---

TallyPageViewDelegate::TallyPageViewDelegate(Passkey)
    : TallyPageViewProxy("TallyPageViewDelegate") {}

void TallyPageViewDelegate::createDelegateOnTarget(
    const std::shared_ptr<ui::ViewController>& target) {
    // A target that is neither a navigation nor a tab-bar controller produces no proxy, and
    // nothing is registered.
    if (auto proxy = initWithTarget(target)) registry().push_back(std::move(proxy));
}

void TallyPageViewDelegate::destroyDelegateOnTarget(
    const std::shared_ptr<ui::ViewController>& target) {
    if (!target) return;
    auto& proxies = registry();
    // Only the first proxy whose target matches is undone; a target that is not found is ignored.
    auto it = std::find_if(proxies.begin(), proxies.end(),
                           [&](const auto& proxy) { return proxy->target() == target; });
    if (it == proxies.end()) return;
    auto proxy = *it;
    if (proxy->navigation_) {
        auto saved = proxy->savedNavigationDelegate_.lock();
        TallyUtil::logf(2, "TallyPageViewDelegate: delegate[%@] destroyed", describe(saved.get()));
        // The saved delegate is restored while the slot observer is still registered. Should the
        // slot notify it, the new delegate equals the saved one, so the observer returns without
        // putting the proxy back.
        proxy->navigation_->setDelegate(proxy->savedNavigationDelegate_);
    } else if (proxy->tabBar_) {
        auto saved = proxy->savedTabBarDelegate_.lock();
        TallyUtil::logf(2, "TallyPageViewDelegate: delegate[%@] destroyed", describe(saved.get()));
        proxy->tabBar_->setDelegate(proxy->savedTabBarDelegate_);
    }
    // Erasing drops the registry's reference, while the local copy keeps the proxy alive until
    // this function returns. Then, if no other reference remains, its destructor removes the slot
    // observer.
    proxies.erase(it);
}

std::shared_ptr<TallyPageViewDelegate> TallyPageViewDelegate::initWithTarget(
    const std::shared_ptr<ui::ViewController>& target) {
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(target);
    auto tabBar = std::dynamic_pointer_cast<ui::TabBarController>(target);
    if (!navigation && !tabBar) return nullptr;
    auto proxy = std::make_shared<TallyPageViewDelegate>(Passkey{});
    proxy->target_ = target;
    proxy->navigation_ = navigation;
    proxy->tabBar_ = tabBar;
    // Captured weakly so the slot observer does not keep the proxy alive; once the proxy is gone,
    // the observer does nothing.
    std::weak_ptr<TallyPageViewDelegate> weak = proxy;
    const void* saved = nullptr;
    if (navigation) {
        proxy->savedNavigationDelegate_ = navigation->delegate();
        // Used only for the creation log line.
        saved = proxy->savedNavigationDelegate_.lock().get();
        navigation->setDelegate(std::static_pointer_cast<ui::NavigationControllerDelegate>(proxy));
        // Whenever the controller's delegate is set to something else, the observer records it as
        // the previous delegate and puts the proxy back. For example, setting delegate X leaves
        // the proxy installed, with X receiving every forwarded call.
        proxy->observer_ = navigation->delegateSlot().addObserver(
            [weak](const std::shared_ptr<ui::NavigationControllerDelegate>& delegate) {
                auto self = weak.lock();
                // Ignores a cleared delegate, the proxy's own reinstall, and a reset to the
                // delegate already saved, which keeps the reinstall from looping.
                if (!self || !delegate) return;
                if (delegate.get() == static_cast<ui::NavigationControllerDelegate*>(self.get()))
                    return;
                if (delegate == self->savedNavigationDelegate_.lock()) return;
                self->savedNavigationDelegate_ = delegate;
                self->navigation_->setDelegate(
                    std::static_pointer_cast<ui::NavigationControllerDelegate>(self));
            });
    } else {
        proxy->savedTabBarDelegate_ = tabBar->delegate();
        saved = proxy->savedTabBarDelegate_.lock().get();
        tabBar->setDelegate(std::static_pointer_cast<ui::TabBarControllerDelegate>(proxy));
        proxy->observer_ = tabBar->delegateSlot().addObserver(
            [weak](const std::shared_ptr<ui::TabBarControllerDelegate>& delegate) {
                auto self = weak.lock();
                // Applies the same filtering as the navigation observer.
                if (!self || !delegate) return;
                if (delegate.get() == static_cast<ui::TabBarControllerDelegate*>(self.get()))
                    return;
                if (delegate == self->savedTabBarDelegate_.lock()) return;
                self->savedTabBarDelegate_ = delegate;
                self->tabBar_->setDelegate(
                    std::static_pointer_cast<ui::TabBarControllerDelegate>(self));
            });
    }
    TallyUtil::logf(2, "TallyPageViewDelegate: delegate[%@] created", describe(saved));
    return proxy;
}

TallyPageViewDelegate::~TallyPageViewDelegate() {
    // initWithTarget sets only one of navigation_ and tabBar_, so only the slot that received
    // observer_ is touched.
    if (navigation_) navigation_->delegateSlot().removeObserver(observer_);
    if (tabBar_) tabBar_->delegateSlot().removeObserver(observer_);
}

std::shared_ptr<ui::NavigationControllerDelegate>
TallyPageViewDelegate::previousNavigationDelegate() const {
    // Weak, so if the displaced delegate has been destroyed this is null and callbacks forward
    // nowhere.
    return savedNavigationDelegate_.lock();
}

std::shared_ptr<ui::TabBarControllerDelegate> TallyPageViewDelegate::previousTabBarDelegate()
    const {
    return savedTabBarDelegate_.lock();
}

// --- TallyPageViewDelegateOld ---

TallyPageViewDelegateOld::TallyPageViewDelegateOld(Passkey)
    : TallyPageViewProxy("TallyPageViewDelegateOld") {}

void TallyPageViewDelegateOld::createDelegateOnTarget(
    const std::shared_ptr<ui::ViewController>& target) {
    // The current delegate is passed strongly, so it lives as long as the proxy stays in the
    // registry. No slot observer is added, so a later setDelegate on the controller replaces the
    // proxy for good.
    if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(target)) {
        auto proxy = initWithDelegate(navigation->delegate(), nullptr);
        navigation->setDelegate(std::static_pointer_cast<ui::NavigationControllerDelegate>(proxy));
        oldRegistry().push_back(std::move(proxy));
    } else if (auto tabBar = std::dynamic_pointer_cast<ui::TabBarController>(target)) {
        auto proxy = initWithDelegate(nullptr, tabBar->delegate());
        tabBar->setDelegate(std::static_pointer_cast<ui::TabBarControllerDelegate>(proxy));
        oldRegistry().push_back(std::move(proxy));
    }
}

std::shared_ptr<TallyPageViewDelegateOld> TallyPageViewDelegateOld::initWithDelegate(
    std::shared_ptr<ui::NavigationControllerDelegate> navigationDelegate,
    std::shared_ptr<ui::TabBarControllerDelegate> tabBarDelegate) {
    auto proxy = std::make_shared<TallyPageViewDelegateOld>(Passkey{});
    // The log names the navigation delegate when there is one, otherwise the tab-bar delegate, or
    // "(null)" when both are empty.
    const void* saved = navigationDelegate ? static_cast<const void*>(navigationDelegate.get())
                                           : static_cast<const void*>(tabBarDelegate.get());
    proxy->navigationDelegate_ = std::move(navigationDelegate);
    proxy->tabBarDelegate_ = std::move(tabBarDelegate);
    TallyUtil::logf(2, "TallyPageViewDelegateOld: delegate[%@] created", describe(saved));
    return proxy;
}
