#pragma once

// Plays the operating system for one widget controller: gives it a window as wide as the
// screen, an extension context, and its life cycle (load, appear, disappear, update), and
// sizes it to its preferred content height within the active display mode's maximum
// (display modes exist from system version 10.0: compact at most 110 points high, expanded
// at most 616). Opening a URL goes to the host's handler; without one the answer is NO.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ExtensionContext.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace ui {

class WidgetHost {
public:
    struct Options {
        double width = 0;  // 0: the main screen's width
        double compactMaximumHeight = 110;
        double expandedMaximumHeight = 616;
        // Asked for the widget's margins before system version 10.0.
        EdgeInsets proposedMarginInsets{0, 48, 39, 0};
    };

    explicit WidgetHost(std::shared_ptr<ViewController> controller);
    WidgetHost(std::shared_ptr<ViewController> controller, Options options);
    ~WidgetHost();
    WidgetHost(const WidgetHost&) = delete;
    WidgetHost& operator=(const WidgetHost&) = delete;

    // Loads the controller and shows it: viewDidLoad, then viewWillAppear and viewDidAppear.
    void appear();
    void disappear();
    // Asks the widget to update; the result comes back through the callback.
    void performUpdate(std::function<void(UpdateResult result)> done = nullptr);
    // Switches the active display mode (from 10.0) and tells the widget with its maximum.
    void setActiveDisplayMode(WidgetDisplayMode mode);

    const std::shared_ptr<Window>& window() const { return window_; }
    const std::shared_ptr<ViewController>& controller() const { return controller_; }
    const std::shared_ptr<ExtensionContext>& context() const { return context_; }
    // The widget's current size (and the window's).
    Size widgetSize() const;
    Size maximumSizeForDisplayMode(WidgetDisplayMode mode) const;

    void setOpenURLHandler(std::function<bool(const std::string& url)> handler) {
        urlHandler_ = std::move(handler);
    }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }

private:
    void resize();

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<ViewController> controller_;
    Options options_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ExtensionContext> context_;
    std::function<bool(const std::string& url)> urlHandler_;
    std::vector<std::string> openedURLs_;
    EdgeInsets margins_;
    bool appeared_ = false;
};

}  // namespace ui
