/*
 * Wraps a pf::Timer as a source that can be set, suspended, resumed and cancelled. setTimer and
 * resume record state and call arm, which starts a fresh timer on the queue only when the source
 * is set, resumed and not cancelled. suspend and cancel just drop the armed timer.
 */
#include "logging/LGTimerSource.h"

#include <utility>

LGTimerSource::LGTimerSource(std::shared_ptr<pf::DispatchQueue> queue,
                             std::function<void()> handler)
    : queue_(std::move(queue)), handler_(std::move(handler)) {}

void LGTimerSource::setTimer(pf::Clock::TimePoint start, pf::Clock::Duration interval) {
    start_ = start;
    interval_ = interval;
    set_ = true;
    arm();
}

void LGTimerSource::resume() {
    suspended_ = false;
    arm();
}

void LGTimerSource::suspend() {
    suspended_ = true;
    if (timer_) std::exchange(timer_, nullptr)->invalidate();
}

void LGTimerSource::cancel() {
    cancelled_ = true;
    handler_ = nullptr;
    if (timer_) std::exchange(timer_, nullptr)->invalidate();
}

void LGTimerSource::arm() {
    // Invalidating first means a second setTimer or resume never leaves two timers firing.
    if (timer_) std::exchange(timer_, nullptr)->invalidate();
    if (cancelled_ || suspended_ || !set_) return;
    // A zero or negative interval gives a timer that fires once at start.
    const bool repeats = interval_ > pf::Clock::Duration::zero();
    // The timer holds the handler, which holds its owner weakly.
    timer_ = pf::Timer::create(start_, interval_, repeats,
                               [handler = handler_](pf::Timer&) { handler(); });
    timer_->schedule(queue_);
}
