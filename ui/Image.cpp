/*
 * Builds immutable images under size limits and sends all decoding and encoding through one
 * process-wide codec table. create and filled check the sides, the area and the pixel count before
 * using the Passkey constructor. File loading reads a capped number of bytes, takes the scale from
 * the file name and hands off to imageWithData. Cap and scale variants copy the pixels into a new
 * image instead of changing this one.
 */
#include "ui/Image.h"

#include "platform/FileManager.h"

namespace ui {

namespace {
// A function-local static, so the table is built on first use whatever the order of static
// initialisation; setCodecs replaces it whole.
Image::Codecs& codecSlot() {
    static Image::Codecs codecs;
    return codecs;
}
// Encoded image files are small next to their pixels; a cap keeps a hostile file from
// being read whole.
constexpr std::uint64_t kMaxFileBytes = 256ULL * 1024 * 1024;
}  // namespace

void Image::setCodecs(Codecs codecs) { codecSlot() = std::move(codecs); }
const Image::Codecs& Image::codecs() { return codecSlot(); }

// A scale that is not positive becomes 1, so size() never divides by zero or a negative;
// imageWithScale(0) gives scale 1.
Image::Image(Passkey, int w, int h, double scale, std::vector<std::uint32_t> pixels, bool alpha)
    : width_(w),
      height_(h),
      scale_(scale > 0 ? scale : 1),
      pixels_(std::move(pixels)),
      hasAlpha_(alpha) {}

std::shared_ptr<Image> Image::create(int w, int h, double scale, std::vector<std::uint32_t> pixels,
                                     bool hasAlpha) {
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    // The sides are checked first, but the area still rejects large squares: 16384 x 16384 is
    // 268,435,456 pixels, over kMaxPixels, while 8192 x 8192 fits exactly.
    if (static_cast<std::int64_t>(w) * h > kMaxPixels) return nullptr;
    // The vector must hold exactly one word per pixel, for example 6 words for 3 x 2.
    if (pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return nullptr;
    return std::make_shared<Image>(Passkey{}, w, h, scale, std::move(pixels), hasAlpha);
}

std::shared_ptr<Image> Image::filled(int w, int h, double scale, std::uint32_t argb) {
    // The limits are repeated here so an oversized request returns none before the fill vector is
    // allocated.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    if (static_cast<std::int64_t>(w) * h > kMaxPixels) return nullptr;
    // The image has alpha unless the top byte is 0xff: 0xff000000 is opaque, while 0x80000000 has
    // alpha.
    return create(w, h, scale, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb),
                  (argb >> 24) != 0xff);
}

std::shared_ptr<Image> Image::imageWithData(const pf::Data& data, double scale) {
    const Codecs& c = codecs();
    // With no decoder installed or no bytes, no image is made and the codec is not called.
    if (!c.decode || data.empty()) return nullptr;
    return c.decode(data.data(), data.size(), scale);
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
    auto data = pf::FileManager::readFile(path, nullptr, kMaxFileBytes);
    if (!data) return nullptr;
    double scale = 1;
    std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t dot = name.rfind('.');
    std::string stem = name.substr(0, dot);
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) scale = 2;
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) scale = 3;
    return imageWithData(*data, scale);
}

std::uint32_t Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Row-major: pixel (x, y) is at y * width + x. y is widened first so the product does not
    // overflow int.
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::shared_ptr<Image> Image::stretchableImageWithLeftCapWidth(int left, int top) const {
    Size s = size();
    EdgeInsets caps;
    if (left > 0) {
        caps.left = left;
        // The right cap leaves exactly one column between the caps to repeat. For a 20-point width
        // with a left cap of 8, the right cap is 11 and column 8 stretches. It is clamped at 0
        // when the left cap reaches the last column.
        caps.right = std::max(0.0, s.width - left - 1);
    }
    if (top > 0) {
        caps.top = top;
        caps.bottom = std::max(0.0, s.height - top - 1);
    }
    return resizableImageWithCapInsets(caps);
}

std::shared_ptr<Image> Image::resizableImageWithCapInsets(EdgeInsets insets) const {
    // The new image gets its own copy of the pixel vector.
    auto copy = std::make_shared<Image>(Passkey{}, width_, height_, scale_, pixels_, hasAlpha_);
    copy->capInsets_ = insets;
    return copy;
}

std::shared_ptr<Image> Image::imageWithScale(double scale) const {
    auto copy = std::make_shared<Image>(Passkey{}, width_, height_, scale, pixels_, hasAlpha_);
    copy->capInsets_ = capInsets_;
    return copy;
}

std::optional<pf::Data> ImagePNGRepresentation(const ImagePtr& image) {
    if (!image || !Image::codecs().encodePNG) return std::nullopt;
    return Image::codecs().encodePNG(*image);
}

std::optional<pf::Data> ImageJPEGRepresentation(const ImagePtr& image, double quality) {
    if (!image || !Image::codecs().encodeJPEG) return std::nullopt;
    return Image::codecs().encodeJPEG(*image, quality);
}

}  // namespace ui
