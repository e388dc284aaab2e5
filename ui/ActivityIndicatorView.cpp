/*
 * Implements a spinner whose drawn phase comes from the time since animating started on pf::Clock.
 * Starting and stopping switch its visibility and ask for a redraw, and drawRect hands the phase
 * and color to the current canvas.
 */
#include "ui/ActivityIndicatorView.h"

#include <chrono>

namespace ui {

// WhiteLarge is 37 by 37 and the other styles are 20 by 20; it starts hidden because it is not
// animating yet.
ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect(0, 0, style == ActivityIndicatorViewStyle::WhiteLarge ? 37 : 20,
                style == ActivityIndicatorViewStyle::WhiteLarge ? 37 : 20)),
      style_(style) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    setHidden(true);
}

ActivityIndicatorView::ActivityIndicatorView(const Rect& frame)
    : ActivityIndicatorView(ActivityIndicatorViewStyle::White) {
    setFrame(frame);
}

void ActivityIndicatorView::startAnimating() {
    // Starting again while already animating keeps the first start time, so the phase does not
    // jump back to 0.
    if (!animating_) started_ = pf::Clock::current()->now();
    animating_ = true;
    setHidden(false);
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // Turning hiding on while stopped hides the view at once; turning it off shows the view even
    // when stopped.
    setHidden(hides && !animating_);
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) {
    style_ = style;
    setNeedsDisplay();
}

// An explicit color wins; otherwise Gray draws gray and both white styles draw white.
Color ActivityIndicatorView::color() const {
    if (color_) return *color_;
    return style_ == ActivityIndicatorViewStyle::Gray ? Color::grayColor() : Color::whiteColor();
}

int ActivityIndicatorView::phase() const {
    if (!animating_) return 0;
    auto elapsed = pf::Clock::current()->now() - started_;
    auto quarter = std::chrono::milliseconds(250);
    // Whole quarter seconds, wrapped: 1.3 s elapsed is 5 quarters, giving phase 1.
    return static_cast<int>((elapsed / quarter) % 4);
}

void ActivityIndicatorView::drawRect(const Rect&) {
    if (Canvas* c = Canvas::current()) {
        c->drawActivityIndicator(Rect(Point(), bounds().size), phase(), color());
    }
}

std::string ActivityIndicatorView::dumpAttributes() const { return animating_ ? " animating" : ""; }

}  // namespace ui
