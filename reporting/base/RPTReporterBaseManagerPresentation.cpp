// The module base's presentation of the SDK's screens: the visible window, the navigation
// controller around a screen and showView.

#include <chrono>

#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "reporting/base/RPTReporterBaseViewController.h"
#include "reporting/base/RPTReporterEntry.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

ui::Window* RPTReporterBaseManager::findVisibleWindow() const {
    auto& application = ui::Application::sharedApplication();
    ui::Window* key = application.keyWindow();
    // With no key window, or a key window that shows, that window is the answer without any
    // search.
    if (!key || !key->isHidden()) return key;
    // Windows are checked in the application's order. A shown window without a root controller is
    // skipped.
    for (ui::Window* window : application.windows()) {
        if (!window->isHidden() && window->rootViewController()) {
            RPT_INFO("UIWindow with rootViewController found: %@", window->dumpClassName());
            return window;
        }
    }
    return key;
}

std::shared_ptr<ui::NavigationController>
RPTReporterBaseManager::customNavigationControllerWithRootViewController(
    std::shared_ptr<ui::ViewController> viewController,
    ui::ModalPresentationStyle presentationStyle) const {
    auto navigation =
        ui::NavigationController::createWithRootViewController(std::move(viewController));
    const auto& bar = navigation->navigationBar();
    bar->setBarStyle(static_cast<ui::BarStyle>(barStyle_));
    // An explicit tint always wins. Otherwise the default tint is set only outside the pre-iOS 7
    // environment, and there the bar keeps its own tint.
    if (navigationBarTintColor_) {
        bar->setTintColor(navigationBarTintColor_);
    } else if (!rpt_isPreiOS7Environment()) {
        bar->setTintColor(ui::Color::colorWithRed(0, 122.0 / 255, 1, 1));
    }
    navigation->setModalPresentationStyle(presentationStyle);
    return navigation;
}

void RPTReporterBaseManager::showView(std::shared_ptr<ui::ViewController> viewController) {
    if (!viewController) return;
    std::shared_ptr<ui::ViewController> parent;
    // The host delegate's controller is asked for first. The window's root is used only when the
    // delegate gives none.
    if (auto entry = RPTReporterEntry::shared()) parent = entry->delegateViewController(*this);
    ui::Window* window = findVisibleWindow();
    // The walk then climbs the presented chain, so the new screen goes on top of whatever is
    // already presented.
    if (!parent && window) parent = window->rootViewController();
    while (parent && parent->presentedViewController()) parent = parent->presentedViewController();

    if (parent && parent->isBeingPresented()) {
        RPT_WARNING(
            "There is already a view controller being presented onto the parentViewController. "
            "Delaying presenting the new view controller by 0.5s.");
        pf::DispatchQueue::main()->after(
            std::chrono::milliseconds(500),
            [alive = std::weak_ptr<int>(alive_), self = this, viewController] {
                // The retry reruns the whole choice of presenter, so it can land on a different
                // controller than the first attempt.
                if (alive.lock()) self->showView(viewController);
            });
        return;
    }

    // Any earlier navigation controller is released before the new one is built, so only the
    // latest screen is held.
    navController_.reset();
    navController_ = customNavigationControllerWithRootViewController(
        viewController, static_cast<ui::ModalPresentationStyle>(modalPresentationStyle_));
    // Only SDK screens carry the modalAnimated flag; any other controller is still wrapped and
    // shown without it.
    auto* screen = dynamic_cast<RPTReporterBaseViewController*>(viewController.get());

    if (!parent) {
        RPT_INFO("No rootViewController found, using UIWindow-approach: %@",
                 window ? window->dumpClassName() : std::string("(null)"));
        // Turning modalAnimated off makes the screen's Done button take the view out of the window
        // instead of asking a presenter to dismiss it.
        if (screen) screen->setModalAnimated(false);
        if (window) {
            // A view added straight to a window gets its appearance calls from us.
            navController_->view()->setFrame(window->bounds());
            navController_->beginAppearance(true, false);
            window->addSubview(navController_->view());
            navController_->endAppearance();
        }
        return;
    }
    navController_->setModalTransitionStyle(ui::ModalTransitionStyle::CoverVertical);
    // On a tablet this overrides modalPresentationStyle_, whatever the module was set to.
    if (pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad) {
        navController_->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    }
    if (screen) screen->setModalAnimated(true);
    parent->presentViewController(navController_, true, nullptr);
}
