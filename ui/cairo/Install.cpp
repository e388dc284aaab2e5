/*
 * Registers the Cairo image decoder and PNG and JPEG encoders with Image, then makes Cairo font
 * metrics current. It reuses the already installed metrics object when there is one and creates
 * and records a new one only when there is none.
 */
#include "ui/cairo/Install.h"

#include "ui/Image.h"
#include "ui/cairo/CairoFontMetrics.h"
#include "ui/cairo/ImageCodecs.h"

namespace ui {
void setInstalledCairoFontMetrics(std::shared_ptr<CairoFontMetrics> metrics);
}

namespace ui::cairo {

void install() {
    Image::Codecs codecs;
    codecs.decode = [](const std::uint8_t* bytes, std::size_t size, double scale) {
        return decodeImage(bytes, size, scale);
    };
    codecs.encodePNG = encodePNG;
    codecs.encodeJPEG = encodeJPEG;
    Image::setCodecs(std::move(codecs));
    // Reusing the installed metrics keeps a single shared object across repeated calls instead of
    // making a new one each time.
    auto metrics = CairoFontMetrics::installed();
    if (!metrics) {
        metrics = std::make_shared<CairoFontMetrics>();
        setInstalledCairoFontMetrics(metrics);
    }
    FontMetrics::setCurrent(metrics);
}

}  // namespace ui::cairo
