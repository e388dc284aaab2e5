/*
 * Forwards widget requests to the host callbacks, with fixed answers when a callback is absent,
 * and decides whether display modes exist from the system version number.
 */
#include "ui/ExtensionContext.h"

#include <cstdlib>

#include "platform/Device.h"

namespace ui {

void ExtensionContext::openURL(const std::string& url,
                               std::function<void(bool success)> completionHandler) {
    // Without a host openURL the answer is false; the completion runs before this returns.
    bool ok = host_.openURL ? host_.openURL(url) : false;
    if (completionHandler) completionHandler(ok);
}

bool ExtensionContext::respondsToDisplayModes() {
    std::string version = pf::Device::systemVersion();
    // strtol reads only the leading integer: "9.3" gives 9 and false, "10.0" gives 10 and true,
    // and a non-numeric version gives 0 and false.
    return std::strtol(version.c_str(), nullptr, 10) >= 10;
}

void ExtensionContext::setWidgetLargestAvailableDisplayMode(WidgetDisplayMode mode) {
    // Stored before the host is told, so a host that reads the mode back sees the new one.
    largest_ = mode;
    if (host_.largestAvailableDisplayModeDidChange)
        host_.largestAvailableDisplayModeDidChange(mode);
}

Size ExtensionContext::widgetMaximumSizeForDisplayMode(WidgetDisplayMode mode) const {
    // An empty Size when the host gives no maximum.
    return host_.maximumSizeForDisplayMode ? host_.maximumSizeForDisplayMode(mode) : Size();
}

void ExtensionContext::preferredContentSizeDidChange(ViewController& controller) {
    if (host_.preferredContentSizeDidChange) host_.preferredContentSizeDidChange(controller);
}

}  // namespace ui
