/*
 * Keeps a stack of image contexts. Each entry pairs an ImageContext with a ScopedCurrentCanvas
 * that makes its canvas current until the entry is popped. An ImageContext owns a zeroed pixel
 * vector that a Cairo ARGB32 surface draws into directly, scaled so that drawing is in points.
 * image() builds an Image from those words while drawing can continue, and takeImage hands the
 * vector over after tearing down Cairo. snapshot renders a view's layer into a temporary context
 * without touching the stack.
 */
#include "ui/cairo/ImageContext.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ui/Screen.h"
#include "ui/View.h"
#include "ui/cairo/CairoCanvas.h"

namespace ui {

namespace {
// Members are destroyed in reverse order, so current goes first and the canvas stops being current
// before its context is destroyed.
struct Entry {
    std::unique_ptr<ImageContext> context;
    std::unique_ptr<ScopedCurrentCanvas> current;
};
std::vector<Entry>& stack() {
    static std::vector<Entry> contexts;
    return contexts;
}
// A scale of zero or less means the main screen's scale.
double effectiveScale(double scale) { return scale > 0 ? scale : Screen::mainScreen().scale(); }
}  // namespace

ImageContext::ImageContext(Size size, bool opaque, double scale) : scale_(effectiveScale(scale)) {
    // The small epsilon keeps floating-point noise from adding a pixel. For example, 33.3333333333
    // × 3 comes to 100 rather than 101.
    double w = std::ceil(size.width * scale_ - 1e-9), h = std::ceil(size.height * scale_ - 1e-9);
    // Written as a negated conjunction so that NaN sizes also fail. The context then keeps
    // surface_ null and reports itself invalid.
    if (!(w >= 1 && h >= 1 && w <= Image::kMaxSide && h <= Image::kMaxSide &&
          w * h <= Image::kMaxPixels)) {
        return;
    }
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    // Our own memory (ARGB32 rows are exactly 4 bytes a pixel), so the image can take it over.
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
    surface_ =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels_.data()),
                                            CAIRO_FORMAT_ARGB32, width_, height_, width_ * 4);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    cr_ = cairo_create(surface_);
    // Painted before cairo_scale so the white fill covers every pixel. Otherwise the zeroed vector
    // is transparent black.
    if (opaque) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
    }
    // From here on, drawing coordinates are points, and each point covers scale_ pixels.
    cairo_scale(cr_, scale_, scale_);
    canvas_ = std::make_unique<CairoCanvas>(cr_);
}

// The canvas is destroyed first because it uses cr_, then cr_, then the surface. pixels_ is
// released after the body, once nothing refers to it.
ImageContext::~ImageContext() {
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

Canvas& ImageContext::canvas() { return *canvas_; }

std::shared_ptr<Image> ImageContext::image() const {
    if (!surface_) return nullptr;
    // Makes Cairo finish any pending drawing into pixels_ before the words are read.
    cairo_surface_flush(surface_);
    return Image::create(width_, height_, scale_, pixels_, true);
}

std::shared_ptr<Image> ImageContext::takeImage() {
    if (!surface_) return nullptr;
    // Everything that refers to pixels_ is torn down before the vector is moved out. Afterwards
    // the context is invalid.
    canvas_.reset();
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return Image::create(width_, height_, scale_, std::move(pixels_), true);
}

void GraphicsBeginImageContextWithOptions(Size size, bool opaque, double scale) {
    Entry entry;
    entry.context = std::make_unique<ImageContext>(size, opaque, scale);
    // An invalid context is still pushed, with no current canvas, so every begin stays matched by
    // one end.
    entry.current = std::make_unique<ScopedCurrentCanvas>(
        entry.context->isValid() ? &entry.context->canvas() : nullptr);
    stack().push_back(std::move(entry));
}

// Unlike the options form with scale 0, this always uses scale 1.
void GraphicsBeginImageContext(Size size) { GraphicsBeginImageContextWithOptions(size, false, 1); }

ImagePtr GraphicsGetImageFromCurrentImageContext() {
    // Null when the current context is invalid, because image() checks surface_.
    if (stack().empty()) return nullptr;
    return stack().back().context->image();
}

void GraphicsEndImageContext() {
    if (stack().empty()) return;
    // The canvas stops being current before the context is destroyed by pop_back.
    stack().back().current.reset();
    stack().pop_back();
}

Canvas* GraphicsGetCurrentContext() { return Canvas::current(); }

ImagePtr snapshot(const View& view, double scale) {
    // standardized gives a non-negative size. The translate below moves the frame's origin to the
    // image's top-left corner.
    Rect f = view.layer().presentationFrame().standardized();
    ImageContext context(f.size, false, scale);
    if (!context.isValid()) return nullptr;
    context.canvas().translate(-f.minX(), -f.minY());
    view.layer().renderInContext(context.canvas());
    return context.takeImage();
}

void drawImageInRect(const ImagePtr& image, const Rect& rect) {
    // Does nothing when there is no current canvas or the image is null.
    if (Canvas* c = Canvas::current(); c && image) c->drawImageInRect(*image, rect);
}

}  // namespace ui
