/*
 * Drives toasts in a 320×276 parent, using advance to step time forward in seconds. The tests
 * check layout, fading, auto-dismiss, replacement, wrapping and the show-time options. The manager
 * is process-wide, so currentToastView names the last toast shown.
 */
#include "widget/VNTWidgetToastView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/ui/UiTestSupport.h"
#include "ui/Label.h"
#include "widget/VNTWidgetToastViewManager.h"

namespace {

class VNTWidgetToastViewTest : public ui::testing::UiTest {
protected:
    VNTWidgetToastViewTest() {
        parent_ = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 276));
        window_->addSubview(parent_);
    }
    std::shared_ptr<VNTWidgetToastView> show(const std::string& text) {
        auto toast = std::make_shared<VNTWidgetToastView>(text);
        toast->showInView(parent_, 20.0);
        return toast;
    }
    static std::shared_ptr<ui::Label> labelOf(const VNTWidgetToastView& toast) {
        return std::dynamic_pointer_cast<ui::Label>(toast.subviews().at(0));
    }
    std::shared_ptr<ui::View> parent_;
};

TEST_F(VNTWidgetToastViewTest, SitsCentredAboveTheMarginFadesInAndGoesAfterThreeSeconds) {
    auto toast = show("No connection to Bridge");
    ASSERT_EQ(toast->superview(), parent_);
    auto label = labelOf(*toast);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "No connection to Bridge");
    EXPECT_EQ(label->frame().origin, (ui::Point{5, 5}));
    // Centred 20 points above the bottom, 5 points around the label, aligned to whole points
    // (a label of odd width centres on a half point, which the alignment widens by one).
    const ui::Size labelSize = label->frame().size;
    EXPECT_EQ(toast->frame(), ui::Rect(160 - labelSize.width / 2 - 5, 276 - 20 - labelSize.height,
                                       labelSize.width + 10, labelSize.height + 10)
                                  .integral());
    EXPECT_FALSE(toast->isUserInteractionEnabled());
    // The constructor's three flexible-margin flags combined.
    EXPECT_EQ(toast->autoresizingMask(), 13u);
    EXPECT_DOUBLE_EQ(toast->layer().shadowRadius(), 2.0);
    // Fading in: the model is at 1 at once, the presentation gets there over 0.2 s.
    EXPECT_EQ(toast->alpha(), 1.0);
    advance(0.1);
    EXPECT_GT(toast->layer().presentationOpacity(), 0.0);
    EXPECT_LT(toast->layer().presentationOpacity(), 1.0);
    // At 2.9 s the toast is still in place, because the 3 s timer has not fired yet.
    advance(2.8);
    EXPECT_EQ(toast->superview(), parent_);
    advance(0.15);  // 3 s: the fade-out starts
    EXPECT_EQ(toast->alpha(), 0.0);
    EXPECT_EQ(toast->superview(), parent_);
    // At 3.3 s the 0.2 s fade-out is over and its completion has removed the toast, yet the
    // manager still names it as current.
    advance(0.25);
    EXPECT_EQ(toast->superview(), nullptr);
    EXPECT_EQ(VNTWidgetToastViewManager::instance()->currentToastView(), toast);
}

TEST_F(VNTWidgetToastViewTest, ANewToastReplacesTheShownOne) {
    auto first = show("first");
    advance(1.0);
    // At 1 s the second show hides the first toast: its model alpha drops to 0 at once, and its
    // 0.2 s fade ends by 1.3 s.
    auto second = show("second");
    EXPECT_EQ(VNTWidgetToastViewManager::instance()->currentToastView(), second);
    EXPECT_EQ(first->alpha(), 0.0);
    advance(0.3);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), parent_);
    advance(2.0);  // the first toast's own timer has fired meanwhile: the second stays
    EXPECT_EQ(second->superview(), parent_);
    EXPECT_EQ(second->alpha(), 1.0);
    // At 4.3 s the second toast's own 3 s timer has fired (at 4 s) and its fade is over.
    advance(1.0);
    EXPECT_EQ(second->superview(), nullptr);
}

TEST_F(VNTWidgetToastViewTest, LongTextWrapsWithinTheParentLessThirtyPoints) {
    // The short toast supplies the height of one line, then the long toast replaces it.
    auto shortToast = show("short");
    const double oneLine = labelOf(*shortToast)->frame().size.height;
    auto toast = show(std::string(60, 'w') + " " + std::string(10, 'w') + " end of it");
    auto label = labelOf(*toast);
    EXPECT_LE(label->frame().size.width, 320 - 30);
    EXPECT_GT(label->frame().size.height, oneLine * 1.5);
    // With the label at most 290 points wide, x is at least 160 − 145 − 5 = 10.
    EXPECT_GE(toast->frame().origin.x, 0);
}

TEST_F(VNTWidgetToastViewTest, ShowTimeCanBeSetOrSwitchedOff) {
    auto custom = std::make_shared<VNTWidgetToastView>("custom");
    custom->setCustomShowTime(1.0);
    custom->showInView(parent_, 20.0);
    // A 1 s show plus a 0.2 s fade is done by 1.3 s.
    advance(1.3);
    EXPECT_EQ(custom->superview(), nullptr);

    auto stays = std::make_shared<VNTWidgetToastView>("stays");
    stays->setShouldNotAutomaticallyDisappear(true);
    stays->showInView(parent_, 20.0);
    EXPECT_FALSE(stays->hasDismissTimer());
    advance(10.0);
    EXPECT_EQ(stays->superview(), parent_);
    stays->hide();
    advance(0.3);
    EXPECT_EQ(stays->superview(), nullptr);
}

}  // namespace
