/*
 * Tracks a drag from touch callbacks. It keeps the origin where translation is zero, the last
 * centroid and its timestamp. From these it derives translation and velocity. It begins once the
 * centroid is more than kHysteresis from the origin with enough touches down. It ends when every
 * touch lifts, and reset() clears the tracked points.
 */
#include "ui/PanGestureRecognizer.h"

#include <cmath>

namespace ui {

Point PanGestureRecognizer::translationInView(const View*) const {
    Point c = locationInView(nullptr);
    return {c.x - origin_.x, c.y - origin_.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View*) {
    Point c = locationInView(nullptr);
    // Shifts the origin so the current translation reads as given: centroid (100,50) with
    // translation 0 gives origin (100,50).
    origin_ = {c.x - translation.x, c.y - translation.y};
}

Point PanGestureRecognizer::velocityInView(const View*) const { return velocity_; }

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    if (this->touches().size() > maximumTouches_) {
        // Too many touches fail a pan not yet begun and end one already under way.
        setState(state() == State::Possible ? State::Failed : State::Ended);
        return;
    }
    // The origin is set only before the pan begins, so a finger added mid-drag does not reset the
    // translation.
    if (state() == State::Possible) origin_ = locationInView(nullptr);
    last_ = locationInView(nullptr);
    lastTime_ = event.timestamp();
    (void)touches;
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    Point c = locationInView(nullptr);
    double dt = event.timestamp() - lastTime_;
    // Moving 12 points in 0.02 s gives 600 points per second; with no time between events the
    // previous velocity stays.
    if (dt > 0) velocity_ = {(c.x - last_.x) / dt, (c.y - last_.y) / dt};
    last_ = c;
    lastTime_ = event.timestamp();
    if (state() == State::Possible) {
        if (touches().size() < minimumTouches_) return;
        if (std::hypot(c.x - origin_.x, c.y - origin_.y) > kHysteresis) setState(State::Began);
    } else {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    // Returns while some touches stay down: it only ends or fails when the lifting set is every
    // touch still down.
    if (this->touches().size() > touches.size()) return;
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

void PanGestureRecognizer::reset() {
    origin_ = last_ = velocity_ = {};
    lastTime_ = 0;
}

}  // namespace ui
