/*
 * Implements a Canvas over a grid of character cells measured in device points, with pc_ points
 * per column and pr_ points per row. A graphics state (transform, device clip and alpha) is pushed
 * and popped on stack_. Every drawing call maps user rectangles to device space through toDevice
 * and then visits, through forCells, the cells whose centres lie inside both the shape and the
 * clip. Fills and images blend into cell backgrounds, while text, borders and the spinner set
 * glyphs through setGlyph. render then serialises the grid as ANSI escape sequences with 24-bit
 * colour.
 */
#include "ui/terminal/TerminalCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Text.h"

namespace ui {

// The alpha is clamped to 0..1 and the result is always opaque. For example, a red of 1 at alpha
// 0.25 over a red of 0 gives a red of 0.25.
Color blendOver(const Color& top, const Color& bottom) {
    double a = std::clamp(top.alpha, 0.0, 1.0);
    return {top.red * a + bottom.red * (1 - a), top.green * a + bottom.green * (1 - a),
            top.blue * a + bottom.blue * (1 - a), 1};
}

// Negative sizes become zero, giving an empty grid. Every cell starts as a space, white on black.
// The initial clip covers the whole grid in points; for example, 80 columns of 4 points gives a
// clip 320 wide.
TerminalCanvas::TerminalCanvas(int columns, int rows, double pc, double pr)
    : columns_(std::max(0, columns)),
      rows_(std::max(0, rows)),
      pc_(pc),
      pr_(pr),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_)) {
    state_.clip = Rect(0, 0, columns_ * pc_, rows_ * pr_);
}

// The grid is stored row by row, so the index is r * columns + c. There is no bounds check:
// callers must pass a column and row inside the grid.
const TerminalCell& TerminalCanvas::cell(int c, int r) const {
    return cells_[static_cast<std::size_t>(r) * columns_ + c];
}
TerminalCell& TerminalCanvas::cell(int c, int r) {
    return cells_[static_cast<std::size_t>(r) * columns_ + c];
}

// Only the glyphs are written here; the colours are left out.
std::string TerminalCanvas::text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) out += cell(c, r).glyph;
        out += '\n';
    }
    return out;
}

// Each row starts with an absolute cursor move to its first column. A colour code is emitted only
// when it differs from the previous cell in the same row, which keeps uniform runs short. The
// reserve of 24 bytes per cell is only a size estimate.
std::string TerminalCanvas::render() const {
    std::string out = "\x1b[H";
    out.reserve(cells_.size() * 24);
    // Maps a 0..1 channel to 0..255 with clamping and rounding; for example, 0.5 becomes 128.
    auto byte = [](double v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    char buf[64];
    for (int r = 0; r < rows_; ++r) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", r + 1);
        out += buf;
        const TerminalCell* last = nullptr;
        for (int c = 0; c < columns_; ++c) {
            const TerminalCell& cl = cell(c, r);
            // With last null at the start of each row, both colours are always emitted there, so
            // no row depends on the attributes left by the row before it.
            if (!last || !(last->foreground == cl.foreground)) {
                std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dm", byte(cl.foreground.red),
                              byte(cl.foreground.green), byte(cl.foreground.blue));
                out += buf;
            }
            if (!last || !(last->background == cl.background)) {
                std::snprintf(buf, sizeof buf, "\x1b[48;2;%d;%d;%dm", byte(cl.background.red),
                              byte(cl.background.green), byte(cl.background.blue));
                out += buf;
            }
            out += cl.glyph;
            last = &cl;
        }
    }
    out += "\x1b[0m";
    return out;
}

void TerminalCanvas::saveGState() { stack_.push_back(state_); }
// A restore without a matching save is ignored, which leaves the current state as it is.
void TerminalCanvas::restoreGState() {
    if (stack_.empty()) return;
    state_ = stack_.back();
    stack_.pop_back();
}
void TerminalCanvas::concatCTM(const AffineTransform& t) { state_.ctm = t.concat(state_.ctm); }

// Only two opposite corners are mapped, so rotation and skew are not represented. The min and fabs
// calls keep the rectangle's extent positive under a negative (flipping) scale.
Rect TerminalCanvas::toDevice(const Rect& r) const {
    Point a = state_.ctm.apply({r.minX(), r.minY()}), b = state_.ctm.apply({r.maxX(), r.maxY()});
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

void TerminalCanvas::clipToRect(const Rect& r) {
    state_.clip = state_.clip.intersection(toDevice(r));
}
// The path is approximated by its bounding box, so a rounded or irregular clip clips as a
// rectangle.
void TerminalCanvas::clipToPath(const BezierPath& path) { clipToRect(path.bounds()); }

// No offscreen layer is made: the alpha is multiplied into the state and applied to each later
// draw, and the matching end restores the saved alpha.
void TerminalCanvas::beginTransparencyLayer(double alpha) {
    saveGState();
    state_.alpha *= alpha;
}
void TerminalCanvas::endTransparencyLayer() { restoreGState(); }

Color TerminalCanvas::withAlpha(const Color& c) const {
    return c.colorWithAlphaComponent(c.alpha * state_.alpha);
}

// Cell c has its centre at (c + 0.5) * pc_. The bounds below give a range of candidate cells that
// may be slightly too wide, and containsPoint then decides each one. For example, with pc_ = 4 and
// an area from x = 6 to 14, the candidates are columns 1 to 3, whose centres are 6, 10 and 14. The
// tiny epsilons keep exact boundaries from adding an extra candidate through rounding.
void TerminalCanvas::forCells(const Rect& device,
                              const std::function<void(int, int, Point)>& f) const {
    Rect area = device.intersection(state_.clip);
    if (area.isEmpty()) return;
    int c0 = std::max(0, static_cast<int>(std::floor(area.minX() / pc_ - 0.5 + 1e-9)));
    int c1 =
        std::min(columns_ - 1, static_cast<int>(std::ceil(area.maxX() / pc_ - 0.5 - 1e-9)) - 0);
    int r0 = std::max(0, static_cast<int>(std::floor(area.minY() / pr_ - 0.5 + 1e-9)));
    int r1 = std::min(rows_ - 1, static_cast<int>(std::ceil(area.maxY() / pr_ - 0.5 - 1e-9)));
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            Point center{(c + 0.5) * pc_, (r + 0.5) * pr_};
            if (area.containsPoint(center)) f(c, r, center);
        }
    }
}

// An opaque fill also clears the glyph to a space. A translucent fill only tints the background
// and leaves the glyph in place.
void TerminalCanvas::fillRect(const Rect& rect, const Color& color) {
    Color c = withAlpha(color);
    forCells(toDevice(rect), [&](int col, int row, Point) {
        TerminalCell& cl = cell(col, row);
        cl.background = blendOver(c, cl.background);
        if (c.alpha >= 1) cl.glyph = " ";
    });
}

// The path test is done in user space: each cell centre is mapped back through the inverse
// transform before containsPoint is checked.
void TerminalCanvas::fillPath(const BezierPath& path, const Color& color) {
    Color c = withAlpha(color);
    AffineTransform inverse = state_.ctm.inverted();
    forCells(toDevice(path.bounds()), [&](int col, int row, Point center) {
        if (!path.containsPoint(inverse.apply(center))) return;
        TerminalCell& cl = cell(col, row);
        cl.background = blendOver(c, cl.background);
        if (c.alpha >= 1) cl.glyph = " ";
    });
}

// Strokes change only backgrounds, never glyphs.
void TerminalCanvas::strokePath(const BezierPath& path, const Color& color, double lineWidth) {
    Color c = withAlpha(color);
    AffineTransform inverse = state_.ctm.inverted();
    // A thin line still marks the cells it runs through.
    double reach =
        std::max(lineWidth, std::min(pc_, pr_) / std::max(1e-9, std::fabs(state_.ctm.a)));
    Rect b = path.bounds().insetBy(-reach, -reach);
    forCells(toDevice(b), [&](int col, int row, Point center) {
        if (path.strokeContainsPoint(inverse.apply(center), reach)) {
            TerminalCell& cl = cell(col, row);
            cl.background = blendOver(c, cl.background);
        }
    });
}

// The filter argument is not used. Each cell is coloured from the source pixels that map to its
// device extent.
void TerminalCanvas::drawImage(const Image& image, const Rect& src, const Rect& dest, ImageFilter) {
    Rect device = toDevice(dest);
    if (device.isEmpty() || src.isEmpty()) return;
    forCells(device, [&](int col, int row, Point) {
        // The source pixels under this cell.
        double x0 = src.minX() + ((col * pc_) - device.minX()) / device.width() * src.width();
        double x1 = src.minX() + (((col + 1) * pc_) - device.minX()) / device.width() * src.width();
        double y0 = src.minY() + ((row * pr_) - device.minY()) / device.height() * src.height();
        double y1 =
            src.minY() + (((row + 1) * pr_) - device.minY()) / device.height() * src.height();
        // The clamps keep the span inside the image and at least one pixel wide and high, even
        // when a cell maps to less than one pixel.
        int px0 = std::clamp(static_cast<int>(std::floor(x0)), 0, image.pixelWidth() - 1);
        int px1 = std::clamp(static_cast<int>(std::ceil(x1)), px0 + 1, image.pixelWidth());
        int py0 = std::clamp(static_cast<int>(std::floor(y0)), 0, image.pixelHeight() - 1);
        int py1 = std::clamp(static_cast<int>(std::ceil(y1)), py0 + 1, image.pixelHeight());
        double a = 0, r = 0, g = 0, b = 0;
        int n = 0;
        // A grid of at most 4 x 4 samples per cell stands for the pixels under it.
        int sx = std::max(1, (px1 - px0 + 3) / 4), sy = std::max(1, (py1 - py0 + 3) / 4);
        const std::uint32_t* pixels = image.pixels().data();
        for (int y = py0; y < py1; y += sy) {
            const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * image.pixelWidth();
            for (int x = px0; x < px1; x += sx) {
                std::uint32_t p = row[x];
                // Pixels are read with alpha in the top byte, then red, green and blue.
                a += (p >> 24) & 0xff, r += (p >> 16) & 0xff, g += (p >> 8) & 0xff, b += p & 0xff;
                ++n;
            }
        }
        // When every sampled pixel is fully transparent, the cell is left unchanged.
        if (n == 0 || a == 0) return;
        // Premultiplied sums: dividing by the alpha sum gives the mean colour.
        Color mean{r / a, g / a, b / a, a / (255.0 * n)};
        TerminalCell& cl = cell(col, row);
        cl.background = blendOver(withAlpha(mean), cl.background);
        // The glyph is cleared only when the image, after the state alpha, is fully opaque.
        if (mean.alpha * state_.alpha >= 1) cl.glyph = " ";
    });
}

// Out-of-grid cells and cells whose centres lie outside the clip are ignored. The foreground is
// the colour blended over the cell's current background, so translucent text fades toward it. The
// background itself is left unchanged.
void TerminalCanvas::setGlyph(int column, int row, const std::string& glyph, const Color& color) {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return;
    Point center{(column + 0.5) * pc_, (row + 0.5) * pr_};
    if (!state_.clip.containsPoint(center)) return;
    TerminalCell& cl = cell(column, row);
    cl.glyph = glyph;
    cl.foreground = blendOver(withAlpha(color), cl.background);
}

// Font widths matter only for finding the row: each composed character takes exactly one cell.
void TerminalCanvas::drawTextLine(std::string_view text, Point origin, const Font& font,
                                  const Color& color) {
    Rect line = toDevice(Rect(origin.x, origin.y, font.widthOfText(text), font.lineHeight()));
    // The row is the one holding the line's vertical middle; for example, with pr_ = 8, a midpoint
    // of 12 gives row 1.
    int row = static_cast<int>(std::floor(line.midY() / pr_));
    // The column comes from rounding the left edge to the nearest cell boundary.
    int column = static_cast<int>(std::floor(line.minX() / pc_ + 0.5));
    for (const std::string& ch : pf::text::composedCharacterSequences(text)) {
        // Control characters are skipped without using a column. Characters past the right edge
        // are dropped by setGlyph.
        if (static_cast<unsigned char>(ch[0]) < 0x20) continue;
        setGlyph(column++, row, ch, color);
    }
}

// The stops and endpoints are ignored. The whole clip is filled with the midpoint of the first and
// last colours, and the huge rectangle lets the clip alone bound the fill.
void TerminalCanvas::drawLinearGradient(const std::vector<Color>& colors,
                                        const std::vector<double>&, Point, Point) {
    if (colors.empty()) return;
    Color middle = colors.front().interpolated(colors.back(), 0.5);
    fillRect(Rect(-1e6, -1e6, 2e6, 2e6), middle);
}

// The line width is not used. The border sits on the outermost cells whose centres lie inside the
// rectangle. For example, with pc_ = 4 and x from 0 to 16, that is columns 0 to 3, whose centres
// are 2, 6, 10 and 14.
void TerminalCanvas::strokeBorder(const Rect& rect, double cornerRadius, double,
                                  const Color& color) {
    Rect d = toDevice(rect);
    int c0 = static_cast<int>(std::floor(d.minX() / pc_ + 0.5)),
        c1 = static_cast<int>(std::ceil(d.maxX() / pc_ - 0.5)) - 1;
    int r0 = static_cast<int>(std::floor(d.minY() / pr_ + 0.5)),
        r1 = static_cast<int>(std::ceil(d.maxY() / pr_ - 0.5)) - 1;
    // Nothing is drawn when no cell centre lies inside the rectangle.
    if (c1 < c0 || r1 < r0) return;
    bool round = cornerRadius > 0;
    for (int c = c0 + 1; c < c1; ++c) {
        setGlyph(c, r0, "\u2500", color);
        setGlyph(c, r1, "\u2500", color);
    }
    for (int r = r0 + 1; r < r1; ++r) {
        setGlyph(c0, r, "\u2502", color);
        setGlyph(c1, r, "\u2502", color);
    }
    // Corners are set after the edges. When the box is one cell wide or high, the corners
    // overwrite one another in the order below.
    setGlyph(c0, r0, round ? "\u256d" : "\u250c", color);
    setGlyph(c1, r0, round ? "\u256e" : "\u2510", color);
    setGlyph(c0, r1, round ? "\u2570" : "\u2514", color);
    setGlyph(c1, r1, round ? "\u256f" : "\u2518", color);
}

void TerminalCanvas::drawActivityIndicator(const Rect& rect, int phase, const Color& color) {
    static const char* kFrames[4] = {"\u25d0", "\u25d3", "\u25d1", "\u25d2"};
    Rect d = toDevice(rect);
    // The phase is wrapped into 0..3 even when negative; for example, -1 selects frame 3. The
    // single glyph goes in the cell holding the rectangle's centre.
    setGlyph(static_cast<int>(std::floor(d.midX() / pc_)),
             static_cast<int>(std::floor(d.midY() / pr_)), kFrames[((phase % 4) + 4) % 4], color);
}

}  // namespace ui
