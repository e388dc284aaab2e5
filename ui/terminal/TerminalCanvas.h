#pragma once

// A Canvas of character cells: each cell covers a rectangle of points (at least 4 wide and
// 8 high) and holds one glyph with 24-bit foreground and background colours. Fills set the
// colour of the cells whose centres they cover, images give each cell the mean colour of the
// pixels under it, text puts one character per cell, borders become box-drawing characters,
// a spinner one of "◐◓◑◒". Only translations and scales are honoured. Main thread.

#include <string>
#include <vector>

#include "ui/Canvas.h"

namespace ui {

struct TerminalCell {
    std::string glyph = " ";
    Color foreground = Color::whiteColor();
    Color background = Color::blackColor();
    friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

class TerminalCanvas : public Canvas {
public:
    TerminalCanvas(int columns, int rows, double pointsPerColumn, double pointsPerRow);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const TerminalCell& cell(int column, int row) const;
    TerminalCell& cell(int column, int row);
    // The cells as text, rows joined by newlines (tests).
    std::string text() const;
    // The whole frame as escape sequences: home, then each row with 24-bit colours.
    std::string render() const;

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
    void strokeBorder(const Rect& rect, double cornerRadius, double width,
                      const Color& color) override;
    void drawActivityIndicator(const Rect& rect, int phase, const Color& color) override;

private:
    struct State {
        AffineTransform ctm;
        Rect clip;  // device points
        double alpha = 1;
    };
    // The device rectangle of a user-space rectangle (translate and scale only).
    Rect toDevice(const Rect& r) const;
    // Cells whose centres lie in the device rectangle and the clip.
    void forCells(const Rect& device, const std::function<void(int, int, Point)>& f) const;
    Color withAlpha(const Color& c) const;
    void setGlyph(int column, int row, const std::string& glyph, const Color& color);

    int columns_;
    int rows_;
    double pc_;
    double pr_;
    std::vector<TerminalCell> cells_;
    std::vector<State> stack_;
    State state_;
};

// Mixes a colour with alpha over an opaque one.
Color blendOver(const Color& top, const Color& bottom);

}  // namespace ui
