#pragma once

// A path of lines, curves and arcs, as the platform's Bezier path (and its plain path type):
// built by the caller, filled or stroked on the current canvas, tested for containment of a
// point inside its fill (non-zero or even-odd) or within its stroke. A value; main thread.

#include <vector>

#include "ui/Color.h"
#include "ui/Geometry.h"

namespace ui {

enum class RectCorner : unsigned {
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 4,
    BottomRight = 8,
    AllCorners = 15,
};

class BezierPath {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        Point points[3];  // CurveTo: control 1, control 2, end; others: points[0]
    };

    BezierPath() = default;

    static BezierPath bezierPathWithRect(const Rect& rect);
    static BezierPath bezierPathWithOvalInRect(const Rect& rect);
    static BezierPath bezierPathWithRoundedRect(const Rect& rect, double cornerRadius);
    static BezierPath bezierPathWithRoundedRect(const Rect& rect, unsigned byRoundingCorners,
                                                Size cornerRadii);

    void moveToPoint(Point p);
    void addLineToPoint(Point p);
    void addCurveToPoint(Point end, Point controlPoint1, Point controlPoint2);
    void addQuadCurveToPoint(Point end, Point controlPoint);
    // Angles in radians, clockwise on screen when `clockwise` (y down).
    void addArcWithCenter(Point center, double radius, double startAngle, double endAngle,
                          bool clockwise);
    // The arc of the given radius tangent to the lines current→p1 and p1→p2.
    void addArcToPoint(Point p1, Point p2, double radius);
    void closePath();
    void appendPath(const BezierPath& other);
    void applyTransform(const AffineTransform& t);

    bool isEmpty() const { return elements_.empty(); }
    Point currentPoint() const { return current_; }
    const std::vector<Element>& elements() const { return elements_; }
    Rect bounds() const;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    bool usesEvenOddFillRule() const { return evenOdd_; }
    void setUsesEvenOddFillRule(bool v) { evenOdd_ = v; }

    // Inside the filled area (subpaths closed implicitly).
    bool containsPoint(Point p) const;
    // Within lineWidth/2 of the outline.
    bool strokeContainsPoint(Point p, double lineWidth) const;

    // The outline as polygons, curves flattened.
    std::vector<std::vector<Point>> flattened() const;

    // Draw on the current canvas (nothing when none is current).
    void fill(const Color& color) const;
    void stroke(const Color& color) const;

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    double lineWidth_ = 1;
    bool evenOdd_ = false;
};

}  // namespace ui
