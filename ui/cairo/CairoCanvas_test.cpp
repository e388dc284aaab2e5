/*
 * Checks the Cairo back end through snapshots: rounded clips, nearest-neighbor magnification,
 * scale, font lookup and measurement, nested image contexts and the PNG presenter. Each test
 * installs the back end and clears the current font metrics afterward, so no later test inherits
 * them.
 */
#include "ui/cairo/CairoCanvas.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/cairo/ImageContext.h"
#include "ui/cairo/Install.h"
#include "ui/cairo/PngPresenter.h"

namespace ui {
namespace {

constexpr std::uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff,
                        kWhite = 0xffffffff;

class CairoTest : public testing::UiTest {
protected:
    CairoTest() { cairo::install(); }
    ~CairoTest() override { FontMetrics::setCurrent(nullptr); }
};

TEST_F(CairoTest, RoundedClipsLeaveCornersTransparent) {
    auto card = std::make_shared<View>(Rect(0, 0, 40, 40));
    card->layer().setCornerRadius(10);
    card->setClipsToBounds(true);
    auto fill = std::make_shared<View>(Rect(0, 0, 40, 40));
    fill->setBackgroundColor(Color::blueColor());
    card->addSubview(fill);
    ImagePtr image = snapshot(*card, 1);
    ASSERT_TRUE(image);
    // The four corners and (1, 1) lie outside the 10-point corner radius, so their top byte must
    // be zero.
    for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 39}, {39, 39}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(image->pixelAt(x, y) >> 24, 0u);
    }
    EXPECT_EQ(image->pixelAt(20, 20), kBlue);
    EXPECT_EQ(image->pixelAt(20, 0), kBlue);  // the straight edge is not cut
}

TEST_F(CairoTest, NearestMagnificationGivesConstantBlocks) {
    // Drawn into 20 by 20 points at scale 1, each pixel of the 2 by 2 image is magnified 10 times.
    // With nearest filtering, every pixel of a 10 by 10 block equals one source pixel, picked by y
    // / 10 and x / 10.
    auto tiny = Image::create(2, 2, 1, {kRed, kGreen, kBlue, kWhite});
    auto view = std::make_shared<ImageView>(Rect(0, 0, 20, 20));
    view->setImage(tiny);
    view->layer().setMagnificationFilter(ImageFilter::Nearest);
    ImagePtr image = snapshot(*view, 1);
    ASSERT_TRUE(image);
    const std::uint32_t expected[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(image->pixelAt(x, y), expected[y / 10][x / 10]) << x << "," << y;
        }
    }
}

TEST_F(CairoTest, ASnapshotAtScaleTwoHasTwiceTheSize) {
    // The snapshot covers the view's bounds, 30 by 20 points, so the origin (5, 5) plays no part.
    // At scale 2 that is 60 by 40 pixels, and the last pixel (59, 39) is still red.
    auto view = std::make_shared<View>(Rect(5, 5, 30, 20));
    view->setBackgroundColor(Color::redColor());
    ImagePtr image = snapshot(*view, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 60);
    EXPECT_EQ(image->pixelHeight(), 40);
    EXPECT_EQ(image->size(), (Size{30, 20}));
    EXPECT_EQ(image->pixelAt(59, 39), kRed);
}

TEST_F(CairoTest, FontsComeFromFontconfigAndMeasureText) {
    // The full name and the PostScript name both resolve, since the metrics index fonts by each; a
    // name that isn't found gives no font.
    EXPECT_TRUE(Font::fontWithName("DejaVu Sans Bold", 12));
    EXPECT_TRUE(Font::fontWithName("DejaVuSans-Bold", 12));
    EXPECT_FALSE(Font::fontWithName("CentraleSans-Book", 14));
    Font body = Font::systemFontOfSize(14);
    double ii = body.widthOfText("iiii"), ww = body.widthOfText("WWWW");
    EXPECT_GT(ii, 0);
    EXPECT_GT(ww, 2 * ii);  // proportional, unlike the fixed metrics
    EXPECT_GT(body.lineHeight(), 14);
    // Malformed UTF-8 is measured, not refused.
    EXPECT_GT(body.widthOfText(std::string("a\xff"
                                           "b")),
              0);

    auto label = std::make_shared<Label>(Rect(0, 0, 100, 30));
    label->setText("Relax");
    label->setTextColor(Color::blackColor());
    ImagePtr image = snapshot(*label, 1);
    ASSERT_TRUE(image);
    int inked = 0;
    // Counts pixels with a non-zero top byte; more than 20 shows that glyphs were actually drawn.
    for (std::uint32_t p : image->pixels()) inked += (p >> 24) > 0;
    EXPECT_GT(inked, 20);
}

TEST_F(CairoTest, ImageContextsNestAndPresenterWritesFrames) {
    // The inner context is 4 by 4 points at scale 2, so 8 pixels wide. Its 2 by 2 red fill covers
    // pixels 0 to 3, leaving (4, 4) empty. Ending the inner context makes the outer one current
    // again, and once both end there is no current context.
    GraphicsBeginImageContextWithOptions({10, 10}, true, 1);
    GraphicsBeginImageContextWithOptions({4, 4}, false, 2);
    RectFill(Rect(0, 0, 2, 2), Color::redColor());
    ImagePtr inner = GraphicsGetImageFromCurrentImageContext();
    GraphicsEndImageContext();
    ImagePtr outer = GraphicsGetImageFromCurrentImageContext();
    GraphicsEndImageContext();
    EXPECT_EQ(GraphicsGetImageFromCurrentImageContext(), nullptr);
    ASSERT_TRUE(inner && outer);
    EXPECT_EQ(inner->pixelWidth(), 8);
    EXPECT_EQ(inner->pixelAt(3, 3), kRed);
    EXPECT_EQ(inner->pixelAt(4, 4) >> 24, 0u);
    EXPECT_EQ(outer->pixelAt(0, 0), kWhite);

    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    view->setBackgroundColor(Color::redColor());
    window_->addSubview(view);
    std::string path = ::testing::TempDir() + "/ui_frame.png";
    PngPresenter presenter(window_, 1);
    // A second write with nothing changed returns false; changing the alpha makes the next write
    // happen again.
    EXPECT_TRUE(presenter.writeFrameIfChanged(path));
    EXPECT_FALSE(presenter.writeFrameIfChanged(path));
    view->setAlpha(0.5);
    EXPECT_TRUE(presenter.writeFrameIfChanged(path));
    auto frame = Image::imageWithContentsOfFile(path);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelWidth(), 320);
    EXPECT_EQ(frame->pixelAt(5, 5), 0x80800000u);  // half-transparent red, premultiplied
}

}  // namespace
}  // namespace ui
