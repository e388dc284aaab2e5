/*
 * Checks that each theme colour equals its float quotient widened to double, with full alpha. Also
 * checks that each theme font has the expected face name and size once metrics that know the
 * CentraleSans faces are installed.
 */
#include <gtest/gtest.h>

#include "widget/ColorTheme.h"
#include "widget/FontTheme.h"

namespace {

TEST(ThemeTest, ColoursAreSinglePrecisionQuotients) {
    struct Case {
        const char* name;
        ui::Color (*color)();
        int red, green, blue;
    };
    // Components are listed as 0-255 integers and converted in the loop the same way rgb()
    // converts them, so exact equality is a meaningful check.
    const Case cases[] = {{"grey", vntGreyTextColor, 60, 60, 60},
                          {"light grey", vntLightGreyTextColor, 124, 124, 124},
                          {"lighter grey", vntLighterGreyTextColor, 201, 201, 201},
                          {"dark blue", vntDarkBlueColor, 0, 52, 120},
                          {"blue", vntBlueColor, 0, 137, 196},
                          {"orange", vntOrangeColor, 233, 131, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Color color = c.color();
        EXPECT_EQ(color.red, static_cast<double>(static_cast<float>(c.red) / 255.0f));
        EXPECT_EQ(color.green, static_cast<double>(static_cast<float>(c.green) / 255.0f));
        EXPECT_EQ(color.blue, static_cast<double>(static_cast<float>(c.blue) / 255.0f));
        EXPECT_EQ(color.alpha, 1.0);
    }
    // 60/255 computed in float differs from the double quotient, so this check would fail if the
    // colours were computed in double.
    EXPECT_NE(vntGreyTextColor().red, 60.0 / 255.0);  // not the double quotient
}

// Metrics that have the theme's faces.
class CentraleMetrics : public ui::FixedAdvanceFontMetrics {
public:
    bool hasFace(const std::string& name) const override {
        // rfind at position 0 is a prefix test: any name starting with "CentraleSans-" counts as
        // installed, and every other name is left to the fixed-advance metrics.
        return name.rfind("CentraleSans-", 0) == 0 || ui::FixedAdvanceFontMetrics::hasFace(name);
    }
};

TEST(ThemeTest, FontsByNameAndSizeWhenInstalled) {
    // Runs before the custom metrics are installed, while the default metrics lack the face.
    EXPECT_FALSE(vntFontBody());  // the face is not installed here
    ui::FontMetrics::setCurrent(std::make_shared<CentraleMetrics>());
    struct Case {
        std::optional<ui::Font> font;
        const char* name;
        double size;
    };
    // The table is built after setCurrent, so each accessor here runs with CentraleMetrics in
    // force.
    const Case cases[] = {{vntFontBookWithSize(9.5f), "CentraleSans-Book", 9.5},
                          {vntFontHeader(), "CentraleSans-Light", 19},
                          {vntFontBody(), "CentraleSans-Book", 14},
                          {vntFontBodyLargeItalic(), "CentraleSans-BookItalic", 17},
                          {vntFontBodyLarge(), "CentraleSans-Book", 17},
                          {vntFontBodyLargeBold(), "CentraleSans-Medium", 17},
                          {vntFontBodyBodyLarge(), "CentraleSans-Medium", 17},
                          {vntFontBodyLargeDetailText(), "CentraleSans-Light", 16},
                          {vntFontBodyBold(), "CentraleSans-Medium", 14},
                          {vntFontBodySmall(), "CentraleSans-Book", 12},
                          {vntFontBodySmallBold(), "CentraleSans-Bold", 12},
                          {vntFontNotificationUnread(), "CentraleSans-Medium", 15},
                          {vntFontNotificationRead(), "CentraleSans-Book", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.font);
        EXPECT_EQ(c.font->fontName(), c.name);
        EXPECT_EQ(c.font->pointSize(), c.size);
    }
    // Restores the default metrics so later tests again see the face as missing.
    ui::FontMetrics::setCurrent(nullptr);
}

}  // namespace
