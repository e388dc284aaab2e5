/*
 * Stores a path as elements plus the current point and the current subpath's start, which every
 * builder keeps up to date. Ovals, rounded corners and arcs are all emitted as cubic curves of at
 * most a quarter turn. Bounds and both hit tests work on flattened(), which samples each curve
 * into straight pieces.
 */
#include "ui/BezierPath.h"

#include <algorithm>
#include <cmath>

#include "ui/Canvas.h"

namespace ui {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Control-point distance for a quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307936;

// The projection parameter is clamped to the segment; a zero-length segment measures to a.
// Example: p (5,5), a (0,0), b (10,0) gives t 0.5 and distance 5.
double distanceToSegment(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
    double x = a.x + t * dx - p.x, y = a.y + t * dy - p.y;
    return std::sqrt(x * x + y * y);
}
}  // namespace

BezierPath BezierPath::bezierPathWithRect(const Rect& r) {
    BezierPath p;
    p.moveToPoint({r.minX(), r.minY()});
    p.addLineToPoint({r.maxX(), r.minY()});
    p.addLineToPoint({r.maxX(), r.maxY()});
    p.addLineToPoint({r.minX(), r.maxY()});
    p.closePath();
    return p;
}

BezierPath BezierPath::bezierPathWithOvalInRect(const Rect& r) {
    BezierPath p;
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    double kx = rx * kKappa, ky = ry * kKappa;
    // Starts at the rightmost point, then visits bottom, left and top (y down), one
    // quarter-ellipse curve each.
    p.moveToPoint({cx + rx, cy});
    p.addCurveToPoint({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    p.addCurveToPoint({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    p.addCurveToPoint({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    p.addCurveToPoint({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    p.closePath();
    return p;
}

BezierPath BezierPath::bezierPathWithRoundedRect(const Rect& rect, double radius) {
    return bezierPathWithRoundedRect(rect, static_cast<unsigned>(RectCorner::AllCorners),
                                     {radius, radius});
}

BezierPath BezierPath::bezierPathWithRoundedRect(const Rect& rect, unsigned corners, Size radii) {
    // Each radius is clamped to half its side: a 10×4 rect with radius 5 gets rx 5 and ry 2. A
    // non-positive radius yields a plain rectangle.
    Rect r = rect.standardized();
    double rx = std::min(radii.width, r.width() / 2), ry = std::min(radii.height, r.height() / 2);
    if (rx <= 0 || ry <= 0) return bezierPathWithRect(r);
    auto has = [corners](RectCorner c) { return (corners & static_cast<unsigned>(c)) != 0; };
    double kx = rx * kKappa, ky = ry * kKappa;
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    BezierPath p;
    // Unmasked corners stay square; with a square top-left, closePath draws the last left edge.
    if (has(RectCorner::TopLeft)) {
        p.moveToPoint({x0 + rx, y0});
    } else {
        p.moveToPoint({x0, y0});
    }
    if (has(RectCorner::TopRight)) {
        p.addLineToPoint({x1 - rx, y0});
        p.addCurveToPoint({x1, y0 + ry}, {x1 - rx + kx, y0}, {x1, y0 + ry - ky});
    } else {
        p.addLineToPoint({x1, y0});
    }
    if (has(RectCorner::BottomRight)) {
        p.addLineToPoint({x1, y1 - ry});
        p.addCurveToPoint({x1 - rx, y1}, {x1, y1 - ry + ky}, {x1 - rx + kx, y1});
    } else {
        p.addLineToPoint({x1, y1});
    }
    if (has(RectCorner::BottomLeft)) {
        p.addLineToPoint({x0 + rx, y1});
        p.addCurveToPoint({x0, y1 - ry}, {x0 + rx - kx, y1}, {x0, y1 - ry + ky});
    } else {
        p.addLineToPoint({x0, y1});
    }
    if (has(RectCorner::TopLeft)) {
        p.addLineToPoint({x0, y0 + ry});
        p.addCurveToPoint({x0 + rx, y0}, {x0, y0 + ry - ky}, {x0 + rx - kx, y0});
    }
    p.closePath();
    return p;
}

void BezierPath::moveToPoint(Point p) {
    elements_.push_back({ElementType::MoveTo, {p, {}, {}}});
    current_ = subpathStart_ = p;
}

void BezierPath::addLineToPoint(Point p) {
    // The first point of an empty path only starts it; no line is drawn.
    if (elements_.empty()) {
        moveToPoint(p);
        return;
    }
    elements_.push_back({ElementType::LineTo, {p, {}, {}}});
    current_ = p;
}

void BezierPath::addCurveToPoint(Point end, Point c1, Point c2) {
    if (elements_.empty()) moveToPoint(end);
    elements_.push_back({ElementType::CurveTo, {c1, c2, end}});
    current_ = end;
}

void BezierPath::addQuadCurveToPoint(Point end, Point c) {
    // Degree elevation: each cubic control point lies two thirds of the way from an end toward the
    // quadratic control point, starting from current_.
    Point s = current_;
    Point c1{s.x + 2.0 / 3 * (c.x - s.x), s.y + 2.0 / 3 * (c.y - s.y)};
    Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
    addCurveToPoint(end, c1, c2);
}

void BezierPath::addArcWithCenter(Point c, double radius, double start, double end,
                                  bool clockwise) {
    double sweep = end - start;
    // Clockwise sweeps are brought into 0..2π, counter-clockwise ones into −2π..0: start 3π/2, end
    // 0, clockwise gives +π/2.
    if (clockwise) {
        while (sweep < 0) sweep += 2 * kPi;
        if (sweep > 2 * kPi) sweep = 2 * kPi;
    } else {
        while (sweep > 0) sweep -= 2 * kPi;
        if (sweep < -2 * kPi) sweep = -2 * kPi;
    }
    Point first{c.x + radius * std::cos(start), c.y + radius * std::sin(start)};
    if (elements_.empty()) {
        moveToPoint(first);
    } else {
        addLineToPoint(first);
    }
    // One cubic per quarter turn or part of one, at least one: a full circle makes four.
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2))));
    double step = sweep / segments;
    double a = start;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        // For a quarter turn 4/3 · tan(π/8) is about 0.5523, matching kKappa; tan keeps the step's
        // sign, so the tangents follow either direction.
        double k = 4.0 / 3 * std::tan((b - a) / 4) * radius;
        Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        Point c1{p0.x - k * std::sin(a), p0.y + k * std::cos(a)};
        Point c2{p3.x + k * std::sin(b), p3.y - k * std::cos(b)};
        addCurveToPoint(p3, c1, c2);
        a = b;
    }
}

void BezierPath::addArcToPoint(Point p1, Point p2, double radius) {
    Point p0 = current_;
    double v1x = p0.x - p1.x, v1y = p0.y - p1.y, v2x = p2.x - p1.x, v2y = p2.y - p1.y;
    double l1 = std::hypot(v1x, v1y), l2 = std::hypot(v2x, v2y);
    if (l1 == 0 || l2 == 0 || radius <= 0) {
        addLineToPoint(p1);
        return;
    }
    v1x /= l1, v1y /= l1, v2x /= l2, v2y /= l2;
    double cosA = std::clamp(v1x * v2x + v1y * v2y, -1.0, 1.0);
    double angle = std::acos(cosA);
    // Collinear lines have no tangent circle, so a plain line to p1 is drawn.
    if (angle < 1e-9 || std::fabs(angle - kPi) < 1e-9) {
        addLineToPoint(p1);
        return;
    }
    // Example: current (0,0), p1 (10,0), p2 (10,10), radius 2 give t1 (8,0), t2 (10,2) and center
    // (8,2). cross −1 selects a clockwise quarter turn. The path ends at t2, not p2.
    double dist = radius / std::tan(angle / 2);
    Point t1{p1.x + v1x * dist, p1.y + v1y * dist};
    Point t2{p1.x + v2x * dist, p1.y + v2y * dist};
    double bx = v1x + v2x, by = v1y + v2y, bl = std::hypot(bx, by);
    double cd = radius / std::sin(angle / 2);
    Point center{p1.x + bx / bl * cd, p1.y + by / bl * cd};
    double a0 = std::atan2(t1.y - center.y, t1.x - center.x);
    double a1 = std::atan2(t2.y - center.y, t2.x - center.x);
    double cross = v1x * v2y - v1y * v2x;
    addLineToPoint(t1);
    addArcWithCenter(center, radius, a0, a1, cross < 0);
}

void BezierPath::closePath() {
    if (elements_.empty()) return;
    elements_.push_back({ElementType::Close, {subpathStart_, {}, {}}});
    current_ = subpathStart_;
}

void BezierPath::appendPath(const BezierPath& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    // An empty appended path keeps this path's current point and subpath start.
    if (!other.elements_.empty()) {
        current_ = other.current_;
        subpathStart_ = other.subpathStart_;
    }
}

void BezierPath::applyTransform(const AffineTransform& t) {
    for (Element& e : elements_) {
        for (Point& p : e.points) p = t.apply(p);
    }
    current_ = t.apply(current_);
    subpathStart_ = t.apply(subpathStart_);
}

std::vector<std::vector<Point>> BezierPath::flattened() const {
    std::vector<std::vector<Point>> polys;
    Point cur;
    for (const Element& e : elements_) {
        switch (e.type) {
            case ElementType::MoveTo:
                // Each MoveTo starts a polygon; elements after a Close keep adding to the last
                // one.
                polys.push_back({e.points[0]});
                cur = e.points[0];
                break;
            case ElementType::LineTo:
                if (polys.empty()) polys.push_back({cur});
                polys.back().push_back(e.points[0]);
                cur = e.points[0];
                break;
            case ElementType::CurveTo: {
                if (polys.empty()) polys.push_back({cur});
                Point p0 = cur, c1 = e.points[0], c2 = e.points[1], p3 = e.points[2];
                constexpr int kSteps = 16;
                for (int i = 1; i <= kSteps; ++i) {
                    double t = static_cast<double>(i) / kSteps, u = 1 - t;
                    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    polys.back().push_back({a * p0.x + b * c1.x + c * c2.x + d * p3.x,
                                            a * p0.y + b * c1.y + c * c2.y + d * p3.y});
                }
                cur = p3;
                break;
            }
            case ElementType::Close:
                if (!polys.empty() && !polys.back().empty()) {
                    polys.back().push_back(polys.back().front());
                    cur = polys.back().front();
                }
                break;
        }
    }
    return polys;
}

Rect BezierPath::bounds() const {
    bool first = true;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Bounds follow the sampled curve, not its control points; an empty path gives a zero rect at
    // the origin.
    for (const auto& poly : flattened()) {
        for (Point p : poly) {
            if (first) {
                x0 = x1 = p.x, y0 = y1 = p.y, first = false;
            } else {
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
        }
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool BezierPath::containsPoint(Point p) const {
    int winding = 0, crossings = 0;
    for (auto poly : flattened()) {
        if (poly.size() < 2) continue;
        if (!(poly.front() == poly.back())) poly.push_back(poly.front());
        for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
            Point a = poly[i], b = poly[i + 1];
            // Casts a ray to the right of p. The half-open test skips horizontal edges, avoiding a
            // division by zero, and counts a shared vertex once.
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (x > p.x) {
                    ++crossings;
                    // Example: square (0,0)–(10,10), p (5,5): only the right edge crosses, giving
                    // winding +1, inside under either rule.
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    return evenOdd_ ? (crossings % 2) == 1 : winding != 0;
}

bool BezierPath::strokeContainsPoint(Point p, double lineWidth) const {
    // Uses the width passed in, not lineWidth_, and unlike containsPoint leaves open subpaths
    // unclosed.
    for (const auto& poly : flattened()) {
        for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
            if (distanceToSegment(p, poly[i], poly[i + 1]) <= lineWidth / 2) return true;
        }
    }
    return false;
}

void BezierPath::fill(const Color& color) const {
    if (Canvas* c = Canvas::current()) c->fillPath(*this, color);
}

void BezierPath::stroke(const Color& color) const {
    if (Canvas* c = Canvas::current()) c->strokePath(*this, color, lineWidth_);
}

}  // namespace ui
