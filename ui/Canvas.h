#pragma once

// A drawing surface in points, as the platform's graphics context: state stack, transforms,
// clips, fills, strokes, images, text lines and gradients. ui/cairo draws pixels through it,
// ui/terminal character cells; the layer tree renders through it either way. One canvas is
// current while a view draws (drawRect) or an image context is open. Main thread only.

#include <optional>
#include <string_view>
#include <vector>

#include "ui/BezierPath.h"
#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Image.h"
#include "ui/TextLayout.h"

namespace ui {

enum class ImageFilter { Linear, Nearest };

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void saveGState() = 0;
    virtual void restoreGState() = 0;
    virtual void concatCTM(const AffineTransform& t) = 0;
    void translate(double dx, double dy) { concatCTM(AffineTransform::translation(dx, dy)); }
    void scale(double sx, double sy) { concatCTM(AffineTransform::scale(sx, sy)); }
    void rotate(double angle) { concatCTM(AffineTransform::rotation(angle)); }

    virtual void clipToRect(const Rect& rect) = 0;
    virtual void clipToPath(const BezierPath& path) = 0;
    // Everything until the matching end is composited at once with the given alpha.
    virtual void beginTransparencyLayer(double alpha) = 0;
    virtual void endTransparencyLayer() = 0;

    virtual void fillRect(const Rect& rect, const Color& color) = 0;
    virtual void fillPath(const BezierPath& path, const Color& color) = 0;
    virtual void strokePath(const BezierPath& path, const Color& color, double lineWidth) = 0;
    // Draws the source rectangle (in image pixels) of the image into dest (points).
    virtual void drawImage(const Image& image, const Rect& sourcePixels, const Rect& dest,
                           ImageFilter filter) = 0;
    // Draws one line of text whose line box has its top-left corner at origin.
    virtual void drawTextLine(std::string_view text, Point origin, const Font& font,
                              const Color& color) = 0;
    virtual void drawLinearGradient(const std::vector<Color>& colors,
                                    const std::vector<double>& locations, Point start,
                                    Point end) = 0;

    // A border inside rect; canvases with their own look (box characters) override it.
    virtual void strokeBorder(const Rect& rect, double cornerRadius, double width,
                              const Color& color);
    // A spinner in its animation phase (0..3); the default draws a partial ring.
    virtual void drawActivityIndicator(const Rect& rect, int phase, const Color& color);

    // Draws the image into rect, honouring stretchable caps.
    void drawImageInRect(const Image& image, const Rect& rect,
                         ImageFilter filter = ImageFilter::Linear);
    // Draws laid-out text in rect, each line aligned, from the top.
    void drawTextLayout(const TextLayout& layout, const Rect& rect, const Font& font,
                        const Color& color, TextAlignment alignment);

    // The canvas views draw on now; null outside drawing.
    static Canvas* current();
};

// Makes a canvas current for a scope (nests).
class ScopedCurrentCanvas {
public:
    explicit ScopedCurrentCanvas(Canvas* canvas);
    ~ScopedCurrentCanvas();
    ScopedCurrentCanvas(const ScopedCurrentCanvas&) = delete;
    ScopedCurrentCanvas& operator=(const ScopedCurrentCanvas&) = delete;

private:
    Canvas* previous_;
};

// The platform's free drawing calls on the current canvas.
void RectFill(const Rect& rect, const Color& color);

}  // namespace ui
