/*
 * Decodes PNG and JPEG bytes into premultiplied ARGB images and encodes images back to those
 * formats. Each decoder checks the signature and the header's width and height against the size
 * limits before any pixel buffer is allocated, then fills a vector of 32-bit words that
 * Image::create takes over. PNG is read with libpng's simplified API and written through a Cairo
 * surface that wraps the image's own words. JPEG runs through libjpeg in both directions, with
 * error_exit redirected to longjmp back into the decode or encode function. Every failure ends in
 * refuse, which can also describe it as a pf::Error.
 */
#include "ui/cairo/ImageCodecs.h"

#include <cairo.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui::cairo {

namespace {

// Width and height are checked before the product, so the product is at most 4096 × 4096 and
// cannot overflow. For example, 2048 × 2048 = 4194304 passes because it equals the limit exactly,
// while 2049 × 2048 fails.
bool sizeAllowed(std::int64_t w, std::int64_t h) {
    return w > 0 && h > 0 && w <= kMaxDecodedSide && h <= kMaxDecodedSide &&
           w * h <= kMaxDecodedPixels;
}

// Gives none, with the reason in error when asked for.
std::shared_ptr<Image> refuse(pf::ErrorPtr* error, ImageErrorCode code, const std::string& text) {
    // The error is optional. Either way the result is null, so callers can write `return
    // refuse(...)`.
    if (error) {
        *error = std::make_shared<pf::Error>(
            std::string(kImageErrorDomain), static_cast<std::int64_t>(code),
            pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey), text}});
    }
    return nullptr;
}

std::shared_ptr<Image> unreadable(pf::ErrorPtr* error, const char* kind) {
    return refuse(error, ImageErrorCode::Unreadable,
                  std::string("The image data is not a readable ") + kind + " file.");
}

// Refuses a header's size over the limits; none when it is within them.
std::optional<std::shared_ptr<Image>> refuseSize(pf::ErrorPtr* error, std::int64_t w,
                                                 std::int64_t h) {
    // An engaged result means "return this". It always holds null, and the reason is in error. For
    // example, 4097 × 1 gives TooLarge, and a zero side gives Unreadable.
    if (w > 0 && h > 0 && sizeAllowed(w, h)) return std::nullopt;
    if (w <= 0 || h <= 0) return unreadable(error, "image");
    return refuse(error, ImageErrorCode::TooLarge,
                  "The image is " + std::to_string(w) + " x " + std::to_string(h) +
                      " pixels; images of at most " + std::to_string(kMaxDecodedSide) +
                      " pixels a side and " + std::to_string(kMaxDecodedPixels) +
                      " pixels in all are shown.");
}

// Destroys the Cairo surface on every return path of encodePNG.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Cairo's write callback: appends each chunk Cairo hands over to the pf::Data passed as closure,
// and never reports failure.
cairo_status_t writeToVector(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<pf::Data*>(closure)->insert(static_cast<pf::Data*>(closure)->end(), data,
                                            data + length);
    return CAIRO_STATUS_SUCCESS;
}

// PNG stores the IHDR width and height as big-endian 32-bit values at byte offsets 16 and 20. Read
// as unsigned and widened to int64 by the caller, they are never negative.
std::uint32_t readBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    // info->err points at err.base, the first member of JpegError, so the cast recovers the
    // jmp_buf stored next to it.
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

// Replaces libjpeg's message output, which by default prints to stderr, so corrupt input produces
// no console noise.
void jpegSilence(j_common_ptr) {}

// Results pass back through this plain struct. The pixel vector is reached by pointer, so it lives
// in the caller's frame and not in the setjmp frame.
struct JpegOutput {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t>* pixels = nullptr;
    // The header's size, when it was over the limits.
    std::int64_t refusedWidth = 0;
    // refusedWidth and refusedHeight stay zero unless the header exceeded the limits. decodeJPEG
    // uses this to tell TooLarge from Unreadable.
    std::int64_t refusedHeight = 0;
};

// Plain C data only between setjmp and longjmp: nothing with a destructor lives in this frame.
bool decodeJpegInto(const std::uint8_t* bytes, std::size_t size, JpegOutput& out) {
    // The error manager is installed before jpeg_create_decompress, because any libjpeg call from
    // there on may jump back to the setjmp below.
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.base.output_message = jpegSilence;
    // A nonzero return means libjpeg raised an error and longjmp landed here. refusedWidth and
    // refusedHeight are still zero, so the caller reports Unreadable.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Checked from the header before jpeg_start_decompress, which is where libjpeg allocates its
    // decoding buffers for the image.
    if (!sizeAllowed(info.image_width, info.image_height)) {
        out.refusedWidth = info.image_width;
        out.refusedHeight = info.image_height;
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Asks libjpeg to convert the source colour space, such as grayscale or YCbCr, to 3-byte RGB
    // samples.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size is checked again because the packing loop below relies on 3 samples per
    // pixel and on the output dimensions.
    if (info.output_components != 3 || !sizeAllowed(info.output_width, info.output_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.pixels->resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // A one-row sample buffer from libjpeg's image pool. jpeg_destroy_decompress frees it, so no
    // C++ owner is needed.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * 3, 1);
    while (info.output_scanline < info.output_height) {
        // Captured before jpeg_read_scanlines, which advances output_scanline.
        std::size_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        std::uint32_t* dst = out.pixels->data() + y * static_cast<std::size_t>(out.width);
        for (int x = 0; x < out.width; ++x) {
            const JSAMPLE* p = row[0] + x * 3;
            // Packs each sample triple as an opaque ARGB word. For example, R=137, G=121, B=64
            // becomes 0xff897940.
            dst[x] = 0xff000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// jpeg_mem_dest fills buffer and size with memory allocated by libjpeg, which encodeJPEG releases
// with free.
struct JpegInput {
    const Image* image;
    int quality;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool encodeJpegInto(JpegInput& in) {
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.base.output_message = jpegSilence;
    // On a libjpeg error the function returns false. Any partly written buffer is still in `in`
    // and is freed by the caller.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &in.buffer, &in.size);
    info.image_width = static_cast<JDIMENSION>(in.image->pixelWidth());
    info.image_height = static_cast<JDIMENSION>(in.image->pixelHeight());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible quantisation tables. quality is already in the range 1..100.
    jpeg_set_quality(&info, in.quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.image_width * 3, 1);
    const std::uint32_t* px = in.image->pixels().data();
    // Rows are read straight from the image's words, which are tightly packed at image_width words
    // a row.
    while (info.next_scanline < info.image_height) {
        const std::uint32_t* src = px + std::size_t(info.next_scanline) * info.image_width;
        for (JDIMENSION x = 0; x < info.image_width; ++x) {
            std::uint32_t v = src[x];
            unsigned a = v >> 24;
            auto channel = [a](unsigned c) -> JSAMPLE {
                // JPEG has no alpha: composite over white, undoing the premultiplication.
                return static_cast<JSAMPLE>(c + (255 - a));
            };
            // Worked example: for alpha 128 and stored channel 64, the output is 64 + 127 = 191.
            // For alpha 255 the channel is unchanged, and a fully transparent pixel (0, 0) becomes
            // 255.
            row[0][x * 3] = channel((v >> 16) & 0xff);
            row[0][x * 3 + 1] = channel((v >> 8) & 0xff);
            row[0][x * 3 + 2] = channel(v & 0xff);
        }
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::shared_ptr<Image> decodePNG(const std::uint8_t* bytes, std::size_t size, double scale,
                                 pf::ErrorPtr* error) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Requiring 24 bytes guarantees the signature, the IHDR type at bytes 12..15 and the width and
    // height at bytes 16..23 are all present before they are read.
    if (!bytes || size < 24 || std::memcmp(bytes, kSignature, 8) != 0 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        return unreadable(error, "PNG");
    }
    // The header's size is checked before libpng allocates anything for it.
    if (auto refused = refuseSize(error, readBigEndian32(bytes + 16), readBigEndian32(bytes + 20)))
        return *refused;
    // libpng's own reader straight into the image's words (Cairo's reader would decode into a
    // surface of its own, which then had to be copied).
    png_image png{};
    // The simplified API requires version to be set, and the zero-initialised struct before it,
    // before png_image_begin_read_from_memory is called.
    png.version = PNG_IMAGE_VERSION;
    // The dimensions libpng parsed are checked again, so the pixel vector below is sized within
    // the limits whatever the raw bytes said.
    if (!png_image_begin_read_from_memory(&png, bytes, size) ||
        !sizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return unreadable(error, "PNG");
    }
    // Alpha or a transparent colour; without either every pixel comes out opaque.
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Native ARGB words: B, G, R, A in memory on a little-endian machine.
    png.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    const int w = static_cast<int>(png.width);
    const int h = static_cast<int>(png.height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // A row stride of 0 makes libpng compute tightly packed rows of w words. The null background
    // and colormap arguments are permitted for this output format.
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return unreadable(error, "PNG");
    }
    if (alpha) {
        // Premultiplied, rounded as Cairo does, so an image written by encodePNG reads back
        // as it was.
        auto times = [](std::uint32_t a, std::uint32_t c) {
            // The channel times alpha divided by 255, rounded. For a=128 and c=255: t=32768, then
            // (32768+128)>>8 = 128.
            const std::uint32_t t = a * c + 0x80;
            return (t + (t >> 8)) >> 8;
        };
        for (std::uint32_t& p : pixels) {
            const std::uint32_t a = p >> 24;
            // Fully opaque pixels are unchanged by premultiplication, so they are skipped.
            if (a == 0xff) continue;
            p = (a << 24) | (times(a, (p >> 16) & 0xff) << 16) | (times(a, (p >> 8) & 0xff) << 8) |
                times(a, p & 0xff);
        }
    }
    // The alpha flag tells Image whether the words carry meaningful alpha. Without it, the fill
    // value libpng gives the alpha byte is ignored by the encoders.
    return Image::create(w, h, scale, std::move(pixels), alpha);
}

std::shared_ptr<Image> decodeJPEG(const std::uint8_t* bytes, std::size_t size, double scale,
                                  pf::ErrorPtr* error) {
    // The JPEG SOI marker is checked first, so random bytes never reach libjpeg.
    if (!bytes || size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return unreadable(error, "JPEG");
    std::vector<std::uint32_t> pixels;
    JpegOutput out;
    out.pixels = &pixels;
    if (!decodeJpegInto(bytes, size, out)) {
        // A nonzero refused size means the header was read and was over the limits. refuseSize
        // then reports TooLarge, or Unreadable when one side was zero.
        if (out.refusedWidth || out.refusedHeight) {
            if (auto refused = refuseSize(error, out.refusedWidth, out.refusedHeight))
                return *refused;
        }
        return unreadable(error, "JPEG");
    }
    return Image::create(out.width, out.height, scale, std::move(pixels), false);
}

std::shared_ptr<Image> decodeImage(const std::uint8_t* bytes, std::size_t size, double scale,
                                   pf::ErrorPtr* error) {
    // Dispatch looks only at the first byte. decodePNG and decodeJPEG then check the full
    // signatures, so 300 bytes of 0xff end as an unreadable JPEG.
    if (bytes && size >= 4 && bytes[0] == 0x89) return decodePNG(bytes, size, scale, error);
    if (bytes && size >= 4 && bytes[0] == 0xff) return decodeJPEG(bytes, size, scale, error);
    return unreadable(error, "PNG or JPEG");
}

std::optional<pf::Data> encodePNG(const Image& image) {
    // Cairo's API takes a non-const pointer. The surface wraps the image's own words without
    // copying them, and it is only written out from here.
    auto* data =
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels().data()));
    // RGB24 ignores the top byte, so images without alpha are written without an alpha channel.
    // The stride of width × 4 matches the packed words.
    SurfacePtr surface(cairo_image_surface_create_for_data(
        data, image.hasAlpha() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.pixelWidth(),
        image.pixelHeight(), image.pixelWidth() * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    pf::Data out;
    if (cairo_surface_write_to_png_stream(surface.get(), writeToVector, &out) !=
        CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

std::optional<pf::Data> encodeJPEG(const Image& image, double quality) {
    // Quality 0..1 maps to 0..100, for example 0.7 gives 70 and values outside the range are
    // clamped.
    JpegInput in{&image, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100))};
    // Quality 0 is raised to 1, the lowest value libjpeg's quality scale takes.
    if (in.quality < 1) in.quality = 1;
    bool ok = encodeJpegInto(in);
    std::optional<pf::Data> out;
    if (ok && in.buffer) out = pf::Data(in.buffer, in.buffer + in.size);
    // Freed on both success and failure, since a failed encode may still leave a buffer allocated.
    // free(nullptr) does nothing.
    std::free(in.buffer);
    return out;
}

}  // namespace ui::cairo
