#include "ui/cairo/ImageContext.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ui/Screen.h"
#include "ui/View.h"
#include "ui/cairo/CairoCanvas.h"

namespace ui {

namespace {
struct Entry {
    std::unique_ptr<ImageContext> context;
    std::unique_ptr<ScopedCurrentCanvas> current;
};
std::vector<Entry>& stack() {
    static std::vector<Entry> contexts;
    return contexts;
}
double effectiveScale(double scale) { return scale > 0 ? scale : Screen::mainScreen().scale(); }
}  // namespace

ImageContext::ImageContext(Size size, bool opaque, double scale) : scale_(effectiveScale(scale)) {
    double w = std::ceil(size.width * scale_ - 1e-9), h = std::ceil(size.height * scale_ - 1e-9);
    if (!(w >= 1 && h >= 1 && w <= Image::kMaxSide && h <= Image::kMaxSide && w * h <= Image::kMaxPixels)) {
        return;
    }
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    cr_ = cairo_create(surface_);
    if (opaque) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
    }
    cairo_scale(cr_, scale_, scale_);
    canvas_ = std::make_unique<CairoCanvas>(cr_);
}

ImageContext::~ImageContext() {
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

Canvas& ImageContext::canvas() { return *canvas_; }

std::shared_ptr<Image> ImageContext::image() const {
    if (!surface_) return nullptr;
    cairo_surface_flush(surface_);
    int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w, data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    }
    return Image::create(w, h, scale_, std::move(pixels), true);
}

void GraphicsBeginImageContextWithOptions(Size size, bool opaque, double scale) {
    Entry entry;
    entry.context = std::make_unique<ImageContext>(size, opaque, scale);
    entry.current = std::make_unique<ScopedCurrentCanvas>(
        entry.context->isValid() ? &entry.context->canvas() : nullptr);
    stack().push_back(std::move(entry));
}

void GraphicsBeginImageContext(Size size) { GraphicsBeginImageContextWithOptions(size, false, 1); }

ImagePtr GraphicsGetImageFromCurrentImageContext() {
    if (stack().empty()) return nullptr;
    return stack().back().context->image();
}

void GraphicsEndImageContext() {
    if (stack().empty()) return;
    stack().back().current.reset();
    stack().pop_back();
}

Canvas* GraphicsGetCurrentContext() { return Canvas::current(); }

ImagePtr snapshot(const View& view, double scale) {
    Rect f = view.layer().presentationFrame().standardized();
    ImageContext context(f.size, false, scale);
    if (!context.isValid()) return nullptr;
    context.canvas().translate(-f.minX(), -f.minY());
    view.layer().renderInContext(context.canvas());
    return context.image();
}

void drawImageInRect(const ImagePtr& image, const Rect& rect) {
    if (Canvas* c = Canvas::current(); c && image) c->drawImageInRect(*image, rect);
}

}  // namespace ui
