#pragma once

// Drawing into images, as the platform's image contexts: begin a context of a size in points
// at a scale (0: the main screen's), draw on the current canvas, take the image, end. Contexts
// nest. Also a snapshot of a view and its subviews. Main thread.
//
// Example:
//   ui::GraphicsBeginImageContextWithOptions({72, 72}, false, 0);
//   icon->drawInRect(...);  // or any drawing on ui::Canvas::current()
//   ui::ImagePtr image = ui::GraphicsGetImageFromCurrentImageContext();
//   ui::GraphicsEndImageContext();

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/Canvas.h"
#include "ui/Image.h"

namespace ui {

class View;
class CairoCanvas;

class ImageContext {
public:
    // A context of size (points) × scale pixels; transparent unless opaque (then white).
    ImageContext(Size size, bool opaque, double scale);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    // False when the size is empty or too large.
    bool isValid() const { return surface_ != nullptr; }
    Canvas& canvas();
    // The pixels drawn so far, at the context's scale; none when invalid.
    std::shared_ptr<Image> image() const;
    // The same, handing the pixels over without a copy; the context draws nothing afterwards.
    std::shared_ptr<Image> takeImage();

private:
    std::vector<std::uint32_t> pixels_;  // the surface's memory
    int width_ = 0;
    int height_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::unique_ptr<CairoCanvas> canvas_;
    double scale_ = 1;
};

void GraphicsBeginImageContextWithOptions(Size size, bool opaque, double scale);
void GraphicsBeginImageContext(Size size);
// The current context's image; none outside a context.
ImagePtr GraphicsGetImageFromCurrentImageContext();
void GraphicsEndImageContext();
// The canvas of the current context (or of the view drawing now); null when none.
Canvas* GraphicsGetCurrentContext();

// The view and its subviews as presented now, at the scale (0: the main screen's).
ImagePtr snapshot(const View& view, double scale);

// Draws an image in a rectangle of the current canvas (nothing without one).
void drawImageInRect(const ImagePtr& image, const Rect& rect);

}  // namespace ui
