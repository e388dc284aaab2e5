#pragma once

// Image files: PNG through Cairo, JPEG through libjpeg-turbo. Bytes are outside input:
// corrupt data, a side above 16384 pixels or more than 64 megapixels give none, and libjpeg's
// errors return instead of ending the process. Safe on any thread (no shared state).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Value.h"
#include "ui/Image.h"

namespace ui::cairo {

std::shared_ptr<Image> decodeImage(const std::uint8_t* bytes, std::size_t size, double scale);
std::shared_ptr<Image> decodePNG(const std::uint8_t* bytes, std::size_t size, double scale);
std::shared_ptr<Image> decodeJPEG(const std::uint8_t* bytes, std::size_t size, double scale);
std::optional<pf::Data> encodePNG(const Image& image);
// Quality 0..1.
std::optional<pf::Data> encodeJPEG(const Image& image, double quality);

}  // namespace ui::cairo
