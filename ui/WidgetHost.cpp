/*
 * Runs a widget's view controller in its own window. It sizes the window to the widget's width and
 * to a height limit that depends on the display mode. The extension context it builds sends the
 * widget's URL opens and size changes back to this host through callbacks. Those callbacks hold a
 * weak copy of alive_, so they become no-ops once the host is destroyed, even if the widget keeps
 * the context. appear loads the view, asks for margins, sizes the window and shows it. Later size
 * changes go through resize.
 */
#include "ui/WidgetHost.h"

#include <algorithm>

#include "ui/Screen.h"
#include "ui/View.h"

namespace ui {

WidgetHost::WidgetHost(std::shared_ptr<ViewController> controller)
    : WidgetHost(std::move(controller), Options{}) {}

WidgetHost::WidgetHost(std::shared_ptr<ViewController> controller, Options options)
    : controller_(std::move(controller)), options_(options) {
    // A width of zero or less falls back to the main screen's width.
    if (options_.width <= 0) options_.width = Screen::mainScreen().bounds().width();
    ExtensionContext::Host host;
    // The context may outlive the host (a widget can keep it): calls check the host lives.
    std::weak_ptr<bool> alive = alive_;
    host.openURL = [this, alive](const std::string& url) {
        if (alive.expired()) return false;
        // Every URL is recorded, even when there is no handler, in which case the result is false.
        openedURLs_.push_back(url);
        return urlHandler_ ? urlHandler_(url) : false;
    };
    host.preferredContentSizeDidChange = [this, alive](ViewController&) {
        if (!alive.expired()) resize();
    };
    host.maximumSizeForDisplayMode = [this, alive](WidgetDisplayMode mode) {
        return alive.expired() ? Size() : maximumSizeForDisplayMode(mode);
    };
    context_ = std::make_shared<ExtensionContext>(std::move(host));
    controller_->setExtensionContext(context_);
    // The window starts at the compact maximum height until resize sets the real height.
    window_ = std::make_shared<Window>(Rect(0, 0, options_.width, options_.compactMaximumHeight));
}

WidgetHost::~WidgetHost() { alive_.reset(); }

Size WidgetHost::maximumSizeForDisplayMode(WidgetDisplayMode mode) const {
    return {options_.width, mode == WidgetDisplayMode::Compact ? options_.compactMaximumHeight
                                                               : options_.expandedMaximumHeight};
}

void WidgetHost::appear() {
    if (appeared_) return;
    appeared_ = true;
    controller_->view();  // viewDidLoad
    if (auto* provider = dynamic_cast<WidgetProviding*>(controller_.get())) {
        if (!ExtensionContext::respondsToDisplayModes()) {
            // Margins are asked for only when display modes are not supported; otherwise they stay
            // as they were.
            margins_ =
                provider->widgetMarginInsetsForProposedMarginInsets(options_.proposedMarginInsets);
        }
    }
    // The first resize sizes the window before setting its root. The second runs after the
    // appearance callbacks from setRootViewController have finished.
    resize();
    window_->setRootViewController(controller_);
    resize();
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
}

void WidgetHost::disappear() {
    if (!appeared_) return;
    appeared_ = false;
    // Passes a non-animated disappearance to the controller; the window itself is left as it is.
    controller_->beginAppearance(false, false);
    controller_->endAppearance();
}

void WidgetHost::performUpdate(std::function<void(UpdateResult result)> done) {
    auto* provider = dynamic_cast<WidgetProviding*>(controller_.get());
    if (!provider) {
        // A controller that does not provide widget updates reports Failed at once.
        if (done) done(UpdateResult::Failed);
        return;
    }
    provider->widgetPerformUpdateWithCompletionHandler([done](UpdateResult result) {
        if (done) done(result);
    });
}

void WidgetHost::setActiveDisplayMode(WidgetDisplayMode mode) {
    // Without display-mode support the call is ignored, including the notification to the provider
    // and the resize.
    if (!ExtensionContext::respondsToDisplayModes()) return;
    context_->setActiveDisplayMode(mode);
    if (auto* provider = dynamic_cast<WidgetProviding*>(controller_.get())) {
        provider->widgetActiveDisplayModeDidChange(mode, maximumSizeForDisplayMode(mode));
    }
    resize();
}

Size WidgetHost::widgetSize() const { return window_->frame().size; }

void WidgetHost::resize() {
    // A positive preferred height wins; otherwise the current height is kept. For example,
    // preferred 500 with a limit of 400 gives 400. The limit comes from the active mode when
    // display modes are supported.
    double preferred = controller_->preferredContentSize().height;
    double height = preferred > 0 ? preferred : window_->frame().height();
    double maximum = options_.expandedMaximumHeight;
    if (ExtensionContext::respondsToDisplayModes()) {
        maximum = maximumSizeForDisplayMode(context_->widgetActiveDisplayMode()).height;
    }
    height = std::min(height, maximum);
    window_->setFrame(Rect(0, 0, options_.width, height));
    // The view is resized only once it is loaded, so resizing never loads it. Its width is the
    // widget width minus the side margins, and never below 0: 320 with margins of 16 and 16 gives
    // 288.
    if (controller_->isViewLoaded()) {
        double left = margins_.left, right = margins_.right;
        controller_->view()->setFrame(
            Rect(left, 0, std::max(0.0, options_.width - left - right), height));
    }
    window_->layoutIfNeeded();
}

}  // namespace ui
