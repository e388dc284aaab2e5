/*
 * Scrolls by moving the bounds origin. A lazily made pan recognizer drives handlePan, which turns
 * the drag's translation into a clamped offset. setContentOffset applies that offset and tells the
 * weakly held delegate. The dragging flag and the start offset persist between pan callbacks.
 */
#include "ui/ScrollView.h"

#include <algorithm>

namespace ui {

// Clipping keeps content outside the scrolled bounds from drawing.
ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

const std::shared_ptr<PanGestureRecognizer>& ScrollView::panGestureRecognizer() {
    if (!pan_) {
        // The callback holds the view only weakly, since the view itself keeps the recognizer
        // through pan_.
        pan_ =
            std::make_shared<PanGestureRecognizer>([weak = weak_from_this()](GestureRecognizer& r) {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                if (self) self->handlePan(static_cast<PanGestureRecognizer&>(r));
            });
        // A recognizer made after setScrollEnabled(false) starts disabled as well.
        pan_->setEnabled(scrollEnabled_);
        addGestureRecognizer(pan_);
    }
    return pan_;
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    if (pan_) pan_->setEnabled(enabled);
}

void ScrollView::setContentSize(Size size) {
    contentSize_ = size;
    setNeedsDisplay();
}

void ScrollView::setContentOffset(Point offset) {
    Rect b = bounds();
    // An unchanged offset returns before the layout request or the delegate's didScroll.
    if (b.origin == offset) return;
    setBounds(Rect(offset, b.size));
    setNeedsLayout();
    if (auto d = scrollDelegate_.lock()) d->scrollViewDidScroll(*this);
}

Point ScrollView::clampedOffset(Point o) const {
    Size s = bounds().size;
    // Example: content 100×1000, bounds 320×480 and no inset give x in [0, 0] and y in [0, 520];
    // std::max keeps max at least min when the content is smaller than the bounds.
    double minX = -contentInset_.left, minY = -contentInset_.top;
    double maxX = std::max(minX, contentSize_.width + contentInset_.right - s.width);
    double maxY = std::max(minY, contentSize_.height + contentInset_.bottom - s.height);
    return {std::clamp(o.x, minX, maxX), std::clamp(o.y, minY, maxY)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool) {
    Rect b = bounds();
    Point o = b.origin;
    // The bottom check runs after the top one, so a rect taller than the bounds ends with its
    // bottom edge in view; the animated flag is ignored.
    if (rect.minY() < o.y) o.y = rect.minY();
    if (rect.maxY() > o.y + b.height()) o.y = rect.maxY() - b.height();
    if (rect.minX() < o.x) o.x = rect.minX();
    if (rect.maxX() > o.x + b.width()) o.x = rect.maxX() - b.width();
    setContentOffset(clampedOffset(o));
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    auto delegate = scrollDelegate_.lock();
    switch (pan.state()) {
        case GestureRecognizerState::Began:
            dragging_ = true;
            dragStartOffset_ = contentOffset();
            if (delegate) delegate->scrollViewWillBeginDragging(*this);
            // A drag's first callback also moves the content, measured from the offset captured
            // here.
            [[fallthrough]];
        case GestureRecognizerState::Changed: {
            Point t = pan.translationInView(this);
            // The offset is the start offset minus the translation, so moving the finger up 30
            // points raises the offset's y by 30.
            setContentOffset(clampedOffset({dragStartOffset_.x - t.x, dragStartOffset_.y - t.y}));
            break;
        }
        // Any other state ends the drag once, and decelerate is always reported false.
        default:
            if (dragging_) {
                dragging_ = false;
                if (delegate) delegate->scrollViewDidEndDragging(*this, false);
            }
            break;
    }
}

std::string ScrollView::dumpAttributes() const {
    std::string s;
    Point o = contentOffset();
    if (!(o == Point())) s += " offset=" + stringFromPoint(o);
    s += " content=" + stringFromSize(contentSize_);
    return s;
}

}  // namespace ui
