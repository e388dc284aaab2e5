#pragma once

// Image files: PNG read by libpng and written by Cairo, JPEG through libjpeg-turbo. Bytes are
// outside input (feedback attachments from the network, picked images): corrupt data gives none,
// and so does an image larger than the screens show, refused from its header before any pixel
// buffer exists; libjpeg's errors return instead of ending the process. Each refusal can be had as
// an error (domain kImageErrorDomain) saying why. Safe on any thread (no shared state).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"
#include "ui/Image.h"

namespace ui::cairo {

// The largest image decoded: a phone's screenshot at scale 3 is under 1,400 x 3,000 pixels, and
// its landscape form is as wide as that is tall. 16 MiB of pixels at most.
inline constexpr int kMaxDecodedSide = 4096;
inline constexpr std::int64_t kMaxDecodedPixels = 4LL * 1024 * 1024;

inline constexpr std::string_view kImageErrorDomain = "ui.cairo.ImageCodecs";
enum class ImageErrorCode : std::int64_t {
    Unreadable = 1,  // not a PNG or JPEG, or corrupt
    TooLarge = 2,    // a side or the area over the limits above; the header's size is in the text
};

// Decode the bytes (decodeImage: PNG or JPEG by their signature); none on failure, with the
// reason in error when given.
std::shared_ptr<Image> decodeImage(const std::uint8_t* bytes, std::size_t size, double scale,
                                   pf::ErrorPtr* error = nullptr);
std::shared_ptr<Image> decodePNG(const std::uint8_t* bytes, std::size_t size, double scale,
                                 pf::ErrorPtr* error = nullptr);
std::shared_ptr<Image> decodeJPEG(const std::uint8_t* bytes, std::size_t size, double scale,
                                  pf::ErrorPtr* error = nullptr);
std::optional<pf::Data> encodePNG(const Image& image);
// Quality 0..1.
std::optional<pf::Data> encodeJPEG(const Image& image, double quality);

}  // namespace ui::cairo
