/*
 * Keeps a layer tree's model state and draws it. Each visible change bumps one shared generation
 * counter that presenters compare before redrawing. Frame, opacity and background colour change
 * through Animation::change, and the presentation getters blend any running animation of them.
 * renderInContext draws those presentation values with the model state, then recurses into
 * sublayers in order. Parents own sublayers through shared pointers while children keep a weak
 * back pointer, so tree edits go through insertSublayerAtIndex and removeFromSuperlayer to keep
 * both sides in step.
 */
#include "ui/Layer.h"

#include <algorithm>
#include <atomic>

#include "ui/Animation.h"
#include "ui/View.h"

namespace ui {

namespace {
// A function-local static, so every layer shares one counter that only ever increments.
std::uint64_t& generation() {
    static std::uint64_t g = 0;
    return g;
}
}  // namespace

std::uint64_t Layer::displayGeneration() { return generation(); }
void Layer::markDisplayChanged() { ++generation(); }

Rect rectForContentMode(ContentMode mode, Size c, const Rect& b) {
    double bw = b.width(), bh = b.height();
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw:
            return b;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            // An empty or negative content size fills the bounds instead of dividing by zero.
            if (c.width <= 0 || c.height <= 0) return b;
            double sx = bw / c.width, sy = bh / c.height;
            // Fit takes the smaller scale so all content shows, and fill takes the larger so the
            // bounds are covered. For 200×100 content in 100×100 bounds, fit gives a 100×50 rect
            // at y = 25, and fill gives 200×100 at x = -50.
            double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            double w = c.width * s, h = c.height * s;
            return Rect(b.minX() + (bw - w) / 2, b.minY() + (bh - h) / 2, w, h);
        }
        default:
            break;
    }
    // The remaining modes keep the content's own size: it starts centred and each case pins one or
    // two edges. Center and any other mode stay centred.
    double x = b.minX() + (bw - c.width) / 2, y = b.minY() + (bh - c.height) / 2;
    switch (mode) {
        case ContentMode::Top:
            y = b.minY();
            break;
        case ContentMode::Bottom:
            y = b.maxY() - c.height;
            break;
        case ContentMode::Left:
            x = b.minX();
            break;
        case ContentMode::Right:
            x = b.maxX() - c.width;
            break;
        case ContentMode::TopLeft:
            x = b.minX(), y = b.minY();
            break;
        case ContentMode::TopRight:
            x = b.maxX() - c.width, y = b.minY();
            break;
        case ContentMode::BottomLeft:
            x = b.minX(), y = b.maxY() - c.height;
            break;
        case ContentMode::BottomRight:
            x = b.maxX() - c.width, y = b.maxY() - c.height;
            break;
        default:
            break;
    }
    return Rect(x, y, c.width, c.height);
}

Layer::Layer() = default;
Layer::~Layer() = default;

void Layer::setFrame(const Rect& frame) {
    // Equal frames return early, so no animation is recorded and no redraw is requested.
    if (frame == frame_) return;
    bool resized = !(frame.size == frame_.size);
    // Routed through Animation::change, which can record old and new frames for presentationFrame
    // to blend.
    Animation::change(*this, Animation::Property::Frame, [&] { frame_ = frame; });
    // Only a size change triggers this redraw, and only when the layer asked for it.
    if (resized && needsDisplayOnBoundsChange_) setNeedsDisplay();
}

void Layer::setBounds(const Rect& bounds) {
    boundsOrigin_ = bounds.origin;
    // A size change keeps the position fixed and regrows the frame around the anchor point.
    // Position (50, 50) with a centre anchor and new size 40×20 gives frame (30, 40, 40, 20).
    if (!(bounds.size == frame_.size)) {
        Point p = position();
        setFrame(Rect(p.x - bounds.size.width * anchorPoint_.x,
                      p.y - bounds.size.height * anchorPoint_.y, bounds.size.width,
                      bounds.size.height));
    }
    markDisplayChanged();
}

Point Layer::position() const {
    return {frame_.origin.x + frame_.size.width * anchorPoint_.x,
            frame_.origin.y + frame_.size.height * anchorPoint_.y};
}

void Layer::setPosition(Point p) {
    setFrame(Rect(p.x - frame_.size.width * anchorPoint_.x,
                  p.y - frame_.size.height * anchorPoint_.y, frame_.size.width,
                  frame_.size.height));
}

void Layer::setAnchorPoint(Point anchor) {
    // The position stays; the frame moves around it.
    Point p = position();
    // For example, frame (0, 0, 100, 100) with a centre anchor has position (50, 50), and anchor
    // (0, 0) then moves the frame origin to (50, 50).
    anchorPoint_ = anchor;
    setPosition(p);
}

void Layer::setBackgroundColor(std::optional<Color> color) {
    if (color == backgroundColor_) return;
    Animation::change(*this, Animation::Property::BackgroundColor,
                      [&] { backgroundColor_ = color; });
}

void Layer::setOpacity(double opacity) {
    // Clamped before the equality check, so 1.5 is stored as 1.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    Animation::change(*this, Animation::Property::Opacity, [&] { opacity_ = opacity; });
}

// These setters store the value and mark a change with no equality check, so setting the same
// value again still requests a redraw.
#define KX_LAYER_SETTER(Name, member, Type) \
    void Layer::Name(Type value) {          \
        member = std::move(value);          \
        markDisplayChanged();               \
    }
KX_LAYER_SETTER(setHidden, hidden_, bool)
KX_LAYER_SETTER(setMasksToBounds, masksToBounds_, bool)
KX_LAYER_SETTER(setCornerRadius, cornerRadius_, double)
KX_LAYER_SETTER(setBorderWidth, borderWidth_, double)
KX_LAYER_SETTER(setShadowColor, shadowColor_, std::optional<Color>)
KX_LAYER_SETTER(setShadowOffset, shadowOffset_, Size)
KX_LAYER_SETTER(setShadowRadius, shadowRadius_, double)
KX_LAYER_SETTER(setShadowOpacity, shadowOpacity_, double)
KX_LAYER_SETTER(setShadowPath, shadowPath_, std::optional<BezierPath>)
KX_LAYER_SETTER(setMask, mask_, std::shared_ptr<Layer>)
KX_LAYER_SETTER(setContents, contents_, ImagePtr)
KX_LAYER_SETTER(setContentsGravity, contentsGravity_, ContentMode)
KX_LAYER_SETTER(setMagnificationFilter, magnificationFilter_, ImageFilter)
KX_LAYER_SETTER(setMinificationFilter, minificationFilter_, ImageFilter)
#undef KX_LAYER_SETTER

void Layer::setBorderColor(const Color& color) {
    borderColor_ = color;
    markDisplayChanged();
}

void Layer::setNeedsDisplay() { markDisplayChanged(); }

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    insertSublayerAtIndex(std::move(layer), sublayers_.size());
}

void Layer::insertSublayerAtIndex(std::shared_ptr<Layer> layer, std::size_t index) {
    // Null and self are ignored. The layer leaves its old parent first, which may be this one, so
    // the index is clamped against the list after that removal.
    if (!layer || layer.get() == this) return;
    layer->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    // weak_from_this is empty unless this layer is owned by a shared_ptr, as the layer() factories
    // make it.
    layer->superlayer_ = weak_from_this();
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
    markDisplayChanged();
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [sibling](const auto& l) { return l.get() == sibling; });
    // A sibling that is not found gives end, so the layer goes on top.
    insertSublayerAtIndex(std::move(layer), static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [sibling](const auto& l) { return l.get() == sibling; });
    std::size_t index = it == sublayers_.end()
                            ? sublayers_.size()
                            : static_cast<std::size_t>(it - sublayers_.begin()) + 1;
    if (layer && layer->superlayer().get() == this) {
        // Removing it first shifts the index when it sat below the sibling.
        auto self = std::find(sublayers_.begin(), sublayers_.end(), layer);
        if (self != sublayers_.end() &&
            static_cast<std::size_t>(self - sublayers_.begin()) < index) {
            // For example, moving A above B in [A, B, C]: index 2 drops to 1, and after A's
            // removal [B, C] becomes [B, A, C].
            --index;
        }
    }
    insertSublayerAtIndex(std::move(layer), index);
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }),
        list.end());
    markDisplayChanged();
}

Rect Layer::presentationFrame() const {
    // The first running frame animation wins, mixed linearly by progress: t = 0.25 from x 0 to 100
    // gives 25. With none running, the model frame is returned.
    for (const auto& a : animations_) {
        if (a->property != Animation::Property::Frame || a->isOver()) continue;
        double t = a->progress();
        auto mix = [t](double x, double y) { return x + (y - x) * t; };
        return Rect(mix(a->fromFrame.origin.x, a->toFrame.origin.x),
                    mix(a->fromFrame.origin.y, a->toFrame.origin.y),
                    mix(a->fromFrame.size.width, a->toFrame.size.width),
                    mix(a->fromFrame.size.height, a->toFrame.size.height));
    }
    return frame_;
}

double Layer::presentationOpacity() const {
    for (const auto& a : animations_) {
        if (a->property != Animation::Property::Opacity || a->isOver()) continue;
        return a->fromValue + (a->toValue - a->fromValue) * a->progress();
    }
    return opacity_;
}

std::optional<Color> Layer::presentationBackgroundColor() const {
    for (const auto& a : animations_) {
        if (a->property != Animation::Property::BackgroundColor || a->isOver()) continue;
        // A missing colour at either end counts as clear, so fading in from no background blends
        // from transparent.
        Color from = a->fromColor.value_or(Color::clearColor());
        Color to = a->toColor.value_or(Color::clearColor());
        return from.interpolated(to, a->progress());
    }
    return backgroundColor_;
}

bool Layer::hasAnimations() const {
    return std::any_of(animations_.begin(), animations_.end(),
                       [](const auto& a) { return !a->isOver(); });
}

void Layer::drawInContext(Canvas& canvas) const {
    if (delegate_) delegate_->drawLayerContent(canvas);
}

BezierPath Layer::maskShape() const {
    Rect b(0, 0, frame_.size.width, frame_.size.height);
    return cornerRadius_ > 0 ? BezierPath::bezierPathWithRoundedRect(b, cornerRadius_)
                             : BezierPath::bezierPathWithRect(b);
}

void Layer::renderInContext(Canvas& c) const {
    if (hidden_) return;
    double alpha = presentationOpacity();
    if (alpha <= 0) return;
    Rect f = presentationFrame();
    // Drawing happens in the layer's own space: the origin sits at the frame's corner, and the
    // bounds run from (0, 0) at the presented size.
    Rect b = Rect(0, 0, f.size.width, f.size.height).standardized();
    c.saveGState();
    c.translate(f.minX(), f.minY());
    bool group = alpha < 1;
    // Below full opacity the whole subtree draws into one transparency layer, so overlapping
    // children fade together rather than each on its own.
    if (group) c.beginTransparencyLayer(alpha);

    // The shadow is drawn before clipping so masksToBounds cannot cut it. Without a shadowPath it
    // follows the background's shape, and it is skipped when there is no background.
    if (shadowOpacity_ > 0 && shadowColor_) {
        std::optional<BezierPath> shape = shadowPath_;
        if (!shape && presentationBackgroundColor()) {
            shape = cornerRadius_ > 0 ? BezierPath::bezierPathWithRoundedRect(b, cornerRadius_)
                                      : BezierPath::bezierPathWithRect(b);
        }
        if (shape) {
            c.saveGState();
            c.translate(shadowOffset_.width, shadowOffset_.height);
            c.fillPath(*shape,
                       shadowColor_->colorWithAlphaComponent(shadowColor_->alpha * shadowOpacity_));
            c.restoreGState();
        }
    }
    if (masksToBounds_) {
        c.clipToPath(cornerRadius_ > 0 ? BezierPath::bezierPathWithRoundedRect(b, cornerRadius_)
                                       : BezierPath::bezierPathWithRect(b));
    }
    if (mask_) {
        // The mask's shape, built in its own space, is moved by the mask's frame origin into this
        // layer's space.
        BezierPath shape = mask_->maskShape();
        Rect mf = mask_->frame();
        shape.applyTransform(AffineTransform::translation(mf.minX(), mf.minY()));
        c.clipToPath(shape);
    }
    if (auto bg = presentationBackgroundColor(); bg && bg->alpha > 0) {
        if (cornerRadius_ > 0) {
            c.fillPath(BezierPath::bezierPathWithRoundedRect(b, cornerRadius_), *bg);
        } else {
            c.fillRect(b, *bg);
        }
    }
    if (contents_) {
        Rect r = rectForContentMode(contentsGravity_, contents_->size(), b);
        // A drawn width wider than the image picks the magnification filter: a 50-wide image in a
        // 100-wide rect is magnified.
        bool magnified = r.width() > contents_->size().width;
        c.drawImageInRect(*contents_, r, magnified ? magnificationFilter_ : minificationFilter_);
    }
    drawInContext(c);
    // Sublayers draw shifted by the bounds origin, which is how scrolling moves content; the shift
    // is undone before the border is stroked on top.
    c.translate(-boundsOrigin_.x, -boundsOrigin_.y);
    for (const auto& sub : sublayers_) sub->renderInContext(c);
    c.translate(boundsOrigin_.x, boundsOrigin_.y);
    if (borderWidth_ > 0) c.strokeBorder(b, cornerRadius_, borderWidth_, borderColor_);
    if (group) c.endTransparencyLayer();
    c.restoreGState();
}

void ShapeLayer::setPath(std::optional<BezierPath> path) {
    path_ = std::move(path);
    markDisplayChanged();
}
void ShapeLayer::setFillColor(std::optional<Color> color) {
    fillColor_ = color;
    markDisplayChanged();
}
void ShapeLayer::setStrokeColor(std::optional<Color> color) {
    strokeColor_ = color;
    markDisplayChanged();
}
void ShapeLayer::setLineWidth(double width) {
    lineWidth_ = width;
    markDisplayChanged();
}

void ShapeLayer::drawInContext(Canvas& canvas) const {
    if (!path_) return;
    // Fill comes before stroke so the stroke stays on top; a clear fill or zero line width skips
    // that part.
    if (fillColor_ && fillColor_->alpha > 0) canvas.fillPath(*path_, *fillColor_);
    if (strokeColor_ && lineWidth_ > 0) canvas.strokePath(*path_, *strokeColor_, lineWidth_);
}

// A shape layer used as a mask clips to its path, falling back to the plain or rounded rectangle.
BezierPath ShapeLayer::maskShape() const { return path_ ? *path_ : Layer::maskShape(); }

}  // namespace ui
