/*
 * Converts colours: a component-wise linear mix, and a hex text form for dumps.
 */
#include "ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

Color Color::interpolated(const Color& to, double t) const {
    // t is not clamped, so t = 2 extrapolates past `to`.
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return {mix(red, to.red), mix(green, to.green), mix(blue, to.blue), mix(alpha, to.alpha)};
}

std::string Color::hexString() const {
    auto byte = [](double v) {
        // Clamps, then rounds: 0.5 × 255 = 127.5 becomes 128, written "80".
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", byte(red), byte(green), byte(blue),
                  byte(alpha));
    return buf;
}

}  // namespace ui
