/*
 * Works out screen bounds and canvas orientation from the device profile's screen size and
 * status-bar orientation code, or from an orientation name the caller passes. A missing name
 * always falls back to the profile.
 */
#include "analytics/support/TallyUtilScreen.h"

#include <algorithm>

#include "platform/Device.h"
#include "platform/Text.h"

namespace tally {

TallyRect deviceScreenBounds() {
    const pf::Size size = pf::Device::profile().screenSize;
    // Sorted so width is the shorter side whatever the profile reports: 568x320 gives 320x568.
    return {0, 0, std::min(size.width, size.height), std::max(size.width, size.height)};
}

TallyRect screenBounds() { return screenBounds(std::nullopt); }

TallyRect screenBounds(std::optional<std::string_view> orientation) {
    TallyRect bounds = deviceScreenBounds();
    // For 320x568 this gives 320x568.1 in portrait and 568.1x320 in landscape.
    bounds.height += 0.1;
    if (canvasInLandscape(orientation)) {
        // Width and height change places, the 0.1 staying with the longer side.
        const double width = bounds.width;
        bounds.width = bounds.height;
        bounds.height = width;
    }
    return bounds;
}

// Code 3 is landscape right, 4 landscape left and 2 upside down; any other code counts as
// portrait.
bool canvasInLandscapeRight() { return pf::Device::profile().statusBarOrientation == 3; }
bool canvasInLandscapeLeft() { return pf::Device::profile().statusBarOrientation == 4; }
bool canvasInPortraitUpsideDown() { return pf::Device::profile().statusBarOrientation == 2; }
bool canvasInLandscape() { return canvasInLandscapeRight() || canvasInLandscapeLeft(); }

bool canvasInLandscapeRight(std::optional<std::string_view> orientation) {
    if (!orientation) return canvasInLandscapeRight();
    // Names match without regard to case, so "LANDSCAPERIGHT" counts.
    return pf::text::equalsCaseInsensitive(*orientation, "landscapeRight");
}

bool canvasInLandscapeLeft(std::optional<std::string_view> orientation) {
    if (!orientation) return canvasInLandscapeLeft();
    return pf::text::equalsCaseInsensitive(*orientation, "landscapeLeft");
}

bool canvasInLandscape(std::optional<std::string_view> orientation) {
    return canvasInLandscapeRight(orientation) || canvasInLandscapeLeft(orientation);
}

std::string getCanvasOrientation() {
    if (canvasInLandscapeRight()) return "landscapeRight";
    if (canvasInLandscapeLeft()) return "landscapeLeft";
    if (canvasInPortraitUpsideDown()) return "portraitUpsideDown";
    return "portrait";
}

std::optional<std::string> getOrientationStrFromInterfaceOrientation(std::int64_t value) {
    // Uses the same codes as the profile's orientation; values outside 1 to 4 give nothing.
    switch (value) {
        case 1:
            return "portrait";
        case 2:
            return "portraitUpsideDown";
        case 3:
            return "landscapeRight";
        case 4:
            return "landscapeLeft";
        default:
            return std::nullopt;
    }
}

}  // namespace tally
