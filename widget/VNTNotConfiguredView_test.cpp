/*
 * Tests the not-configured view on a test UI host in three ways. The first layout alone rounds the
 * button and sets its width by device idiom. The setters reach the label and the button. The
 * explanation fits above the button at three phone widths. The fixture sets a device profile for
 * each case and resets it when each test ends, so an idiom set here does not carry into other
 * tests.
 */
#include "widget/VNTNotConfiguredView.h"

#include <gtest/gtest.h>

#include "platform/Device.h"
#include "testing/ui/UiTestSupport.h"
#include "widget/ViewConstraints.h"

namespace {

class VNTNotConfiguredViewTest : public ui::testing::UiTest {
protected:
    // The destructor still runs when a failed ASSERT ends a test early, so the profile is reset
    // then too.
    ~VNTNotConfiguredViewTest() override { pf::Device::resetForTesting(); }

    static void useIdiom(pf::UserInterfaceIdiom idiom) {
        pf::DeviceProfile profile;
        profile.userInterfaceIdiom = idiom;
        pf::Device::setProfile(profile);
    }
};

TEST_F(VNTNotConfiguredViewTest, SetsUpOnceAtTheFirstLayout) {
    struct Case {
        pf::UserInterfaceIdiom idiom;
        double firstWidth;
    };
    // At 768 wide the cap is 748, so both 488 and 200 pass uncut and the frame width equals the
    // constraint.
    const Case cases[] = {{pf::UserInterfaceIdiom::Pad, 488.0},
                          {pf::UserInterfaceIdiom::Phone, 200.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstWidth);
        useIdiom(c.idiom);
        auto view = VNTNotConfiguredView::makeFromInterfaceFile(ui::Rect(0, 0, 768, 92));
        EXPECT_FALSE(view->isSetup());
        // This is fetched before layout, because the builder already adds the constraint and the
        // same object is read after the first pass.
        auto width = widthConstraint(*view->configureButton());
        ASSERT_TRUE(width);
        view->layoutIfNeeded();
        EXPECT_TRUE(view->isSetup());
        EXPECT_DOUBLE_EQ(view->configureButton()->layer().cornerRadius(), 3.0);
        EXPECT_DOUBLE_EQ(width->constant(), c.firstWidth);
        EXPECT_DOUBLE_EQ(view->configureButton()->frame().width(), c.firstWidth);
        // Later passes set nothing up again: changes made since stand.
        width->setConstant(300);
        view->configureButton()->layer().setCornerRadius(9);
        // Two passes are run, so that a set-up repeated on any later pass would show, not only on
        // the second.
        for (int pass = 0; pass < 2; ++pass) {
            view->setNeedsLayout();
            view->layoutIfNeeded();
        }
        EXPECT_DOUBLE_EQ(width->constant(), 300);
        EXPECT_DOUBLE_EQ(view->configureButton()->frame().width(), 300);
        EXPECT_DOUBLE_EQ(view->configureButton()->layer().cornerRadius(), 9);
    }
}

TEST_F(VNTNotConfiguredViewTest, TextAndButtonTakeWhatIsSet) {
    auto view = VNTNotConfiguredView::makeFromInterfaceFile(ui::Rect(0, 0, 375, 92));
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
    // White with its alpha replaced by 0.2 compares equal to the components {1, 1, 1, 0.2}.
    EXPECT_EQ(view->configureButton()->backgroundColor(), (ui::Color{1, 1, 1, 0.2}));
}

// The whole explanation fits above the button in the widget's 92 points, on the narrowest
// phone too.
TEST_F(VNTNotConfiguredViewTest, TheTextFitsAboveTheButton) {
    for (double width : {320.0, 375.0, 414.0}) {
        SCOPED_TRACE(width);
        auto view = VNTNotConfiguredView::makeFromInterfaceFile(ui::Rect(0, 0, width, 92));
        view->setText("Configure this widget via the Corvane Qora app under settings.");
        view->layoutIfNeeded();
        const ui::Rect label = view->textLabel()->frame();
        // The text's fitting height at the label's width, with unbounded height, must not exceed
        // the 38 points that layout gives it.
        EXPECT_LE(view->textLabel()->sizeThatFits({label.width(), ui::kUnbounded}).height,
                  label.height());
        // The label's bottom at 46 must not pass the button's top at 52.
        EXPECT_LE(label.maxY(), view->configureButton()->frame().minY());
    }
}

}  // namespace
