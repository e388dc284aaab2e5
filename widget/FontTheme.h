#pragma once

// The widget theme's fonts (the platform font class's Theme category), all of the
// "CentraleSans" family. Each is none when its face is not installed; callers then keep the
// default font. Main thread (font metrics).

#include <optional>

#include "ui/Font.h"

std::optional<ui::Font> vntFontBookWithSize(float size);  // "CentraleSans-Book"
std::optional<ui::Font> vntFontHeader();                  // "CentraleSans-Light" 19
std::optional<ui::Font> vntFontBody();                    // "CentraleSans-Book" 14
std::optional<ui::Font> vntFontBodyLargeItalic();         // "CentraleSans-BookItalic" 17
std::optional<ui::Font> vntFontBodyLarge();               // "CentraleSans-Book" 17
std::optional<ui::Font> vntFontBodyLargeBold();           // "CentraleSans-Medium" 17
std::optional<ui::Font> vntFontBodyBodyLarge();           // "CentraleSans-Medium" 17
std::optional<ui::Font> vntFontBodyLargeDetailText();     // "CentraleSans-Light" 16
std::optional<ui::Font> vntFontBodyBold();                // "CentraleSans-Medium" 14
std::optional<ui::Font> vntFontBodySmall();               // "CentraleSans-Book" 12
std::optional<ui::Font> vntFontBodySmallBold();           // "CentraleSans-Bold" 12
std::optional<ui::Font> vntFontNotificationUnread();      // "CentraleSans-Medium" 15
std::optional<ui::Font> vntFontNotificationRead();        // "CentraleSans-Book" 15
