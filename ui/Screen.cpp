/*
 * Builds the main screen's bounds, native bounds and scale from the current device profile, and
 * the application frame by taking the 20-point status bar off the top while it shows.
 */
#include "ui/Screen.h"

#include "platform/Device.h"
#include "ui/Application.h"

namespace ui {

Screen Screen::mainScreen() {
    pf::DeviceProfile p = pf::Device::profile();
    Screen s;
    s.bounds_ = Rect(0, 0, p.screenSize.width, p.screenSize.height);
    s.nativeBounds_ = Rect(0, 0, p.nativeScreenSize.width, p.nativeScreenSize.height);
    s.scale_ = p.screenScale;
    return s;
}

Rect Screen::applicationFrame() const {
    double bar = Application::sharedApplication().isStatusBarHidden() ? 0 : 20;
    return Rect(0, bar, bounds_.width(), bounds_.height() - bar);
}

}  // namespace ui
