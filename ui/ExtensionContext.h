#pragma once

// The widget side of a Today extension, as the platform's: the widget protocol a widget
// controller adopts, and the extension context through which it opens URLs and, from system
// version 10.0 on, reads and sets its display modes. A WidgetHost plays the system behind it.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "ui/Geometry.h"

namespace ui {

class ViewController;

enum class UpdateResult { NewData = 0, NoData = 1, Failed = 2 };
enum class WidgetDisplayMode { Compact = 0, Expanded = 1 };

class WidgetProviding {
public:
    virtual ~WidgetProviding() = default;
    virtual void widgetPerformUpdateWithCompletionHandler(
        std::function<void(UpdateResult result)> completionHandler) {
        completionHandler(UpdateResult::NewData);
    }
    virtual EdgeInsets widgetMarginInsetsForProposedMarginInsets(EdgeInsets defaultMarginInsets) {
        return defaultMarginInsets;
    }
    virtual void widgetActiveDisplayModeDidChange(WidgetDisplayMode /*activeDisplayMode*/,
                                                  Size /*maxSize*/) {}
};

class ExtensionContext {
public:
    // The host's side: opening URLs and reacting to size requests.
    struct Host {
        std::function<bool(const std::string& url)> openURL;
        std::function<void(ViewController& controller)> preferredContentSizeDidChange;
        std::function<void(WidgetDisplayMode mode)> largestAvailableDisplayModeDidChange;
        std::function<Size(WidgetDisplayMode mode)> maximumSizeForDisplayMode;
    };

    explicit ExtensionContext(Host host) : host_(std::move(host)) {}

    // Hands the URL to the host; the completion (when given) gets its answer.
    void openURL(const std::string& url, std::function<void(bool success)> completionHandler);

    // True from system version 10.0 on (numeric comparison), where display modes exist.
    static bool respondsToDisplayModes();
    WidgetDisplayMode widgetLargestAvailableDisplayMode() const { return largest_; }
    void setWidgetLargestAvailableDisplayMode(WidgetDisplayMode mode);
    WidgetDisplayMode widgetActiveDisplayMode() const { return active_; }
    Size widgetMaximumSizeForDisplayMode(WidgetDisplayMode mode) const;

    // Used by the host.
    void setActiveDisplayMode(WidgetDisplayMode mode) { active_ = mode; }
    void preferredContentSizeDidChange(ViewController& controller);

private:
    Host host_;
    WidgetDisplayMode largest_ = WidgetDisplayMode::Compact;
    WidgetDisplayMode active_ = WidgetDisplayMode::Compact;
};

}  // namespace ui
