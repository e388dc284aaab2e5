/*
 * Checks what the spinner button visibly does. The spinner is made on the first show and takes the
 * image's place. It animates in black and adds a 1-point light grey border with radius 5. On
 * layout it fills the button's bounds. When hidden it is kept, stopped, faded out and left without
 * a border.
 */
#include "reporting/feedback/RPTActivityIndicatorButton.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"

namespace {

class RPTActivityIndicatorButtonTest : public ui::testing::UiTest {};

TEST_F(RPTActivityIndicatorButtonTest, SpinnerTakesTheImagesPlaceWithABorder) {
    auto button = std::make_shared<RPTActivityIndicatorButton>(ui::Rect(10, 10, 60, 40));
    window_->addSubview(button);
    button->setImage(ui::Image::filled(20, 20, 1, 0xff00ff00), ui::ControlStateNormal);
    button->setShowsActivityIndicator(false);  // already hidden: nothing is made
    EXPECT_EQ(button->indicator(), nullptr);

    button->setShowsActivityIndicator(true);
    ASSERT_TRUE(button->indicator());
    EXPECT_TRUE(button->indicatorVisible());
    EXPECT_TRUE(button->indicator()->isAnimating());
    EXPECT_EQ(button->indicator()->color(), ui::Color::blackColor());
    EXPECT_EQ(button->layer().borderWidth(), 1);
    EXPECT_EQ(button->layer().borderColor(), ui::Color::lightGrayColor());
    EXPECT_EQ(button->layer().cornerRadius(), 5);
    EXPECT_EQ(button->imageView()->image(), nullptr);

    // The frame grows from 60x40 to 80x50, and a forced layout must size the spinner to the new
    // bounds at origin zero.
    button->setFrame(ui::Rect(10, 10, 80, 50));
    button->layoutIfNeeded();
    EXPECT_EQ(button->indicator()->frame(), ui::Rect(0, 0, 80, 50));

    auto indicator = button->indicator();
    // Hiding keeps the same spinner object, so a later show reuses it rather than making another.
    button->setShowsActivityIndicator(false);
    EXPECT_EQ(button->indicator(), indicator);  // kept for the next time
    EXPECT_FALSE(indicator->isAnimating());
    EXPECT_EQ(indicator->alpha(), 0);
    EXPECT_EQ(button->layer().borderWidth(), 0);
    EXPECT_EQ(button->layer().cornerRadius(), 0);
}

}  // namespace
