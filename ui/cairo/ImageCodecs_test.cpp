#include "ui/cairo/ImageCodecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ui/Font.h"
#include "ui/cairo/Install.h"

namespace ui {
namespace {

std::shared_ptr<Image> gradient(int w, int h) {
    std::vector<std::uint32_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px.push_back(0xff000000u | (std::uint32_t(x * 255 / w) << 16) |
                         (std::uint32_t(y * 255 / h) << 8) | 0x40);
        }
    }
    return Image::create(w, h, 1, std::move(px), false);
}

TEST(ImageCodecsTest, PngKeepsEveryPixelAndJpegComesClose) {
    auto image = gradient(37, 21);
    auto png = cairo::encodePNG(*image);
    ASSERT_TRUE(png);
    auto back = cairo::decodeImage(png->data(), png->size(), 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
    EXPECT_EQ(back->scale(), 2);

    auto jpeg = cairo::encodeJPEG(*image, 0.9);
    ASSERT_TRUE(jpeg);
    auto decoded = cairo::decodeImage(jpeg->data(), jpeg->size(), 1);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->pixelWidth(), 37);
    std::uint32_t a = image->pixelAt(20, 10), b = decoded->pixelAt(20, 10);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((a >> shift) & 0xff), int((b >> shift) & 0xff), 12);
}

TEST(ImageCodecsTest, BadOrHugeImagesGiveNone) {
    auto png = *cairo::encodePNG(*gradient(8, 8));
    auto jpeg = *cairo::encodeJPEG(*gradient(8, 8), 0.7);
    pf::Data empty;
    pf::Data truncatedPng(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    pf::Data truncatedJpeg(jpeg.begin(),
                           jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    pf::Data garbage(300, 0xff);
    pf::Data wide = png;  // IHDR width 20000
    wide[16] = 0, wide[17] = 0, wide[18] = 0x4e, wide[19] = 0x20;
    pf::Data area = png;  // 9000 x 9000: each side allowed, 81 megapixels are not
    area[18] = 0x23, area[19] = 0x28, area[22] = 0x23, area[23] = 0x28;
    pf::Data bigJpeg = jpeg;  // SOF0 height and width 0xffff
    for (std::size_t i = 0; i + 8 < bigJpeg.size(); ++i) {
        if (bigJpeg[i] == 0xff && bigJpeg[i + 1] == 0xc0) {
            bigJpeg[i + 5] = bigJpeg[i + 6] = bigJpeg[i + 7] = bigJpeg[i + 8] = 0xff;
            break;
        }
    }
    for (const pf::Data* bytes :
         {&empty, &truncatedPng, &truncatedJpeg, &garbage, &wide, &area, &bigJpeg}) {
        EXPECT_EQ(cairo::decodeImage(bytes->data(), bytes->size(), 1), nullptr);
    }
    EXPECT_EQ(
        Image::create(Image::kMaxSide + 1, 1, 1, std::vector<std::uint32_t>(Image::kMaxSide + 1)),
        nullptr);
}

TEST(ImageCodecsTest, FilesReadThroughTheInstalledCodecsWithTheirScale) {
    Image::setCodecs({});
    std::string dir = ::testing::TempDir();
    auto png = *cairo::encodePNG(*gradient(4, 6));
    std::ofstream(dir + "/icon@2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_EQ(Image::imageWithContentsOfFile(dir + "/icon@2x.png"), nullptr);  // no codecs yet
    cairo::install();
    auto image = Image::imageWithContentsOfFile(dir + "/icon@2x.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{2, 3}));
    EXPECT_EQ(Image::imageWithContentsOfFile(dir + "/missing.png"), nullptr);
    auto data = ImageJPEGRepresentation(image, 0.7);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[0], 0xff);
    FontMetrics::setCurrent(nullptr);
}

}  // namespace
}  // namespace ui
