/*
 * Builds the three kinds of editor mark as views drawn through sublayers. The rectangle and the
 * arrow each stack a wide halo shape layer beneath a narrower one, and recompute both paths and
 * line widths in layoutSubviews from the current frame. The blur mark instead shows a tiny
 * downscaled copy of the source image, magnified with nearest filtering. The arrow keeps its
 * outline polygon in outline_, rebuilt on each layout, so hitTest accepts only touches near that
 * outline. buildShape reads movedDelta and the blur layout reads imageFrame, so both must be set
 * before layout runs.
 */
#include "reporting/annotation/RPTImageAnnotation.h"

#include <algorithm>
#include <cmath>

#include "ui/cairo/ImageContext.h"

namespace {

// Distance from p to the segment a-b.
double distanceToSegment(ui::Point p, ui::Point a, ui::Point b) {
    // Projects p onto the line through a and b, with t the fraction along a-b; clamping t to [0,1]
    // snaps to the nearer endpoint when the projection falls outside. A zero-length segment gives
    // t = 0, so the distance to a is returned. Example: a=(0,0), b=(10,0), p=(15,3) gives t=1.5,
    // clamped to 1, and a distance of hypot(5,3), about 5.83.
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Joins the points in order and closes back to the first; an empty list yields an empty path.
ui::BezierPath polygon(const std::vector<ui::Point>& points) {
    ui::BezierPath path;
    if (points.empty()) return path;
    path.moveToPoint(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.addLineToPoint(points[i]);
    path.closePath();
    return path;
}

}  // namespace

RPTImageAnnotation::RPTImageAnnotation(const ui::Rect& frame) : ui::View(frame) {}

// ---- Rectangle ----------------------------------------------------------------------------

RPTRectangleImageAnnotation::RPTRectangleImageAnnotation(const ui::Rect& frame)
    : RPTImageAnnotation(frame),
      shapeLayer_(ui::ShapeLayer::layer()),
      strokeLayer_(ui::ShapeLayer::layer()) {
    // The red line is drawn over a white line twice as wide, leaving a white edge on both sides;
    // layoutSubviews replaces these starting widths.
    shapeLayer_->setStrokeColor(ui::Color::redColor());
    shapeLayer_->setLineWidth(5);
    shapeLayer_->setFillColor(ui::Color::clearColor());
    strokeLayer_->setStrokeColor(ui::Color::whiteColor());
    strokeLayer_->setLineWidth(10);
    strokeLayer_->setFillColor(ui::Color::clearColor());
    // The halo is added first so it sits beneath the red shape layer.
    layer().addSublayer(strokeLayer_);
    layer().addSublayer(shapeLayer_);
}

void RPTRectangleImageAnnotation::layoutSubviews() {
    const ui::Rect b = bounds();
    for (const auto& l : {shapeLayer_, strokeLayer_}) {
        l->setFrame(b);
        // Both layers get the same rounded rectangle with corner radius 10, so the halo and the
        // red line share a centreline.
        l->setPath(ui::BezierPath::bezierPathWithRoundedRect(b, 10));
    }
    // Layers never animate here, so no transaction is needed to keep them on the finger.
    const double w = std::max(frame().width() / 10, 10.0);
    strokeLayer_->setLineWidth(w / 1.5);
    shapeLayer_->setLineWidth(w / 3);
}

// ---- Arrow --------------------------------------------------------------------------------

RPTArrowImageAnnotation::RPTArrowImageAnnotation(const ui::Rect& frame)
    : RPTImageAnnotation(frame),
      shapeLayer_(ui::ShapeLayer::layer()),
      strokeLayer_(ui::ShapeLayer::layer()) {
    // The colours invert the rectangle's: the shape is filled red with a white edge, and a wider
    // red stroke beneath rings it.
    shapeLayer_->setStrokeColor(ui::Color::whiteColor());
    shapeLayer_->setLineWidth(5);
    shapeLayer_->setFillColor(ui::Color::redColor());
    strokeLayer_->setStrokeColor(ui::Color::redColor());
    strokeLayer_->setLineWidth(10);
    strokeLayer_->setFillColor(ui::Color::clearColor());
    layer().addSublayer(strokeLayer_);
    layer().addSublayer(shapeLayer_);
}

void RPTArrowImageAnnotation::layoutSubviews() { buildShape(); }

void RPTArrowImageAnnotation::buildShape() {
    // Sizes come from the frame's longer side. The head is a third of it (at least 10) and serves
    // as both head width and head length; the tail is a tenth (at least 3). Example: a 120x60
    // frame gives head 40 and tail 12.
    const double length = std::max(frame().width(), frame().height());
    const double head = std::max(length / 3, 10.0);
    const double tail = std::max(length / 10, 3.0);
    ui::Rect r = bounds().standardized();
    const double diagonal = std::hypot(r.width(), r.height());
    // Cleared first, so an empty frame leaves hitTest with nothing to hit.
    outline_.clear();
    if (diagonal <= 0) {
        // Before the finger has moved there is no arrow to draw.
        shapeLayer_->setPath(std::nullopt);
        strokeLayer_->setPath(std::nullopt);
        return;
    }
    // Bounds with a diagonal under 30 have every coordinate multiplied by s, making the diagonal
    // 30. Example: 6x8 bounds have diagonal 10, so s = 3 and the rect becomes 18x24.
    if (diagonal < 30) {
        const double s = 30 / diagonal;
        r = ui::Rect(r.minX() * s, r.minY() * s, r.width() * s, r.height() * s);
    }
    // The sign of movedDelta picks the tail and head corners. A drag up-left (negative dx and dy)
    // starts at the max corner and ends at the min corner, so the head follows the finger.
    const ui::Size delta = movedDelta();
    const ui::Point start{delta.width >= 0 ? r.minX() : r.maxX(),
                          delta.height >= 0 ? r.minY() : r.maxY()};
    const ui::Point end{delta.width >= 0 ? r.maxX() : r.minX(),
                        delta.height >= 0 ? r.maxY() : r.minY()};
    // outline_ is kept in view coordinates for hitTest.
    outline_ = arrowOutline(start, end, tail, head, head);
    const ui::BezierPath path = polygon(outline_);
    for (const auto& l : {shapeLayer_, strokeLayer_}) {
        l->setFrame(bounds());
        l->setPath(path);
    }
    // Edge widths follow the tail: the halo gets two thirds of it and the white edge one third, so
    // a tail of 12 gives 8 and 4.
    strokeLayer_->setLineWidth(tail / 1.5);
    shapeLayer_->setLineWidth(tail / 3);
}

std::shared_ptr<ui::View> RPTArrowImageAnnotation::hitTest(ui::Point point, const ui::Event*) {
    if (isHidden() || !isUserInteractionEnabled() || outline_.empty()) return nullptr;
    // The outline stroked 90 points wide (or the line's width when wider): touches near the
    // arrow take it, the rest of its frame passes to what lies below.
    const float width = std::max(90.0f, static_cast<float>(shapeLayer_->lineWidth()));
    // Every edge is tested, including the closing one from the last point back to the first
    // through the modulo.
    for (std::size_t i = 0; i < outline_.size(); ++i) {
        const ui::Point a = outline_[i], b = outline_[(i + 1) % outline_.size()];
        if (distanceToSegment(point, a, b) <= width / 2) return shared_from_this();
    }
    return nullptr;
}

void RPTArrowImageAnnotation::getAxisAlignedArrowPoints(ui::Point points[7], double length,
                                                        double tailWidth, double headWidth,
                                                        double headLength) {
    // k is where the shaft meets the head. The points run from the tail's upper corner along the
    // shaft, out to the upper barb, then to the tip at (length, 0), and back symmetrically below y
    // = 0. Example: length 100, tail 10 and head 40 give k = 60 and barbs at (60,±20).
    const double k = length - headLength;
    points[0] = {0, tailWidth / 2};
    points[1] = {k, tailWidth / 2};
    points[2] = {k, headWidth / 2};
    points[3] = {length, 0};
    points[4] = {k, -headWidth / 2};
    points[5] = {k, -tailWidth / 2};
    points[6] = {0, -tailWidth / 2};
}

ui::AffineTransform RPTArrowImageAnnotation::transformForStartPoint(ui::Point start, ui::Point end,
                                                                    double length) {
    // a and b are the cosine and sine of the start-to-end direction. In the a, b, c, d, tx, ty
    // layout this rotates the x axis onto that direction and moves the origin to start, so
    // (length, 0) lands on end. length must be non-zero.
    const double a = (end.x - start.x) / length, b = (end.y - start.y) / length;
    return {a, b, -b, a, start.x, start.y};
}

std::vector<ui::Point> RPTArrowImageAnnotation::arrowOutline(ui::Point start, ui::Point end,
                                                             double tailWidth, double headWidth,
                                                             double headLength) {
    // Length is computed in float precision, then widened. A zero length returns an empty outline
    // before transformForStartPoint would divide by it.
    const double length = static_cast<double>(
        std::hypot(static_cast<float>(end.x - start.x), static_cast<float>(end.y - start.y)));
    if (length <= 0) return {};
    ui::Point points[7];
    getAxisAlignedArrowPoints(points, length, tailWidth, headWidth, headLength);
    const ui::AffineTransform t = transformForStartPoint(start, end, length);
    std::vector<ui::Point> outline;
    for (const auto& p : points) outline.push_back(t.apply(p));
    return outline;
}

ui::BezierPath RPTArrowImageAnnotation::bezierPathWithArrowFromPoint(ui::Point start, ui::Point end,
                                                                     double tailWidth,
                                                                     double headWidth,
                                                                     double headLength) {
    // The same closed polygon that buildShape draws, for callers that need only the path.
    return polygon(arrowOutline(start, end, tailWidth, headWidth, headLength));
}

// ---- Blur ---------------------------------------------------------------------------------

RPTBlurImageAnnotation::RPTBlurImageAnnotation(const ui::Rect& frame)
    : RPTImageAnnotation(frame),
      imageLayer_(ui::Layer::layer()),
      selectedLayer_(ui::Layer::layer()) {
    // Clipping keeps the pixelated picture inside this mark, though imageLayer_ spans the whole
    // image.
    setClipsToBounds(true);
    layer().addSublayer(imageLayer_);
    // The red tint sits above the picture at 0.6 opacity, so a new mark starts tinted until
    // setSelected(false) clears it.
    selectedLayer_->setBackgroundColor(ui::Color::colorWithRed(1, 0, 0, 0.5));
    selectedLayer_->setOpacity(0.6);
    layer().insertSublayerAbove(selectedLayer_, imageLayer_.get());
}

void RPTBlurImageAnnotation::setSelected(bool selected) {
    RPTImageAnnotation::setSelected(selected);
    selectedLayer_->setOpacity(selected ? 0.6 : 0);
}

void RPTBlurImageAnnotation::setSourceImage(const ui::ImagePtr& image) {
    // A null image leaves any earlier scaled copy in place.
    if (!image) return;
    // One pixel for 30 points, and at least one, so a small image is still covered.
    const ui::Size size{std::max(1.0, std::ceil(image->size().width / 30)),
                        std::max(1.0, std::ceil(image->size().height / 30))};
    // Draws at scale 1 into a context of that size; example: a 1000x45 image becomes a 34x2 copy.
    // If the context cannot be made, nothing changes.
    ui::ImageContext context(size, false, 1);
    if (!context.isValid()) return;
    context.canvas().drawImageInRect(*image, ui::Rect(0, 0, size.width, size.height));
    scaledImage_ = context.takeImage();
    // Nearest filtering magnifies each small pixel into a hard-edged block instead of smoothing
    // it.
    imageLayer_->setMagnificationFilter(ui::ImageFilter::Nearest);
    imageLayer_->setContents(scaledImage_);
}

void RPTBlurImageAnnotation::layoutSubviews() {
    // imageFrame covers the whole displayed image in this view's coordinates, so the magnified
    // copy lines up with the picture beneath and clipping shows only the covered part.
    imageLayer_->setFrame(imageFrame());
    imageLayer_->setMasksToBounds(true);
    selectedLayer_->setFrame(bounds());
}
