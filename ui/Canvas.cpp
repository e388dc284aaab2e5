/*
 * Holds the process-wide current canvas and builds drawing helpers from a canvas's primitive
 * calls: inset borders, a spinner arc, nine-slice image drawing and multi-line text.
 * ScopedCurrentCanvas swaps the current pointer for a scope and restores it afterwards, and
 * RectFill draws on whichever canvas is current.
 */
#include "ui/Canvas.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// A function-local static, so the slot starts null and is initialised on first use.
Canvas*& currentSlot() {
    static Canvas* canvas = nullptr;
    return canvas;
}
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Canvas* Canvas::current() { return currentSlot(); }

// Saving the old pointer and restoring it in the destructor lets scopes nest, provided they end in
// reverse order.
ScopedCurrentCanvas::ScopedCurrentCanvas(Canvas* canvas) : previous_(currentSlot()) {
    currentSlot() = canvas;
}
ScopedCurrentCanvas::~ScopedCurrentCanvas() { currentSlot() = previous_; }

void RectFill(const Rect& rect, const Color& color) {
    // Does nothing when no canvas is current.
    if (Canvas* c = Canvas::current()) c->fillRect(rect, color);
}

void Canvas::strokeBorder(const Rect& rect, double radius, double width, const Color& color) {
    // The path is inset by half the line width so the stroke lies inside rect, and the radius
    // shrinks by the same amount. Example: width 2 and radius 8 give a path inset by 1 with radius
    // 7.
    Rect inner = rect.insetBy(width / 2, width / 2);
    BezierPath path =
        radius > 0 ? BezierPath::bezierPathWithRoundedRect(inner, std::max(0.0, radius - width / 2))
                   : BezierPath::bezierPathWithRect(inner);
    strokePath(path, color, width);
}

void Canvas::drawActivityIndicator(const Rect& rect, int phase, const Color& color) {
    // The radius is 80% of half the shorter side, and the arc spans three quarters of a turn,
    // starting phase quarter-turns round. Example: a 20×20 rect gives r 8 and line width 2.
    double r = std::min(rect.width(), rect.height()) / 2 * 0.8;
    if (r <= 0) return;
    BezierPath arc;
    double start = phase * kPi / 2;
    arc.addArcWithCenter({rect.midX(), rect.midY()}, r, start, start + 1.5 * kPi, true);
    strokePath(arc, color, std::max(1.0, r / 4));
}

void Canvas::drawImageInRect(const Image& image, const Rect& rect, ImageFilter filter) {
    Rect dest = rect.standardized();
    double s = image.scale();
    double pw = image.pixelWidth(), ph = image.pixelHeight();
    if (!image.isStretchable()) {
        drawImage(image, Rect(0, 0, pw, ph), dest, filter);
        return;
    }
    // Nine slices: caps keep their size (squeezed when the destination is smaller).
    const EdgeInsets& c = image.capInsets();
    // Source cuts are in pixels, so cap insets given in points are multiplied by the scale, while
    // destination caps are clamped to half the destination. Example: pixel width 60, scale 2 and
    // left and right caps of 10 give sx 0, 20, 40, 60. A 12-point-wide destination then gives caps
    // of 6 each and an empty middle column.
    double sx[4] = {0, c.left * s, pw - c.right * s, pw};
    double sy[4] = {0, c.top * s, ph - c.bottom * s, ph};
    double left = std::min(c.left, dest.width() / 2), right = std::min(c.right, dest.width() / 2);
    double top = std::min(c.top, dest.height() / 2), bottom = std::min(c.bottom, dest.height() / 2);
    double dx[4] = {dest.minX(), dest.minX() + left, dest.maxX() - right, dest.maxX()};
    double dy[4] = {dest.minY(), dest.minY() + top, dest.maxY() - bottom, dest.maxY()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            Rect src(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            Rect dst(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]);
            // Slices that are empty in either rectangle are skipped.
            if (src.size.width <= 0 || src.size.height <= 0) continue;
            if (dst.size.width <= 0 || dst.size.height <= 0) continue;
            drawImage(image, src, dst, filter);
        }
    }
}

void Canvas::drawTextLayout(const TextLayout& layout, const Rect& rect, const Font& font,
                            const Color& color, TextAlignment alignment) {
    double y = rect.minY();
    for (const TextLine& line : layout.lines) {
        double x = rect.minX();
        if (alignment == TextAlignment::Center) x += (rect.width() - line.width) / 2;
        if (alignment == TextAlignment::Right) x += rect.width() - line.width;
        if (!line.text.empty()) drawTextLine(line.text, {x, y}, font, color);
        // Empty lines draw nothing but still advance one line height.
        y += layout.lineHeight;
    }
}

}  // namespace ui
