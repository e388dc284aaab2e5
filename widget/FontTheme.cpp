/*
 * Maps each named style of the widget theme to a CentraleSans face and point size through
 * ui::Font::fontWithName, which yields none when the face is unavailable. Each accessor looks its
 * font up again on every call. vntFontBodyLargeBold and vntFontBodyBodyLarge ask for the same face
 * and size.
 */
#include "widget/FontTheme.h"

namespace {

// The size stays a float all the way to fontWithName; vntFontBookWithSize passes the caller's size
// through unchanged.
std::optional<ui::Font> font(const char* name, float size) {
    return ui::Font::fontWithName(name, size);
}

}  // namespace

std::optional<ui::Font> vntFontBookWithSize(float size) { return font("CentraleSans-Book", size); }
std::optional<ui::Font> vntFontHeader() { return font("CentraleSans-Light", 19); }
std::optional<ui::Font> vntFontBody() { return font("CentraleSans-Book", 14); }
std::optional<ui::Font> vntFontBodyLargeItalic() { return font("CentraleSans-BookItalic", 17); }
std::optional<ui::Font> vntFontBodyLarge() { return font("CentraleSans-Book", 17); }
std::optional<ui::Font> vntFontBodyLargeBold() { return font("CentraleSans-Medium", 17); }
std::optional<ui::Font> vntFontBodyBodyLarge() { return font("CentraleSans-Medium", 17); }
std::optional<ui::Font> vntFontBodyLargeDetailText() { return font("CentraleSans-Light", 16); }
std::optional<ui::Font> vntFontBodyBold() { return font("CentraleSans-Medium", 14); }
std::optional<ui::Font> vntFontBodySmall() { return font("CentraleSans-Book", 12); }
std::optional<ui::Font> vntFontBodySmallBold() { return font("CentraleSans-Bold", 12); }
std::optional<ui::Font> vntFontNotificationUnread() { return font("CentraleSans-Medium", 15); }
std::optional<ui::Font> vntFontNotificationRead() { return font("CentraleSans-Book", 15); }
