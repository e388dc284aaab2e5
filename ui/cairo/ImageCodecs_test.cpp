/*
 * Tests the codecs against the limits and error contract in ImageCodecs.h. Round trips check that
 * PNG is lossless and that JPEG stays within a channel tolerance. Corrupted, truncated and
 * oversized inputs are made by editing encoded files in place, so each reaches the intended check.
 * A final test goes through Image's installed codecs, reading a file by path and its @2x scale
 * suffix.
 */
#include "ui/cairo/ImageCodecs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "ui/Font.h"
#include "ui/cairo/Install.h"

namespace ui {
namespace {

// Red rises across the image and green down it, with blue fixed at 0x40 and every pixel opaque.
// For example, at (20, 10) of 37 × 21 the channels are R=137, G=121 and B=64.
std::shared_ptr<Image> gradient(int w, int h) {
    std::vector<std::uint32_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px.push_back(0xff000000u | (std::uint32_t(x * 255 / w) << 16) |
                         (std::uint32_t(y * 255 / h) << 8) | 0x40);
        }
    }
    // Created without alpha, so encodePNG writes RGB24 and decodePNG gives words equal to these.
    return Image::create(w, h, 1, std::move(px), false);
}

TEST(ImageCodecsTest, PngKeepsEveryPixelAndJpegComesClose) {
    auto image = gradient(37, 21);
    auto png = cairo::encodePNG(*image);
    ASSERT_TRUE(png);
    // Scale 2 only labels the decoded image; it does not resample it, as the equality below shows.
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
    // JPEG is lossy, so each of blue, green and red is compared to within 12 at a single pixel.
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
    // The first byte 0xff routes this to decodeJPEG, which refuses it because the second byte is
    // not 0xd8.
    pf::Data garbage(300, 0xff);
    pf::Data wide = png;  // IHDR width 20000
    // Bytes 16..19 are the IHDR width. 0x00004e20 is 20000, over the 4096 side limit. The CRC is
    // left stale, but the header check refuses the data before libpng reads it.
    wide[16] = 0, wide[17] = 0, wide[18] = 0x4e, wide[19] = 0x20;
    pf::Data area = png;  // 9000 x 9000: each side allowed, 81 megapixels are not
    // 0x2328 is 9000 in the low bytes of both width and height. Each side is under 4096 only in
    // the sense that the side check comes first, so this case is refused for its size.
    area[18] = 0x23, area[19] = 0x28, area[22] = 0x23, area[23] = 0x28;
    pf::Data bigJpeg = jpeg;  // SOF0 height and width 0xffff
    // Finds the SOF0 marker. The 16-bit height and width follow at offsets 5..8, after the 2-byte
    // length and 1-byte precision.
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
    // Image::create enforces its own side limit, separate from the decoders' limit.
    EXPECT_EQ(
        Image::create(Image::kMaxSide + 1, 1, 1, std::vector<std::uint32_t>(Image::kMaxSide + 1)),
        nullptr);
}

// The PNG with its header's size replaced (and the header's checksum made to match), the rest
// of the file as it was.
pf::Data withPngSize(pf::Data png, std::uint32_t w, std::uint32_t h) {
    // Writes the width into bytes 16..19 and the height into bytes 20..23, most significant byte
    // first.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    std::uint32_t crc = 0xffffffffu;
    // Bytes 12..28 cover the 4-byte chunk type and the 13-byte IHDR data. The checksum then sits
    // at bytes 29..32, where it is stored below.
    for (std::size_t i = 12; i < 29; ++i) {  // chunk type and data
        crc ^= png[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

TEST(ImageCodecsTest, ImagesLargerThanTheScreensShowAreRefusedFromTheirHeader) {
    const pf::Data smallPng = *cairo::encodePNG(*gradient(8, 8));
    pf::Data bigJpeg = *cairo::encodeJPEG(*gradient(8, 8), 0.7);
    for (std::size_t i = 0; i + 8 < bigJpeg.size(); ++i) {
        if (bigJpeg[i] == 0xff && bigJpeg[i + 1] == 0xc0) {  // SOF0: 8000 x 8000
            // 0x1f40 is 8000, written as both the height (i+5, i+6) and the width (i+7, i+8).
            bigJpeg[i + 5] = bigJpeg[i + 7] = 0x1f, bigJpeg[i + 6] = bigJpeg[i + 8] = 0x40;
            break;
        }
    }
    using Code = cairo::ImageErrorCode;
    struct Case {
        const char* name;
        pf::Data bytes;
        std::optional<Code> refusal;  // none: decodes
        // The expected "w x h" text, which is only checked for TooLarge refusals.
        const char* size = "";
    } cases[] = {
        {"widest PNG", *cairo::encodePNG(*gradient(4096, 1)), std::nullopt},
        {"PNG a pixel too wide", *cairo::encodePNG(*gradient(4097, 1)), Code::TooLarge, "4097 x 1"},
        {"tallest JPEG", *cairo::encodeJPEG(*gradient(1, 4096), 0.7), std::nullopt},
        {"JPEG a pixel too tall", *cairo::encodeJPEG(*gradient(1, 4097), 0.7), Code::TooLarge,
         "1 x 4097"},
        // A header within the limits passes to the decoder, which finds the pixels missing.
        {"PNG header at the area limit", withPngSize(smallPng, 2048, 2048), Code::Unreadable},
        {"PNG header over the area limit", withPngSize(smallPng, 2049, 2048), Code::TooLarge,
         "2049 x 2048"},
        {"PNG header of 5000 x 5000", withPngSize(smallPng, 5000, 5000), Code::TooLarge,
         "5000 x 5000"},
        {"JPEG header of 8000 x 8000", bigJpeg, Code::TooLarge, "8000 x 8000"},
        {"neither", pf::Data(64, 0x42), Code::Unreadable},
    };
    // Each case either decodes with no error set, or fails with an error whose domain, code and,
    // for TooLarge, exact text match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ErrorPtr error;
        auto image = cairo::decodeImage(c.bytes.data(), c.bytes.size(), 1, &error);
        if (!c.refusal) {
            EXPECT_TRUE(image);
            EXPECT_FALSE(error);
            continue;
        }
        EXPECT_FALSE(image);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), cairo::kImageErrorDomain);
        EXPECT_EQ(error->code(), static_cast<std::int64_t>(*c.refusal));
        if (*c.refusal == Code::TooLarge) {
            EXPECT_EQ(error->localizedDescription(),
                      std::string("The image is ") + c.size +
                          " pixels; images of at most 4096 pixels a side and 4194304 pixels in "
                          "all are shown.");
        }
    }
}

TEST(ImageCodecsTest, FilesReadThroughTheInstalledCodecsWithTheirScale) {
    // Clears the installed codecs so the first read below shows they are required.
    Image::setCodecs({});
    std::string dir = ::testing::TempDir();
    auto png = *cairo::encodePNG(*gradient(4, 6));
    std::ofstream(dir + "/icon@2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // The file exists, yet reading it fails while no codecs are installed.
    EXPECT_EQ(Image::imageWithContentsOfFile(dir + "/icon@2x.png"), nullptr);  // no codecs yet
    cairo::install();
    auto image = Image::imageWithContentsOfFile(dir + "/icon@2x.png");
    ASSERT_TRUE(image);
    // 4 × 6 pixels read with the @2x suffix gives a size of 2 × 3 points.
    EXPECT_EQ(image->size(), (Size{2, 3}));
    EXPECT_EQ(Image::imageWithContentsOfFile(dir + "/missing.png"), nullptr);
    auto data = ImageJPEGRepresentation(image, 0.7);
    ASSERT_TRUE(data);
    // 0xff is the first byte of the JPEG SOI marker.
    EXPECT_EQ((*data)[0], 0xff);
    FontMetrics::setCurrent(nullptr);
}

}  // namespace
}  // namespace ui
