/*
 * Exercises the image helpers with the cairo drawing backend and a reporting environment, building
 * every input on the fly. The inputs are generated solid-colour images, written as PNG or JPEG
 * files into fresh folders that serve as resource bundles. Each case first sets a device profile
 * through useDevice. Pixel checks read pixelAt values and treat the top byte as alpha, so a shift
 * right by 24 giving 0 means fully transparent.
 */
#include "reporting/base/RPTImageHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"
#include "ui/Application.h"
#include "ui/cairo/Install.h"

namespace {

// A pixel equal to this constant shows the fill colour came through the drawing unchanged.
constexpr std::uint32_t kOpaqueBlue = 0xff0000ff;

class RPTImageHelpersTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        // The cairo backend is installed before anything is drawn.
        ui::cairo::install();
        env_.setUp();
    }
    void TearDown() override { env_.tearDown(); }

    // The device; the helpers' once-only OS test is forgotten with it.
    void useDevice(std::string systemVersion, pf::UserInterfaceIdiom idiom, double scale,
                   int orientation = 1) {
        pf::DeviceProfile profile;
        profile.systemVersion = std::move(systemVersion);
        profile.userInterfaceIdiom = idiom;
        profile.screenScale = scale;
        profile.statusBarOrientation = orientation;
        pf::Device::setProfile(profile);
        // Without this reset, iconTargetHeight would keep the first case's OS answer for every
        // later case.
        rpt_resetForTesting();
    }

    // A PNG (or JPEG for ".jpg") of the height in the folder, 10 pixels wide.
    void writeImage(const std::string& folder, const std::string& name, int height) {
        // Every written image is 10 pixels wide at scale 1, so only the height tells the icons
        // apart.
        auto image = ui::Image::filled(10, height, 1, kOpaqueBlue);
        auto bytes = name.ends_with(".jpg") ? ui::ImageJPEGRepresentation(image, 0.9)
                                            : ui::ImagePNGRepresentation(image);
        ASSERT_TRUE(bytes);
        std::filesystem::create_directories(folder);
        // A failing ASSERT here returns from this helper only, not from the calling test.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(folder + "/" + name, *bytes));
    }

    pf::Bundle iconBundle(const std::vector<std::pair<std::string, int>>& files) {
        // A new numbered folder per call keeps earlier cases' files out of later lookups.
        const std::string folder = env_.path() + "/icons" + std::to_string(++bundles_);
        for (const auto& [name, height] : files) writeImage(folder, name, height);
        return pf::Bundle(folder);
    }

    static pf::Value list(std::initializer_list<pf::Value> names) {
        return pf::Value(pf::Array(names));
    }

    rpttest::ReportingEnvironment env_;
    int bundles_ = 0;
};

// Worked rows: on iOS 6, a phone at scale 2 wants 114, so "Icon" (57) is kept and then "Icon@2x"
// (114) matches; at scale 1 it wants 57 and "Icon" matches first. On iOS 9 a phone wants 120 at
// any scale, so 60, 76, 87 keep "c" and a lone 180 keeps nothing. Two 87s keep "y", which is
// listed first.
TEST_F(RPTImageHelpersTest, IconChoice) {
    struct Case {
        const char* label;
        std::string systemVersion;
        pf::UserInterfaceIdiom idiom;
        double scale;
        std::vector<std::pair<std::string, int>> files;
        pf::Value icons;
        std::optional<std::string> chosen;
    } cases[] = {
        {"pre-7 phone at 2x takes the variant",
         "6.1",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"Icon.png", 57}, {"Icon@2x.png", 114}},
         list({"Icon.png"}),
         "Icon@2x"},
        {"pre-7 phone at 1x takes the stem",
         "6.1",
         pf::UserInterfaceIdiom::Phone,
         1,
         {{"Icon.png", 57}, {"Icon@2x.png", 114}},
         list({"Icon.png"}),
         "Icon"},
        {"tallest below 120",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         3,
         {{"a.png", 60}, {"b.png", 76}, {"c.png", 87}},
         list({"a", "b.png", "c"}),
         "c"},
        {"exact 120 wins even later",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"a.png", 60}, {"c.png", 87}, {"d.png", 120}},
         list({"a", "c", "d"}),
         "d"},
        {"only taller icons",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"big.png", 180}},
         list({"big"}),
         std::nullopt},
        {"equal heights keep the first",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"x.png", 87}, {"y.png", 87}},
         list({"y", "x"}),
         "y"},
        {"other extensions are kept",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"Icon.jpg", 87}, {"Icon.png", 60}},
         list({"Icon.jpg"}),
         "Icon"},
        {"tablet at 2x wants 152",
         "9.3",
         pf::UserInterfaceIdiom::Pad,
         2,
         {{"p.png", 76}, {"p@2x.png", 152}},
         list({"p"}),
         "p@2x"},
        {"tablet at 1x wants 76",
         "9.3",
         pf::UserInterfaceIdiom::Pad,
         1,
         {{"p.png", 76}, {"p@2x.png", 152}},
         list({"p"}),
         "p"},
        {"pre-7 tablet wants 72",
         "6.1",
         pf::UserInterfaceIdiom::Pad,
         1,
         {{"t.png", 72}},
         list({"t"}),
         "t"},
        {"no list",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"a.png", 60}},
         pf::Value("a"),
         std::nullopt},
        {"missing and non-text entries are skipped",
         "9.3",
         pf::UserInterfaceIdiom::Phone,
         2,
         {{"a.png", 60}},
         list({"gone", 7, "a"}),
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A tablet at scale 2 wants 152 and reaches it through "p@2x"; at scale 1 it wants 76, and
        // before iOS 7 at scale 1 it wants 72.
        useDevice(c.systemVersion, c.idiom, c.scale);
        pf::Bundle bundle = iconBundle(c.files);
        // In the jpg row the given extension drives the lookup: "Icon.jpg" (87) is read rather
        // than "Icon.png" (60), yet the answer "Icon" carries no extension.
        EXPECT_EQ(rpt_validAppIconStringFromIcons(bundle, c.icons), c.chosen);
    }
    useDevice("9.3", pf::UserInterfaceIdiom::Phone, 2);
    // No value at all gives none, like the plain text value in the "no list" row.
    EXPECT_EQ(rpt_validAppIconStringFromIcons(iconBundle({}), std::nullopt), std::nullopt);
}

TEST_F(RPTImageHelpersTest, IconFileOfAnAppFromItsInfoValues) {
    // At iOS 9, phone, scale 2 the target is 120. "Primary" matches it exactly, and "Old" (60) is
    // the best below when named alone. With no keys, the final "Icon.png" fallback gives "Icon" at
    // 57.
    useDevice("9.3", pf::UserInterfaceIdiom::Phone, 2);
    pf::Bundle resources = iconBundle({{"Primary.png", 120}, {"Icon.png", 57}, {"Old.png", 60}});
    struct Case {
        const char* label;
        pf::Dictionary info;
        std::optional<std::string> chosen;
    } cases[] = {
        {"icon files", {{"CFBundleIconFiles", list({"Old"})}}, "Old"},
        {"primary icon of the icons dictionary",
         {{"CFBundleIcons",
           pf::Value::makeDictionary(
               {{"CFBundlePrimaryIcon",
                 pf::Value::makeDictionary({{"CFBundleIconFiles", list({"Primary"})}})}})}},
         "Primary"},
        {"single icon file", {{"CFBundleIconFile", "Old.png"}}, "Old"},
        {"Icon.png last", {}, "Icon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case builds an app bundle holding only its Info values, while icons come from the
        // separate resource bundle.
        pf::Bundle app(env_.path(), pf::Value(c.info));
        EXPECT_EQ(rpt_validAppIconFilename(app, resources), c.chosen);
    }
}

TEST_F(RPTImageHelpersTest, NamedImagesPreferTheVariantOnlyAtScaleTwo) {
    const std::string folder = env_.bundleDir() + "/ReporterSDKResources.bundle";
    writeImage(folder, "arrow.png", 10);
    writeImage(folder, "arrow@2x.png", 20);
    // Scale 3 is included because the variant check truncates the scale to an integer and only 2
    // qualifies.
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        useDevice("9.3", pf::UserInterfaceIdiom::Phone, scale);
        auto image = rpt_imageNamed("arrow.png", "ReporterSDKResources.bundle");
        ASSERT_TRUE(image);
        // The variant has twice the pixels but the same point height, so it is loaded as a scale-2
        // image.
        EXPECT_EQ(image->pixelHeight(), scale == 2.0 ? 20 : 10);
        EXPECT_EQ(image->size().height, 10);
    }
    EXPECT_EQ(rpt_imageNamed("missing.png", "ReporterSDKResources.bundle"), nullptr);
}

// Rows traced: 200x100 and 300x100 are wider than the square box and keep its width, giving
// heights 36 and 24; 100x200 keeps the height, giving width 36.
TEST_F(RPTImageHelpersTest, FitsIntoABoxKeepingTheAspect) {
    useDevice("9.3", pf::UserInterfaceIdiom::Phone, 2);
    struct Case {
        int width, height;
        ui::Size box;
        ui::Size fitted;
    } cases[] = {
        {200, 100, {72, 72}, {72, 36}},
        {100, 200, {72, 72}, {36, 72}},
        {300, 100, {72, 72}, {72, 24}},
        {3, 2, {1, 1}, {1, 1}},  // 0.667 rounds up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto fitted =
            rpt_imageToFitSize(ui::Image::filled(c.width, c.height, 1, kOpaqueBlue), c.box, true);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->size(), c.fitted);
        // The result has the screen's scale because honorScaleFactor makes the helper ask for a
        // scale-0 context.
        EXPECT_EQ(fitted->scale(), 2);  // the screen's scale
        EXPECT_EQ(fitted->pixelAt(1, 1), kOpaqueBlue);
    }
    // Without the scale flag a 2x image counts in points and the context is 1x.
    auto retina = ui::Image::filled(400, 200, 2, kOpaqueBlue);
    auto fitted = rpt_imageToFitSize(retina, {72, 72}, false);
    ASSERT_TRUE(fitted);
    // The aspect is still 2, so the 72 by 72 box gives 72 by 36.
    EXPECT_EQ(fitted->size(), (ui::Size{72, 36}));
    EXPECT_EQ(fitted->scale(), 1);
    EXPECT_EQ(rpt_imageToFitSize(nullptr, {72, 72}, true), nullptr);
}

TEST_F(RPTImageHelpersTest, RoundedCornersAndBorderAreTransparent) {
    // At scale 1 a 72-point image has 72 pixels, so the pixel coordinates below equal points.
    useDevice("9.3", pf::UserInterfaceIdiom::Phone, 1);
    auto image = ui::Image::filled(72, 72, 1, kOpaqueBlue);
    auto rounded = rpt_roundedCornerImage(image, 16, 0);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->size(), (ui::Size{72, 72}));
    // The corner pixels fall outside the radius-16 corners and are fully transparent, while (36,
    // 1) at the top edge's midpoint lies inside the clip.
    EXPECT_EQ(rounded->pixelAt(0, 0) >> 24, 0u);
    EXPECT_EQ(rounded->pixelAt(71, 71) >> 24, 0u);
    EXPECT_EQ(rounded->pixelAt(36, 1), kOpaqueBlue);  // mid-edge stays
    EXPECT_EQ(rounded->pixelAt(36, 36), kOpaqueBlue);

    // Corner 0 with border 2 clips to (2, 2, 68, 68) without rounding: column 1 falls outside, and
    // (2, 2), the clip's own corner, falls inside.
    auto bordered = rpt_roundedCornerImage(image, 0, 2);
    ASSERT_TRUE(bordered);
    EXPECT_EQ(bordered->pixelAt(1, 36) >> 24, 0u);
    EXPECT_EQ(bordered->pixelAt(2, 2), kOpaqueBlue);  // plain rectangle: the corner stays
}

TEST_F(RPTImageHelpersTest, AlphaChannel) {
    auto withAlpha =
        ui::ImagePtr(ui::Image::create(4, 4, 1, std::vector<std::uint32_t>(16, kOpaqueBlue), true));
    // Created with alpha, the image must come back as the same pointer.
    EXPECT_EQ(rpt_imageWithAlpha(withAlpha), withAlpha);
    auto opaque = ui::ImagePtr(
        ui::Image::create(4, 4, 1, std::vector<std::uint32_t>(16, kOpaqueBlue), false));
    // The opaque one yields a new image with alpha and the colour unchanged.
    auto made = rpt_imageWithAlpha(opaque);
    ASSERT_TRUE(made);
    EXPECT_NE(made, opaque);
    EXPECT_TRUE(made->hasAlpha());
    EXPECT_EQ(made->pixelAt(2, 2), kOpaqueBlue);
}

TEST_F(RPTImageHelpersTest, ScreenshotTakesTheScreenInTheStatusBarsOrientation) {
    // Covers portrait and both landscape orientations, with the UiTest window made a full-screen
    // red rectangle each time.
    for (int orientation : {1, 3, 4}) {
        SCOPED_TRACE(orientation);
        useDevice("9.3", pf::UserInterfaceIdiom::Phone, 2, orientation);
        window_->setFrame(ui::Rect(0, 0, 375, 667));
        window_->setBackgroundColor(ui::Color::redColor());
        auto shot = rpt_screenshot();
        ASSERT_TRUE(shot);
        const bool landscape = orientation != 1;
        // Landscape swaps the 375 by 667 screen bounds.
        EXPECT_EQ(shot->size(), landscape ? (ui::Size{667, 375}) : (ui::Size{375, 667}));
        EXPECT_EQ(shot->scale(), 2);
        EXPECT_EQ(shot->pixelAt(20, 20), 0xffff0000u);  // the window's red, turned with the screen
    }
}

}  // namespace
