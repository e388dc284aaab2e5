/*
 * Follows the distance between the first two touches. The distance is taken when the second touch
 * lands while still possible, then each move divides the new distance by it for the scale. Scale
 * velocity comes from successive scales and timestamps. reset() restores scale 1.
 */
#include "ui/PinchGestureRecognizer.h"

#include <cmath>

namespace ui {

double PinchGestureRecognizer::spread() const {
    if (touches().size() < 2) return 0;
    // Only the first two touches count.
    Point a = touches()[0]->locationInView(nullptr), b = touches()[1]->locationInView(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    if (touches().size() > 2) {
        setState(state() == State::Possible ? State::Failed : State::Ended);
        return;
    }
    if (touches().size() == 2 && state() == State::Possible) {
        initialDistance_ = spread();
        lastTime_ = event.timestamp();
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    // Moves are ignored until a starting distance was taken; a zero distance would divide by zero.
    if (touches().size() < 2 || initialDistance_ <= 0) return;
    double d = spread();
    double scale = d / initialDistance_;
    double dt = event.timestamp() - lastTime_;
    // Scale 1.0 to 1.2 in 0.1 s gives a velocity of 2 per second.
    if (dt > 0) velocity_ = (scale - scale_) / dt;
    lastTime_ = event.timestamp();
    scale_ = scale;
    if (state() == State::Possible) {
        // From 100 points apart, 106 apart begins the pinch (6 > 5) with scale 1.06.
        if (std::fabs(d - initialDistance_) > kHysteresis) setState(State::Began);
    } else {
        setState(State::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    // Counts the touches left after this lift. A running pinch ends once fewer than two remain.
    // One not yet begun fails only when none remain.
    std::size_t remaining = this->touches().size() - touches.size();
    if (state() == State::Began || state() == State::Changed) {
        if (remaining < 2) setState(State::Ended);
    } else if (remaining == 0) {
        setState(State::Failed);
    }
}

void PinchGestureRecognizer::reset() {
    initialDistance_ = 0;
    scale_ = 1;
    velocity_ = 0;
}

}  // namespace ui
