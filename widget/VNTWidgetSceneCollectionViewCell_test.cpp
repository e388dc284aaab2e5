#include "widget/VNTWidgetSceneCollectionViewCell.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "ui/UiTestSupport.h"
#include "widget/VNTNotConfiguredView.h"

namespace {

class WidgetViewsTest : public ui::testing::UiTest {};

TEST_F(WidgetViewsTest, EachBorderIsRestoredAfterReuseInTheOtherKind) {
    auto cell = VNTWidgetSceneCollectionViewCell::makeFromInterfaceFile();
    cell->awakeFromNib();
    cell->layoutIfNeeded();
    for (int round = 0; round < 2; ++round) {
        cell->setImageBorderHidden(true);
        EXPECT_EQ(cell->imageView()->layer().borderWidth(), 0);
        EXPECT_EQ(cell->imageView()->layer().cornerRadius(), 0);
        const double half = cell->activityIndicatorContainer()->bounds().width() / 2;
        EXPECT_DOUBLE_EQ(cell->activityIndicatorContainer()->layer().cornerRadius(), half - 0.2);
        cell->setImageBorderHidden(false);
        EXPECT_EQ(cell->imageView()->layer().borderWidth(), 2.0);
        EXPECT_EQ(cell->imageView()->layer().cornerRadius(), 3.0);
        EXPECT_EQ(cell->imageView()->layer().borderColor(), ui::Color::whiteColor());
        EXPECT_EQ(cell->activityIndicatorContainer()->layer().cornerRadius(), 2.8);
    }
    EXPECT_TRUE(cell->overlayView()->isHidden());
    cell->setImageBlackOverlay(false);
    EXPECT_FALSE(cell->overlayView()->isHidden());
    cell->setImageBlackOverlay(true);
    cell->setImageBlackOverlay(true);
    EXPECT_TRUE(cell->overlayView()->isHidden());
    cell->showActivityIndicator();
    EXPECT_FALSE(cell->activityIndicatorContainer()->isHidden());
    cell->hideActivityIndicator();
    EXPECT_TRUE(cell->activityIndicatorContainer()->isHidden());
    EXPECT_EQ(cell->offLabel()->text(), "OFF");
}

TEST_F(WidgetViewsTest, ExplanatoryViewSetsUpOnceAndWidensItsButtonOnAnIPad) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "iPad" : "iPhone");
        pf::DeviceProfile profile;
        if (pad) profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
        pf::Device::setProfile(profile);
        auto view = VNTNotConfiguredView::makeFromInterfaceFile(ui::Rect(0, 0, 768, 92));
        EXPECT_FALSE(view->isSetup());
        view->layoutIfNeeded();
        EXPECT_TRUE(view->isSetup());
        EXPECT_EQ(view->configureButton()->layer().cornerRadius(), 3.0);
        EXPECT_EQ(view->configureButton()->frame().width(), pad ? 488.0 : 200.0);
        view->configureButton()->layer().setCornerRadius(9);
        view->setNeedsLayout();
        view->layoutIfNeeded();
        EXPECT_EQ(view->configureButton()->layer().cornerRadius(), 9);  // once only
    }
}

}  // namespace
