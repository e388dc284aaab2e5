#pragma once

// Plain geometry values of the UI layer: points, sizes, rectangles, edge insets and affine
// transforms, in points with y growing downwards. Values; safe anywhere.

#include <string>

namespace ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double width() const;
    double height() const;
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    // Returns the same rectangle with a non-negative size.
    Rect standardized() const;
    // Returns the smallest rectangle of whole points holding this one.
    Rect integral() const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    // Returns true when the point lies inside (the maximum edges excluded).
    bool containsPoint(Point p) const;
    bool intersects(const Rect& other) const;
    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

Rect insetRect(const Rect& rect, const EdgeInsets& insets);

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double tx, double ty);
    static AffineTransform scale(double sx, double sy);
    static AffineTransform rotation(double angle);

    bool isIdentity() const { return *this == AffineTransform{}; }
    // Returns this transform applied after `first`.
    AffineTransform concat(const AffineTransform& then) const;
    AffineTransform translated(double tx, double ty) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double angle) const;
    AffineTransform inverted() const;
    Point apply(Point p) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// The platform's text forms: "{x, y}", "{w, h}", "{{x, y}, {w, h}}".
std::string stringFromPoint(Point p);
std::string stringFromSize(Size s);
std::string stringFromRect(const Rect& r);
// Reads the rectangle form back; a malformed text gives the zero rectangle.
Rect rectFromString(const std::string& text);

// Short number form used in dumps: whole numbers without decimals, else up to 3 decimals.
std::string formatNumber(double value);

}  // namespace ui
