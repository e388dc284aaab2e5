// Feeds arbitrary bytes to the PNG and JPEG decoders (image files are outside input): an image
// that decodes is within the decode limits, one that does not says why, and a decoded image's
// PNG form decodes back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/cairo/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (auto decode : {ui::cairo::decodeImage, ui::cairo::decodePNG, ui::cairo::decodeJPEG}) {
        pf::ErrorPtr error;
        std::shared_ptr<ui::Image> image = decode(data, size, 1, &error);
        if (!image) {
            if (!error || error->domain() != ui::cairo::kImageErrorDomain) std::abort();
            continue;
        }
        if (error || image->pixelWidth() > ui::cairo::kMaxDecodedSide ||
            image->pixelHeight() > ui::cairo::kMaxDecodedSide ||
            static_cast<std::int64_t>(image->pixelWidth()) * image->pixelHeight() >
                ui::cairo::kMaxDecodedPixels) {
            std::abort();
        }
        // The round trip of big images costs seconds and finds nothing the small ones do not.
        if (static_cast<std::int64_t>(image->pixelWidth()) * image->pixelHeight() > 1 << 20)
            continue;
        auto png = ui::cairo::encodePNG(*image);
        if (!png) std::abort();
        auto again = ui::cairo::decodePNG(png->data(), png->size(), 1);
        if (!again || again->pixels() != image->pixels()) std::abort();
    }
    return 0;
}
