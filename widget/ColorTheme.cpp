#include "widget/ColorTheme.h"

namespace {

// The quotient is taken in single precision, as the theme's colours always were.
ui::Color rgb(int red, int green, int blue) {
    auto component = [](int value) { return static_cast<double>(value / 255.0f); };
    return ui::Color::colorWithRed(component(red), component(green), component(blue), 1.0);
}

}  // namespace

ui::Color vntGreyTextColor() { return rgb(60, 60, 60); }
ui::Color vntLightGreyTextColor() { return rgb(124, 124, 124); }
ui::Color vntLighterGreyTextColor() { return rgb(201, 201, 201); }
ui::Color vntDarkBlueColor() { return rgb(0, 52, 120); }
ui::Color vntBlueColor() { return rgb(0, 137, 196); }
ui::Color vntOrangeColor() { return rgb(233, 131, 0); }
