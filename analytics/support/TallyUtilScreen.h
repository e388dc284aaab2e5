#pragma once

// The screen's bounds and the canvas orientation, from the device profile or from an
// orientation name ("landscapeRight", "landscapeLeft", compared without case). Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rectangle of the screen in points.
struct TallyRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const TallyRect&, const TallyRect&) = default;
};

namespace tally {

// Origin (0, 0), width the shorter and height the longer side of the screen in points.
TallyRect deviceScreenBounds();
TallyRect screenBounds();
TallyRect screenBounds(std::optional<std::string_view> orientation);
bool canvasInLandscapeRight();
bool canvasInLandscapeLeft();
bool canvasInPortraitUpsideDown();
bool canvasInLandscape();
bool canvasInLandscapeRight(std::optional<std::string_view> orientation);
bool canvasInLandscapeLeft(std::optional<std::string_view> orientation);
bool canvasInLandscape(std::optional<std::string_view> orientation);
std::string getCanvasOrientation();
std::optional<std::string> getOrientationStrFromInterfaceOrientation(std::int64_t value);

}  // namespace tally
