/*
 * Implements the geometry values declared in the header. Rectangles are read through their min and
 * max edges, so one with a negative width or height still covers the span from origin to origin
 * plus size. Transforms compose through concat, where the receiver acts first, and the text forms
 * share formatNumber.
 */
#include "ui/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

// The edges do not depend on the sign of the size: Rect(10, 0, -4, 2) has minX 6 and maxX 10, and
// width() gives 4.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }
double Rect::width() const { return std::fabs(size.width); }
double Rect::height() const { return std::fabs(size.height); }

Rect Rect::standardized() const { return Rect(minX(), minY(), width(), height()); }

// Rounds the edges outwards, not the origin and size: Rect(0.5, 1.2, 2, 1) has edges 0.5..2.5 and
// 1.2..2.2, which gives Rect(0, 1, 3, 2).
Rect Rect::integral() const {
    Rect s = standardized();
    double x0 = std::floor(s.minX()), y0 = std::floor(s.minY());
    double x1 = std::ceil(s.maxX()), y1 = std::ceil(s.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// A size that would go negative is clamped to 0 while the origin still moves, so Rect(0, 0, 10,
// 10).insetBy(6, 0) is Rect(6, 0, 0, 10); negative values grow the rectangle.
Rect Rect::insetBy(double dx, double dy) const {
    Rect s = standardized();
    return Rect(s.origin.x + dx, s.origin.y + dy, std::max(0.0, s.size.width - 2 * dx),
                std::max(0.0, s.size.height - 2 * dy));
}

Rect Rect::offsetBy(double dx, double dy) const {
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

// Half-open: Rect(0, 0, 10, 10) holds (0, 0) but not (10, 5).
bool Rect::containsPoint(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

// Strict comparisons, so rectangles that only share an edge do not intersect: Rect(0, 0, 10, 10)
// and Rect(10, 0, 5, 5) fail at 10 < 10.
bool Rect::intersects(const Rect& o) const {
    return minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() && o.minY() < maxY();
}

Rect Rect::intersection(const Rect& o) const {
    if (!intersects(o)) return Rect();
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::unionWith(const Rect& o) const {
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect insetRect(const Rect& r, const EdgeInsets& in) {
    return Rect(r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
                r.size.height - in.top - in.bottom);
}

AffineTransform AffineTransform::translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
AffineTransform AffineTransform::scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
// With y growing downwards, a positive angle turns clockwise on screen: an angle of pi/2 maps (1,
// 0) to about (0, 1).
AffineTransform AffineTransform::rotation(double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}

// The result applies this transform first and t second; substituting x1 = a x + c y + tx into t's
// formula gives these six coefficients.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}
AffineTransform AffineTransform::translated(double x, double y) const {
    return translation(x, y).concat(*this);
}
AffineTransform AffineTransform::scaled(double sx, double sy) const {
    return scale(sx, sy).concat(*this);
}
AffineTransform AffineTransform::rotated(double angle) const {
    return rotation(angle).concat(*this);
}
// The inverse of the 2x2 part, with the translation negated through it: translation(5, 0) inverts
// to tx = -5. A zero determinant returns the transform unchanged.
AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    if (det == 0) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}
Point AffineTransform::apply(Point p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

// Numbers within 1e-9 of a whole number print without decimals ("3"). Others print with three
// decimals and then lose their trailing zeros, so 2.5 gives "2.500" and then "2.5".
std::string formatNumber(double v) {
    if (v == 0) v = 0;  // no "-0"
    char buf[64];
    if (std::fabs(v - std::round(v)) < 1e-9) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f", v);
        std::string s(buf);
        while (!s.empty() && s.back() == '0') s.pop_back();
        return s;
    }
    return buf;
}

std::string stringFromPoint(Point p) {
    return "{" + formatNumber(p.x) + ", " + formatNumber(p.y) + "}";
}
std::string stringFromSize(Size s) {
    return "{" + formatNumber(s.width) + ", " + formatNumber(s.height) + "}";
}
std::string stringFromRect(const Rect& r) {
    return "{" + stringFromPoint(r.origin) + ", " + stringFromSize(r.size) + "}";
}

// Whitespace in the sscanf pattern matches any run of blanks, including none, so "{{1,2},{3,4}}"
// also reads. Fewer than four numbers give the zero rectangle.
Rect rectFromString(const std::string& text) {
    double x, y, w, h;
    if (std::sscanf(text.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) != 4) return Rect();
    return Rect(x, y, w, h);
}

}  // namespace ui
