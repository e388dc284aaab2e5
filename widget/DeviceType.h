#pragma once

// Which kind of device runs the widget, from the device profile in force (pf::Device) and
// the main screen (ui::Screen): the phone, its two larger models, the tablet. The scene
// limit and the explanatory view's layout use them. Any thread that may read the profile.

#include <string>

// The hardware model identifier ("iPhone7,2"), the profile's, never the machine's.
std::string platform();
// True when platform() is "x86_64" or "i368".
bool isSimulator();
// The interface idiom is the tablet's.
bool isiPad();
// The interface idiom is the phone's.
bool isiPhone();
// On a simulator of system version 8.0 or later: the main screen is 750 x 1334 pixels;
// otherwise the model is "iPhone7,2" or "iPhone8,1".
bool isiPhone6();
// On such a simulator: 1242 x 2208 pixels; otherwise "iPhone7,1" or "iPhone8,2".
bool isiPhone6Plus();
// A phone whose main screen is at least 568 points high.
bool isWideScreeniPhone();
