/*
 * Counts taps from touch callbacks. Each tap must reach exactly touchesRequired_ touches at its
 * peak and lift them all, and a touch straying past kSlop or a pause over kMaximumTapInterval
 * fails the gesture.
 */
#include "ui/TapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
pf::Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<pf::Clock::Duration>(std::chrono::duration<double>(s));
}
}  // namespace

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    cancelTimer();
    for (const auto& t : touches) {
        Point p = t->locationInView(nullptr);
        // Only the gesture's first touch sets the anchor, and touches that begin later must start
        // within kSlop of it.
        if (taps_ == 0 && mostTouches_ == 0) {
            firstTap_ = p;
        } else if (distance(p, firstTap_) > kSlop) {
            setState(State::Failed);
            return;
        }
    }
    mostTouches_ = std::max(mostTouches_, this->touches().size());
    if (mostTouches_ > static_cast<std::size_t>(touchesRequired_)) setState(State::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    for (const auto& t : touches) {
        if (distance(t->locationInView(nullptr), t->initialLocationInView(nullptr)) > kSlop) {
            setState(State::Failed);
            return;
        }
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    if (this->touches().size() > touches.size()) return;  // other fingers still down
    if (mostTouches_ != static_cast<std::size_t>(touchesRequired_)) {
        setState(State::Failed);
        return;
    }
    mostTouches_ = 0;
    // With 2 taps required, the first touch-up makes taps_ 1 and starts a 0.3 s failing timer,
    // which the second tap's touchesBegan cancels.
    if (++taps_ >= tapsRequired_) {
        setState(State::Recognized);
        return;
    }
    startTimer(seconds(kMaximumTapInterval), [this] { setState(State::Failed); });
}

void TapGestureRecognizer::reset() {
    taps_ = 0;
    mostTouches_ = 0;
}

}  // namespace ui
