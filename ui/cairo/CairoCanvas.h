#pragma once

// A Canvas drawing pixels through Cairo: fills, strokes, clips, transparency groups,
// gradients, images (nearest or bilinear) and text in Cairo's FreeType faces found through
// fontconfig. The canvas borrows the cairo_t; whoever made it keeps it alive. Main thread.

#include <cairo.h>

#include "ui/Canvas.h"

namespace ui {

class CairoCanvas : public Canvas {
public:
    explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

    cairo_t* context() const { return cr_; }

    void saveGState() override;
    void restoreGState() override;
    void concatCTM(const AffineTransform& t) override;
    void clipToRect(const Rect& rect) override;
    void clipToPath(const BezierPath& path) override;
    void beginTransparencyLayer(double alpha) override;
    void endTransparencyLayer() override;
    void fillRect(const Rect& rect, const Color& color) override;
    void fillPath(const BezierPath& path, const Color& color) override;
    void strokePath(const BezierPath& path, const Color& color, double lineWidth) override;
    void drawImage(const Image& image, const Rect& sourcePixels, const Rect& dest,
                   ImageFilter filter) override;
    void drawTextLine(std::string_view text, Point origin, const Font& font,
                      const Color& color) override;
    void drawLinearGradient(const std::vector<Color>& colors, const std::vector<double>& locations,
                            Point start, Point end) override;

private:
    void addPath(const BezierPath& path);
    void setColor(const Color& color);

    cairo_t* cr_;
    std::vector<double> groupAlphas_;
};

}  // namespace ui
