/*
 * Turns each Canvas call into Cairo calls on the borrowed cairo_t. The path is rebuilt in Cairo
 * before every fill, stroke or clip. Transparency layers pair cairo_push_group with a pop, keeping
 * each layer's alpha on a stack until its matching end. Short-lived Cairo surfaces and patterns
 * are owned through unique_ptr deleters, so every return path releases them.
 */
#include "ui/cairo/CairoCanvas.h"

#include <algorithm>
#include <string>

#include "platform/Text.h"
#include "ui/cairo/CairoFontMetrics.h"

namespace ui {

namespace {
// Each deleter releases its Cairo object with Cairo's own destroy function when the unique_ptr
// goes out of scope.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
}  // namespace

void CairoCanvas::saveGState() { cairo_save(cr_); }
void CairoCanvas::restoreGState() { cairo_restore(cr_); }

// Multiplies onto Cairo's current matrix, so the transform applies on top of earlier ones; a, b,
// c, d, tx, ty map in order onto Cairo's xx, yx, xy, yy, x0, y0.
void CairoCanvas::concatCTM(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

// The clip intersects any earlier clip and lasts until restoreGState; cairo_clip also consumes the
// current path.
void CairoCanvas::clipToRect(const Rect& r) {
    cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
    cairo_clip(cr_);
}

// Starts a fresh path so nothing left from earlier drawing joins in. The fill rule is set here as
// well, because Cairo keeps it in the context rather than in the path.
void CairoCanvas::addPath(const BezierPath& path) {
    cairo_new_path(cr_);
    for (const auto& e : path.elements()) {
        switch (e.type) {
            case BezierPath::ElementType::MoveTo:
                cairo_move_to(cr_, e.points[0].x, e.points[0].y);
                break;
            case BezierPath::ElementType::LineTo:
                cairo_line_to(cr_, e.points[0].x, e.points[0].y);
                break;
            case BezierPath::ElementType::CurveTo:
                cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y,
                               e.points[2].x, e.points[2].y);
                break;
            case BezierPath::ElementType::Close:
                cairo_close_path(cr_);
                break;
        }
    }
    cairo_set_fill_rule(
        cr_, path.usesEvenOddFillRule() ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

void CairoCanvas::clipToPath(const BezierPath& path) {
    // A rectangle first: Cairo then sizes the mask of the curved clip to its extents
    // instead of to the whole surface.
    clipToRect(path.bounds().integral());
    addPath(path);
    cairo_clip(cr_);
}

// Everything drawn until endTransparencyLayer goes into one group, which is composited once with
// this alpha, so overlapping shapes inside it don't stack their transparency.
void CairoCanvas::beginTransparencyLayer(double alpha) {
    groupAlphas_.push_back(alpha);
    cairo_push_group(cr_);
}

void CairoCanvas::endTransparencyLayer() {
    // An end with no matching begin is ignored.
    if (groupAlphas_.empty()) return;
    double alpha = groupAlphas_.back();
    groupAlphas_.pop_back();
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, alpha);
}

void CairoCanvas::setColor(const Color& c) {
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
}

void CairoCanvas::fillRect(const Rect& r, const Color& color) {
    setColor(color);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
    cairo_fill(cr_);
}

void CairoCanvas::fillPath(const BezierPath& path, const Color& color) {
    setColor(color);
    addPath(path);
    cairo_fill(cr_);
}

void CairoCanvas::strokePath(const BezierPath& path, const Color& color, double lineWidth) {
    setColor(color);
    addPath(path);
    cairo_set_line_width(cr_, lineWidth);
    cairo_stroke(cr_);
}

void CairoCanvas::drawImage(const Image& image, const Rect& src, const Rect& dest,
                            ImageFilter filter) {
    // A source or destination with zero or negative size draws nothing, which also keeps the scale
    // at 573 from dividing by zero.
    if (src.width() <= 0 || src.height() <= 0 || dest.width() <= 0 || dest.height() <= 0) return;
    // Cairo only reads the pixels: the image stays immutable.
    auto* data =
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels().data()));
    // Cairo wraps the image's pixels without copying them, at 4 bytes per pixel per row (a
    // 2-pixel-wide image has 8-byte rows).
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, image.pixelWidth(),
                                            image.pixelHeight(), image.pixelWidth() * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, dest.minX(), dest.minY(), dest.width(), dest.height());
    cairo_clip(cr_);
    // Maps source pixels onto dest: translate to dest's origin, scale by dest/src, then offset the
    // source by −src origin. For example, src (0, 0, 2, 2) to dest (0, 0, 20, 20) scales by 10, so
    // each pixel covers a 10 by 10 block.
    cairo_translate(cr_, dest.minX(), dest.minY());
    cairo_scale(cr_, dest.width() / src.width(), dest.height() / src.height());
    cairo_set_source_surface(cr_, surface.get(), -src.minX(), -src.minY());
    cairo_pattern_t* pattern = cairo_get_source(cr_);
    cairo_pattern_set_filter(
        pattern, filter == ImageFilter::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // PAD repeats the edge pixels past the image, so filtering at dest's edges doesn't fade into
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void CairoCanvas::drawTextLine(std::string_view text, Point origin, const Font& font,
                               const Color& color) {
    auto metrics = CairoFontMetrics::installed();
    // Without installed metrics, text or a usable font, nothing is drawn.
    if (!metrics || text.empty()) return;
    cairo_scaled_font_t* sf = metrics->scaledFont(font);
    if (!sf) return;
    // Cairo refuses malformed UTF-8 (and its font stays in error): clean it first.
    std::string clean = pf::text::fromUtf16(pf::text::toUtf16(text));
    cairo_save(cr_);
    cairo_set_scaled_font(cr_, sf);
    setColor(color);
    // origin is the top of the line, while Cairo places text on the baseline, hence the ascender
    // added to y.
    cairo_move_to(cr_, origin.x, origin.y + metrics->ascender(font));
    cairo_show_text(cr_, clean.c_str());
    cairo_restore(cr_);
}

void CairoCanvas::drawLinearGradient(const std::vector<Color>& colors,
                                     const std::vector<double>& locations, Point start, Point end) {
    std::unique_ptr<cairo_pattern_t, PatternDeleter> pattern(
        cairo_pattern_create_linear(start.x, start.y, end.x, end.y));
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Missing locations are spread evenly: three colors and no locations give stops at 0, 0.5
        // and 1, and a single color sits at 0.
        double at = i < locations.size()
                        ? locations[i]
                        : (colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0);
        const Color& c = colors[i];
        cairo_pattern_add_color_stop_rgba(pattern.get(), at, c.red, c.green, c.blue, c.alpha);
    }
    cairo_save(cr_);
    // cairo_paint covers the whole current clip, so the clip alone bounds the gradient; save and
    // restore put back the previous source.
    cairo_set_source(cr_, pattern.get());
    cairo_paint(cr_);
    cairo_restore(cr_);
}

}  // namespace ui
