#pragma once

// A colour as red, green, blue and alpha fractions (0 to 1), as the platform's colour class
// (device RGB). A value: equal when every component is equal.

#include <string>

namespace ui {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color colorWithRed(double red, double green, double blue, double alpha) {
        return {red, green, blue, alpha};
    }
    static Color colorWithWhite(double white, double alpha) { return {white, white, white, alpha}; }
    static Color blackColor() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color clearColor() { return {0, 0, 0, 0}; }
    static Color grayColor() { return {0.5, 0.5, 0.5, 1}; }
    static Color lightGrayColor() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static Color darkGrayColor() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static Color redColor() { return {1, 0, 0, 1}; }
    static Color blueColor() { return {0, 0, 1, 1}; }
    // The grouped table background of the platform's later look.
    static Color groupTableViewBackgroundColor() {
        return {239.0 / 255, 239.0 / 255, 244.0 / 255, 1};
    }

    Color colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }
    // Linear mix: t = 0 gives this colour, 1 gives `to`.
    Color interpolated(const Color& to, double t) const;
    // "#rrggbbaa", for dumps.
    std::string hexString() const;

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace ui
