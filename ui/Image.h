#pragma once

// An immutable bitmap image: premultiplied ARGB pixels in native 32-bit words (Cairo's
// layout), a scale (pixels per point) and optional stretchable caps. Decoding and encoding
// go through the codecs that ui/cairo installs; without them no file or data gives an image.
// Image bytes are outside input: a decoder gives none for corrupt data and for images larger
// than the screens show (ui/cairo/ImageCodecs.h has the limits). Shared; safe to read on any
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "ui/Geometry.h"

namespace ui {

class Image {
    struct Passkey {};

public:
    static constexpr int kMaxSide = 16384;
    static constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;

    // The installed codecs (ui/cairo's install call sets them).
    struct Codecs {
        std::function<std::shared_ptr<Image>(const std::uint8_t* bytes, std::size_t size,
                                             double scale)>
            decode;
        std::function<std::optional<pf::Data>(const Image& image)> encodePNG;
        std::function<std::optional<pf::Data>(const Image& image, double quality)> encodeJPEG;
    };
    static void setCodecs(Codecs codecs);
    static const Codecs& codecs();

    Image(Passkey, int pixelWidth, int pixelHeight, double scale, std::vector<std::uint32_t> pixels,
          bool hasAlpha);

    // Returns none when a side is not positive, exceeds kMaxSide, the area exceeds
    // kMaxPixels, or the pixel count does not match.
    static std::shared_ptr<Image> create(int pixelWidth, int pixelHeight, double scale,
                                         std::vector<std::uint32_t> pixels, bool hasAlpha = true);
    // A bitmap of one colour.
    static std::shared_ptr<Image> filled(int pixelWidth, int pixelHeight, double scale,
                                         std::uint32_t argb);
    static std::shared_ptr<Image> imageWithData(const pf::Data& data, double scale = 1);
    // Reads the file; a "name@2x.ext" file gets scale 2. None when it cannot be read or decoded.
    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // Size in points.
    Size size() const { return {width_ / scale_, height_ / scale_}; }
    bool hasAlpha() const { return hasAlpha_; }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    // One pixel as premultiplied ARGB; 0 outside.
    std::uint32_t pixelAt(int x, int y) const;

    // Caps in points; zero when the image is not stretchable.
    const EdgeInsets& capInsets() const { return capInsets_; }
    bool isStretchable() const { return !(capInsets_ == EdgeInsets{}); }
    // The same pixels stretched between caps: the column after leftCap and the row after
    // topCap repeat; a zero cap leaves that axis plain.
    std::shared_ptr<Image> stretchableImageWithLeftCapWidth(int leftCapWidth,
                                                            int topCapHeight) const;
    std::shared_ptr<Image> resizableImageWithCapInsets(EdgeInsets insets) const;
    std::shared_ptr<Image> imageWithScale(double scale) const;

private:
    int width_;
    int height_;
    double scale_;
    std::vector<std::uint32_t> pixels_;
    bool hasAlpha_;
    EdgeInsets capInsets_;
};

using ImagePtr = std::shared_ptr<const Image>;

// The platform's encoders; none without codecs or for a null image.
std::optional<pf::Data> ImagePNGRepresentation(const ImagePtr& image);
std::optional<pf::Data> ImageJPEGRepresentation(const ImagePtr& image, double quality);

}  // namespace ui
