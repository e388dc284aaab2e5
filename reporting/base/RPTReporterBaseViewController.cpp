/*
 * Implements the base table screen: the Done button on modal screens, removal in onDismissModal,
 * and status bar handling. viewWillAppear saves the application's status bar style. Only when the
 * navigation bar carries the SDK's dark tint does it switch the style according to the bar style.
 * viewWillDisappear restores the saved style only under that tint, while onDismissModal restores
 * it in every case. modalAnimated, which the module's showView sets, decides whether Done
 * dismisses through the presenter or pulls the navigation view out of its window.
 */
#include "reporting/base/RPTReporterBaseViewController.h"

#include "platform/Device.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"

RPTReporterBaseViewController::RPTReporterBaseViewController(ui::TableViewStyle style)
    : ui::TableViewController(style) {}

RPTReporterBaseViewController::RPTReporterBaseViewController(ui::TableViewStyle style, bool modal)
    : ui::TableViewController(style), modal_(modal) {
    if (!modal_) return;
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::createWithBarButtonSystemItem(
        ui::BarButtonSystemItem::Done, [alive = std::weak_ptr<int>(alive_), self = this](auto&) {
            if (alive.lock()) self->onDismissModal();
        }));
}

std::shared_ptr<RPTReporterBaseViewController> RPTReporterBaseViewController::initWithModalStyle(
    bool modal) {
    return std::make_shared<RPTReporterBaseViewController>(ui::TableViewStyle::Plain, modal);
}

ui::Color RPTReporterBaseViewController::darkBarTintColor() {
    return ui::Color::colorWithRed(25.0 / 255, 25.0 / 255, 25.0 / 255, 1);
}

void RPTReporterBaseViewController::onDismissModal() {
    // The screen may be the last owner of itself once it leaves its navigation controller.
    auto keep = shared_from_this();
    if (modal_) {
        auto presenter = presentingViewController();
        // Without a presenter, or with modalAnimated off, the navigation view is removed instead.
        // With no navigation controller at all, nothing is removed.
        if (presenter && modalAnimated_) {
            presenter->dismissViewControllerAnimated(true, nullptr);
        } else if (auto* navigation = navigationController()) {
            navigation->view()->removeFromSuperview();
        }
    } else if (auto* navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
    // Restored unconditionally, unlike in viewWillDisappear, which restores only under the dark
    // tint.
    ui::Application::sharedApplication().setStatusBarStyle(statusBarStyle_);
}

bool RPTReporterBaseViewController::barTintIsDark() {
    auto* navigation = navigationController();
    if (!navigation) return false;
    // An exact colour match: a tint of 26/255 grey does not count as dark.
    return navigation->navigationBar()->tintColor() == std::optional(darkBarTintColor());
}

void RPTReporterBaseViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    auto& application = ui::Application::sharedApplication();
    statusBarStyle_ = application.statusBarStyle();
    if (barTintIsDark()) {
        const bool lightContent =
            navigationController()->navigationBar()->barStyle() != ui::BarStyle::Default;
        application.setStatusBarStyle(lightContent ? 1 : 0);
    }
}

void RPTReporterBaseViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    if (barTintIsDark()) ui::Application::sharedApplication().setStatusBarStyle(statusBarStyle_);
}

bool RPTReporterBaseViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    if (pf::Device::userInterfaceIdiom() != pf::UserInterfaceIdiom::Phone) return true;
    return orientation == 1 || orientation == 3 || orientation == 4;
}
