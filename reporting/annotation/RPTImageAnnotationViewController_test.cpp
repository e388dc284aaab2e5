/*
 * Tests drive the editor the way a user would: each test presents it from a plain view controller
 * inside a navigation controller, and a test driver simulates drags, pinches and taps in window
 * coordinates. The tests check that a drag draws a mark with the selected tool or moves a mark it
 * starts on, and that a pinch resizes rectangles and leaves arrows alone. They also check arrow
 * hit testing and stroke widths, blur pixelation in the rendered image, the stacking order of
 * marks, what accept and cancel report to the delegate, and that a tap toggles the bars.
 */
#include "reporting/annotation/RPTImageAnnotationViewController.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"

namespace {

using ui::Point;
using ui::Rect;

// Counts cancellations and keeps every finished image in order, so a test can tell that cancel
// added no image.
class RecordingDelegate : public RPTImageAnnotationDelegate {
public:
    void annotationControllerDidCancel(RPTImageAnnotationViewController&) override { ++cancelled; }
    void annotationControllerDidFinishWithImage(RPTImageAnnotationViewController&,
                                                ui::ImagePtr image) override {
        images.push_back(std::move(image));
    }
    int cancelled = 0;
    std::vector<ui::ImagePtr> images;
};

// An image whose every pixel differs from its neighbours: red by x, green by y.
ui::ImagePtr gradient(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // std::max(1, ...) keeps a one-pixel-wide or one-pixel-tall image from dividing by
            // zero; for width 375 the pixel at x 187 gets red 187 * 255 / 374 = 127.
            pixels[static_cast<std::size_t>(y) * width + x] =
                0xff000000u | (static_cast<std::uint32_t>(x * 255 / std::max(1, width - 1)) << 16) |
                (static_cast<std::uint32_t>(y * 255 / std::max(1, height - 1)) << 8);
        }
    }
    // Scale 1, so one pixel is one point before the editor fits the image.
    return ui::Image::create(width, height, 1, std::move(pixels));
}

class RPTImageAnnotationTest : public ui::testing::UiTest {
protected:
    // Fills the screen and presents the editor without animation; advance(0) lets the load and
    // appear callbacks run before the test touches the views.
    void show(ui::ImagePtr image) {
        window_->setFrame(ui::Screen::mainScreen().bounds());
        controller_ = std::make_shared<RPTImageAnnotationViewController>();
        controller_->setDelegate(delegate_);
        controller_->setImage(std::move(image));
        auto navigation = ui::NavigationController::createWithRootViewController(controller_);
        presenter_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(presenter_);
        presenter_->presentViewController(navigation, false, nullptr);
        driver_->advance(0);
    }
    // A point of the image view in window coordinates.
    Point onImage(double x, double y) {
        return controller_->imageView()->convertPointToView({x, y}, nullptr);
    }

    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ui::ViewController> presenter_;
    std::shared_ptr<RPTImageAnnotationViewController> controller_;
};

TEST_F(RPTImageAnnotationTest, DragDrawsOnEmptyImageAndMovesExistingMarks) {
    show(gradient(375, 667));
    // A 375 by 667 image is shown unscaled here, so the image points in the expectations below
    // equal window distances.
    EXPECT_DOUBLE_EQ(1.0, controller_->scaleFactor());
    driver_->drag(onImage(200, 300), onImage(100, 200));  // up and to the left
    ASSERT_EQ(1u, controller_->objects().size());
    auto arrow = std::dynamic_pointer_cast<RPTArrowImageAnnotation>(controller_->objects()[0]);
    ASSERT_TRUE(arrow);
    const Rect drawn = arrow->frame();
    EXPECT_NEAR(100, drawn.minX(), 1);
    EXPECT_NEAR(200, drawn.minY(), 1);
    EXPECT_NEAR(100, drawn.width(), 10);      // the pan begins past its 10-point slop
    EXPECT_LT(arrow->movedDelta().width, 0);  // the head is at the upper left
    EXPECT_EQ(RPTImageAnnotationViewController::RPTAnnotationInteractionNone,
              controller_->currentInteraction());

    // A drag that starts on the arrow moves it.
    driver_->drag(onImage(150, 250), onImage(170, 290));
    ASSERT_EQ(1u, controller_->objects().size());
    // The arrow follows the drag's offset of (20, 40); the tolerance of 2 covers the pan's slop.
    EXPECT_NEAR(drawn.minX() + 20, arrow->frame().minX(), 2);
    EXPECT_NEAR(drawn.minY() + 40, arrow->frame().minY(), 2);

    // Another tool on empty image draws a new mark of that kind.
    controller_->editingControls()->setSelectedSegmentIndex(1);
    // Index 1 is the rectangle tool, as the cast below checks; index 0 draws arrows and index 2
    // draws blurs.
    driver_->drag(onImage(20, 500), onImage(220, 600));
    ASSERT_EQ(2u, controller_->objects().size());
    EXPECT_TRUE(std::dynamic_pointer_cast<RPTRectangleImageAnnotation>(controller_->objects()[1]));
    // With no tool selected a drag on empty image draws nothing.
    controller_->editingControls()->setSelectedSegmentIndex(-1);
    driver_->drag(onImage(300, 50), onImage(340, 90));
    EXPECT_EQ(2u, controller_->objects().size());
}

TEST_F(RPTImageAnnotationTest, PinchResizesRectanglesOnly) {
    show(gradient(375, 667));
    controller_->editingControls()->setSelectedSegmentIndex(1);
    driver_->drag(onImage(100, 100), onImage(260, 260));
    auto rectangle = controller_->objects().back();
    const Rect before = rectangle->frame();
    // The rectangle spans about 100 to 260, so (180, 180) is its middle; the assertions require
    // the resize to keep that centre within 2 points.
    driver_->pinch(onImage(180, 180), 40, 120);
    EXPECT_NE(before, rectangle->frame());
    EXPECT_NEAR(180, rectangle->frame().midX(), 2);
    EXPECT_NEAR(180, rectangle->frame().midY(), 2);

    controller_->editingControls()->setSelectedSegmentIndex(0);
    driver_->drag(onImage(20, 400), onImage(200, 580));
    auto arrow = controller_->objects().back();
    const Rect arrowFrame = arrow->frame();
    // The arrow spans (20, 400) to (200, 580), so the pinch is centred on it, yet its frame stays
    // the same and no mark is left selected.
    driver_->pinch(onImage(110, 490), 20, 100);
    EXPECT_EQ(arrowFrame, arrow->frame());
    EXPECT_FALSE(controller_->currentAnnotation());
}

TEST_F(RPTImageAnnotationTest, ArrowTakesTouchesNearItsOutlineOnly) {
    auto arrow = std::make_shared<RPTArrowImageAnnotation>(Rect(0, 0, 300, 300));
    arrow->setMovedDelta({300, 300});
    arrow->buildShape();
    // The arrow runs along the diagonal; its tail edges lie 15 points to either side.
    EXPECT_EQ(arrow, arrow->hitTest({31.82, 109.6}, nullptr));     // 40 points from the edge
    EXPECT_EQ(nullptr, arrow->hitTest({24.75, 116.67}, nullptr));  // 50 points from it
    // A 300-point arrow gets a stroke of 20 points.
    EXPECT_DOUBLE_EQ(30.0 / 1.5, arrow->strokeLayer()->lineWidth());

    // An arrow too short is drawn as if 30 points long; an empty one not at all.
    auto tiny = std::make_shared<RPTArrowImageAnnotation>(Rect(0, 0, 3, 4));
    tiny->setMovedDelta({3, 4});
    tiny->buildShape();
    ASSERT_TRUE(tiny->shapeLayer()->path());
    // The 3-4-5 arrow is stretched to 30 points along its own direction: 30 * 3 / 5 = 18 in x (and
    // 24 in y).
    EXPECT_NEAR(18, tiny->shapeLayer()->path()->bounds().maxX(), 3);
    auto empty = std::make_shared<RPTArrowImageAnnotation>(Rect(5, 5, 0, 0));
    empty->buildShape();
    EXPECT_FALSE(empty->shapeLayer()->path());
}

TEST_F(RPTImageAnnotationTest, RectangleOutlineGrowsWithItsWidth) {
    const struct {
        double width, stroke, shape;
    } cases[] = {{50, 10 / 1.5, 10 / 3.0}, {300, 20, 10}};
    for (const auto& c : cases) {
        auto rectangle = std::make_shared<RPTRectangleImageAnnotation>(Rect(0, 0, c.width, 40));
        rectangle->layoutSubviews();
        EXPECT_DOUBLE_EQ(c.stroke, rectangle->strokeLayer()->lineWidth());
        EXPECT_DOUBLE_EQ(c.shape, rectangle->shapeLayer()->lineWidth());
    }
}

TEST_F(RPTImageAnnotationTest, BlurMarksRenderConstantBlocks) {
    for (const int side : {300, 20}) {
        SCOPED_TRACE(side);
        show(gradient(side, side));
        controller_->editingControls()->setSelectedSegmentIndex(2);
        // The drag ends one point inside the far corner of the image as shown, whatever scale the
        // image was fitted at.
        const double s = controller_->scaleFactor();
        // Small steps, so the pan begins close to the image's corner.
        driver_->drag(onImage(0, 0), onImage(side * s - 1, side * s - 1), 0.3, 200);
        ASSERT_EQ(1u, controller_->objects().size());
        auto image = controller_->extractImage();
        ASSERT_TRUE(image);
        const double scale = image->scale();
        EXPECT_EQ(side * scale, image->pixelWidth());
        // Inside one 30-point block every pixel is the same; blocks next to each other differ.
        // (The first block is probed away from the corner the pan's slop leaves uncovered.)
        const int block = static_cast<int>(30 * scale);
        // At scale 1 a 300-point image probes from pixel 30; a 20-point image is smaller than one
        // block, so it probes from pixel 0.
        const int first = image->pixelWidth() > 2 * block ? block : 0;
        // At scale 1 this is 57 for the 300-point image and 20 - 3 = 17 for the 20-point one,
        // staying three pixels inside the block.
        const int last = std::min(first + block, image->pixelWidth()) - 3;
        const auto probe = image->pixelAt(first + 3, first + 3);
        EXPECT_EQ(probe, image->pixelAt(last, last));
        EXPECT_EQ(probe, image->pixelAt(first + 3, last));
        // The neighbouring block is checked only when the image is more than three blocks wide; at
        // scale 1 that probe is at x 75.
        if (image->pixelWidth() > 3 * block) {
            EXPECT_NE(probe, image->pixelAt(first + block + block / 2, first + 3));
        }
        // Dismissing lets the next iteration present a new editor for the next image.
        controller_->dismissViewControllerAnimated(false, nullptr);
    }
}

TEST_F(RPTImageAnnotationTest, NewBlurGoesBelowArrowsAndArrowsAboveBlurs) {
    show(gradient(375, 667));
    driver_->drag(onImage(50, 50), onImage(150, 150));  // arrow
    controller_->editingControls()->setSelectedSegmentIndex(2);
    driver_->drag(onImage(200, 300), onImage(300, 400));  // blur
    controller_->editingControls()->setSelectedSegmentIndex(0);
    driver_->drag(onImage(50, 500), onImage(150, 600));  // arrow
    const auto& subviews = controller_->imageView()->subviews();
    ASSERT_EQ(3u, subviews.size());
    // The blur, though drawn second, is the bottom subview, while both arrows stay above it in
    // drawing order.
    EXPECT_TRUE(std::dynamic_pointer_cast<RPTBlurImageAnnotation>(subviews[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<RPTArrowImageAnnotation>(subviews[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<RPTArrowImageAnnotation>(subviews[2]));
}

TEST_F(RPTImageAnnotationTest, AcceptRendersAndCancelReportsOnly) {
    show(gradient(375, 667));
    // Saving with no marks still renders and reports the image, at the screen's scale and the
    // image's point size.
    controller_->save();
    ASSERT_EQ(1u, delegate_->images.size());
    const auto& image = delegate_->images[0];
    EXPECT_EQ(ui::Screen::mainScreen().scale(), image->scale());
    EXPECT_EQ(ui::Size(375, 667), image->size());
    // The editor has dismissed itself, so the presenter shows nothing.
    EXPECT_FALSE(presenter_->presentedViewController());

    show(gradient(100, 100));
    // Cancelling reports only: the cancel count rises and no second image arrives.
    controller_->discard();
    EXPECT_EQ(1, delegate_->cancelled);
    EXPECT_EQ(1u, delegate_->images.size());
    EXPECT_FALSE(presenter_->presentedViewController());
}

TEST_F(RPTImageAnnotationTest, TapTogglesTheBars) {
    show(gradient(375, 667));
    EXPECT_FALSE(controller_->prefersStatusBarHidden());
    driver_->tap(onImage(10, 600));
    // Lets time pass so the tap is handled and the bars change before the state is read.
    advance(0.4);
    EXPECT_TRUE(controller_->prefersStatusBarHidden());
    EXPECT_TRUE(ui::Application::sharedApplication().isStatusBarHidden());
    driver_->tap(onImage(10, 600));
    advance(0.4);
    EXPECT_FALSE(controller_->prefersStatusBarHidden());
}

}  // namespace
