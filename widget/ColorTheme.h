#pragma once

// The widget theme's colours (the platform colour class's Theme category). Each component
// is the single-precision quotient of its 0-255 value, widened. Pure functions.

#include "ui/Color.h"

ui::Color vntGreyTextColor();         // 60, 60, 60
ui::Color vntLightGreyTextColor();    // 124, 124, 124
ui::Color vntLighterGreyTextColor();  // 201, 201, 201
ui::Color vntDarkBlueColor();         // 0, 52, 120
ui::Color vntBlueColor();             // 0, 137, 196
ui::Color vntOrangeColor();           // 233, 131, 0
