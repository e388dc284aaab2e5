#include "widget/VNTNotConfiguredView.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "widget/ViewConstraints.h"

namespace {

double buttonWidthAfterLayouts(pf::UserInterfaceIdiom idiom) {
    pf::DeviceProfile profile;
    profile.userInterfaceIdiom = idiom;
    pf::Device::setProfile(profile);
    auto view = VNTNotConfiguredView::loadFromNib(ui::Rect(0, 0, 768, 92));
    EXPECT_FALSE(view->isSetup());
    auto width = widthConstraint(*view->configureButton());
    EXPECT_TRUE(width);
    for (int pass = 0; pass < 3; ++pass) {
        view->setNeedsLayout();
        view->layoutIfNeeded();
        if (pass == 0) width->setConstant(300);  // a later change is not undone
    }
    EXPECT_TRUE(view->isSetup());
    EXPECT_DOUBLE_EQ(view->configureButton()->layer().cornerRadius(), 3.0);
    pf::Device::resetForTesting();
    return view->configureButton()->frame().size.width;
}

TEST(VNTNotConfiguredViewTest, SetsUpOnceAtTheFirstLayout) {
    // The iPad's 488 is set at the first pass only; a phone keeps the file's width until
    // changed. Either way the later change to 300 stands.
    EXPECT_DOUBLE_EQ(buttonWidthAfterLayouts(pf::UserInterfaceIdiom::Pad), 300);
    EXPECT_DOUBLE_EQ(buttonWidthAfterLayouts(pf::UserInterfaceIdiom::Phone), 300);

    pf::DeviceProfile pad;
    pad.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
    pf::Device::setProfile(pad);
    auto view = VNTNotConfiguredView::loadFromNib(ui::Rect(0, 0, 768, 92));
    view->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(widthConstraint(*view->configureButton())->constant(), 488.0);
    EXPECT_DOUBLE_EQ(view->configureButton()->frame().size.width, 488.0);
    pf::Device::resetForTesting();

    auto phone = VNTNotConfiguredView::loadFromNib(ui::Rect(0, 0, 375, 92));
    phone->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(widthConstraint(*phone->configureButton())->constant(), 200.0);
}

TEST(VNTNotConfiguredViewTest, TextAndButtonTakeWhatIsSet) {
    auto view = VNTNotConfiguredView::loadFromNib(ui::Rect(0, 0, 375, 92));
    view->setText("Configure this widget via the Corvane Qora app under settings.");
    view->setTextColor(ui::Color::whiteColor());
    view->setButtonTitle("Configure");
    view->setButtonTitleColor(ui::Color::blackColor());
    view->setButtonColor(ui::Color::whiteColor().colorWithAlphaComponent(0.2));
    EXPECT_EQ(view->textLabel()->text(),
              "Configure this widget via the Corvane Qora app under settings.");
    EXPECT_EQ(view->textLabel()->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(view->configureButton()->titleForState(ui::ControlStateNormal), "Configure");
    EXPECT_EQ(view->configureButton()->titleColorForState(ui::ControlStateNormal),
              ui::Color::blackColor());
    EXPECT_EQ(view->configureButton()->backgroundColor(), (ui::Color{1, 1, 1, 0.2}));
}

}  // namespace
