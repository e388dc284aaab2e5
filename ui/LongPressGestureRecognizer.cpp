/*
 * Moves a long press through its states from touch callbacks. Once exactly the required number of
 * touches are down, a timer moves it to Began after the minimum duration. Moving too far before
 * then fails it. After that, moves report Changed until a lift ends it.
 */
#include "ui/LongPressGestureRecognizer.h"

#include <cmath>

namespace ui {

void LongPressGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {
    if (state() != State::Possible) return;
    std::size_t down = touches().size();
    // More touches than required fail at once; fewer just wait, and no timer runs until the count
    // matches.
    if (down > static_cast<std::size_t>(touchesRequired_)) {
        setState(State::Failed);
    } else if (down == static_cast<std::size_t>(touchesRequired_)) {
        startTimer(std::chrono::duration_cast<pf::Clock::Duration>(
                       std::chrono::duration<double>(minimumPressDuration_)),
                   [this] { setState(State::Began); });
    }
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    if (state() == State::Possible) {
        for (const auto& t : touches) {
            // Measured in window coordinates (null view) from each touch's start: a move from
            // (0,0) to (6,8) is 10 points, not yet over the default 10.
            Point a = t->locationInView(nullptr), b = t->initialLocationInView(nullptr);
            if (std::hypot(a.x - b.x, a.y - b.y) > allowableMovement_) {
                setState(State::Failed);
                return;
            }
        }
    } else {
        setState(State::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

}  // namespace ui
