/*
 * Checks the tile as the grid makes it: built, awoken once and laid out. It covers the initial
 * styling, the fonts with and without the theme's face, border switching on reuse, and the overlay
 * and spinner toggles.
 */
#include "widget/VNTWidgetSceneCollectionViewCell.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/Font.h"

namespace {

class VNTWidgetSceneCollectionViewCellTest : public ui::testing::UiTest {
protected:
    // A tile as the grid makes it: built, then awoken once.
    static std::shared_ptr<VNTWidgetSceneCollectionViewCell> awokenTile() {
        auto cell = VNTWidgetSceneCollectionViewCell::makeFromInterfaceFile();
        cell->awakeFromNib();
        // Layout gives the spinner box the size that the border test's round radius depends on.
        cell->layoutIfNeeded();
        return cell;
    }
};

// Metrics that have the theme's faces.
class CentraleMetrics : public ui::FixedAdvanceFontMetrics {
public:
    // rfind from position 0 is a prefix test: any name starting with "CentraleSans-" counts as
    // installed, and other names go to the base metrics.
    bool hasFace(const std::string& name) const override {
        return name.rfind("CentraleSans-", 0) == 0 || ui::FixedAdvanceFontMetrics::hasFace(name);
    }
};

TEST_F(VNTWidgetSceneCollectionViewCellTest, AwakesWithItsOutletsSetUp) {
    auto cell = awokenTile();
    ASSERT_TRUE(cell->titleLabel() && cell->imageView() && cell->overlayView() &&
                cell->offLabel() && cell->activityIndicatorContainer());
    EXPECT_TRUE(cell->imageView()->clipsToBounds());
    EXPECT_TRUE(cell->activityIndicatorContainer()->clipsToBounds());
    EXPECT_EQ(cell->overlayView()->backgroundColor(), (ui::Color{0, 0, 0, 0.5}));
    EXPECT_EQ(cell->offLabel()->text(), "OFF");
    EXPECT_TRUE(cell->isExclusiveTouch());
    EXPECT_TRUE(cell->overlayView()->isHidden());
    EXPECT_TRUE(cell->activityIndicatorContainer()->isHidden());
    // The theme's face is not installed here: the default face at the theme's sizes.
    EXPECT_EQ(cell->titleLabel()->font().fontName(), ui::Font::kSystemFontName);
    EXPECT_EQ(cell->titleLabel()->font().pointSize(), 9.0);
    EXPECT_EQ(cell->offLabel()->font().pointSize(), 14.0);

    // With these metrics the book face is found, so a newly awoken tile uses it at the same sizes.
    // The default metrics are restored at the end.
    ui::FontMetrics::setCurrent(std::make_shared<CentraleMetrics>());
    auto themed = awokenTile();
    EXPECT_EQ(themed->titleLabel()->font().fontName(), "CentraleSans-Book");
    EXPECT_EQ(themed->titleLabel()->font().pointSize(), 9.0);
    EXPECT_EQ(themed->offLabel()->font().fontName(), "CentraleSans-Book");
    EXPECT_EQ(themed->offLabel()->font().pointSize(), 14.0);
    ui::FontMetrics::setCurrent(nullptr);
}

TEST_F(VNTWidgetSceneCollectionViewCellTest, EachBorderIsRestoredAfterReuseInTheOtherKind) {
    struct Look {
        double imageCorner;
        ui::Color imageBackground;
        ui::Color imageBorder;
        double imageBorderWidth;
        double spinnerCorner;
    };
    auto cell = awokenTile();
    auto expectLook = [&](const Look& expected) {
        const ui::Layer& image = cell->imageView()->layer();
        EXPECT_DOUBLE_EQ(image.cornerRadius(), expected.imageCorner);
        EXPECT_EQ(image.backgroundColor(), expected.imageBackground);
        EXPECT_EQ(image.borderColor(), expected.imageBorder);
        EXPECT_DOUBLE_EQ(image.borderWidth(), expected.imageBorderWidth);
        EXPECT_DOUBLE_EQ(cell->activityIndicatorContainer()->layer().cornerRadius(),
                         expected.spinnerCorner);
    };
    // If layout left the box with no size, the guard stops the test, since a round radius would
    // mean nothing.
    const double half = cell->activityIndicatorContainer()->bounds().width() / 2;
    ASSERT_GT(half, 1);
    const Look bordered{3.0, ui::Color::whiteColor(), ui::Color::whiteColor(), 2.0, 2.8};
    // half - 0.2 matches the cell's formula only because the box's bounds origin x is 0.
    const Look plain{0.0, ui::Color::clearColor(), ui::Color::clearColor(), 0.0, half - 0.2};
    // The sequence covers each change of kind in both directions, and a repeated call of each
    // kind.
    for (bool allOff : {false, true, false, true, true, false}) {
        SCOPED_TRACE(allOff ? "all-off tile" : "scene tile");
        cell->setImageBorderHidden(allOff);
        expectLook(allOff ? plain : bordered);
    }
    // Set by the bordered calls and never cleared by the plain ones.
    EXPECT_DOUBLE_EQ(cell->overlayView()->layer().cornerRadius(), 3.0);
}

TEST_F(VNTWidgetSceneCollectionViewCellTest, OverlayAndSpinnerShowAndHide) {
    auto cell = awokenTile();
    cell->setImageBlackOverlay(true);  // already hidden: stays so
    EXPECT_TRUE(cell->overlayView()->isHidden());
    cell->setImageBlackOverlay(false);
    EXPECT_FALSE(cell->overlayView()->isHidden());
    cell->setImageBlackOverlay(true);
    EXPECT_TRUE(cell->overlayView()->isHidden());
    cell->showActivityIndicator();
    EXPECT_FALSE(cell->activityIndicatorContainer()->isHidden());
    cell->hideActivityIndicator();
    EXPECT_TRUE(cell->activityIndicatorContainer()->isHidden());
}

}  // namespace
