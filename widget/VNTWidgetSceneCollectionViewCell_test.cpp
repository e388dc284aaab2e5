#include "widget/VNTWidgetSceneCollectionViewCell.h"

#include <gtest/gtest.h>

#include "ui/Font.h"

namespace {

struct Look {
    double imageCorner;
    ui::Color imageBackground;
    ui::Color imageBorder;
    double imageBorderWidth;
    double spinnerCorner;
};

Look lookOf(const VNTWidgetSceneCollectionViewCell& cell) {
    const ui::Layer& image = cell.imageView()->layer();
    return {image.cornerRadius(), image.backgroundColor().value_or(ui::Color{9, 9, 9, 9}),
            image.borderColor(), image.borderWidth(),
            cell.activityIndicatorContainer()->layer().cornerRadius()};
}

void expectLook(const VNTWidgetSceneCollectionViewCell& cell, const Look& expected) {
    Look look = lookOf(cell);
    EXPECT_DOUBLE_EQ(look.imageCorner, expected.imageCorner);
    EXPECT_EQ(look.imageBackground, expected.imageBackground);
    EXPECT_EQ(look.imageBorder, expected.imageBorder);
    EXPECT_DOUBLE_EQ(look.imageBorderWidth, expected.imageBorderWidth);
    EXPECT_DOUBLE_EQ(look.spinnerCorner, expected.spinnerCorner);
}

TEST(VNTWidgetSceneCollectionViewCellTest, AwakesWithOutletsSetUp) {
    auto cell = VNTWidgetSceneCollectionViewCell::loadFromNib();
    ASSERT_TRUE(cell->titleLabel() && cell->imageView() && cell->overlayView() &&
                cell->offLabel() && cell->activityIndicatorContainer());
    EXPECT_TRUE(cell->imageView()->clipsToBounds());
    EXPECT_TRUE(cell->activityIndicatorContainer()->clipsToBounds());
    EXPECT_EQ(cell->overlayView()->backgroundColor(), (ui::Color{0, 0, 0, 0.5}));
    EXPECT_EQ(cell->offLabel()->text(), "OFF");
    EXPECT_TRUE(cell->isExclusiveTouch());
    // The theme's face is not installed here: the labels keep the default font.
    EXPECT_EQ(cell->titleLabel()->font().fontName(), ui::Font::kSystemFontName);
    EXPECT_TRUE(cell->overlayView()->isHidden());
    EXPECT_TRUE(cell->activityIndicatorContainer()->isHidden());
}

TEST(VNTWidgetSceneCollectionViewCellTest, EachBorderIsRestoredAfterReuseInTheOtherKind) {
    auto cell = VNTWidgetSceneCollectionViewCell::loadFromNib();
    cell->setFrame(ui::Rect(0, 0, 70, 84));
    cell->layoutIfNeeded();
    const double half = cell->activityIndicatorContainer()->bounds().size.width / 2;
    const Look bordered{3.0, ui::Color::whiteColor(), ui::Color::whiteColor(), 2.0, 2.8};
    const Look plain{0.0, ui::Color::clearColor(), ui::Color::clearColor(), 0.0, half - 0.2};
    const bool sequence[] = {false, true, false, true, true, false};
    for (bool allOff : sequence) {
        SCOPED_TRACE(allOff ? "all-off tile" : "scene tile");
        cell->setImageBorderHidden(allOff);
        expectLook(*cell, allOff ? plain : bordered);
    }
    EXPECT_DOUBLE_EQ(cell->overlayView()->layer().cornerRadius(), 3.0);
}

TEST(VNTWidgetSceneCollectionViewCellTest, OverlayAndSpinnerShowAndHide) {
    auto cell = VNTWidgetSceneCollectionViewCell::loadFromNib();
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
