#pragma once

// A timer in the manner of a dispatch timer source, for the loggers: set a start and an
// interval, resume and suspend it, cancel it for good. Created suspended. It fires its
// handler on the given queue, timed by pf::Clock (virtual in tests). Used on one queue only
// (the logger's), and not thread-safe otherwise.

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

class LGTimerSource {
public:
    LGTimerSource(std::shared_ptr<pf::DispatchQueue> queue, std::function<void()> handler);
    LGTimerSource(const LGTimerSource&) = delete;
    LGTimerSource& operator=(const LGTimerSource&) = delete;
    ~LGTimerSource() { cancel(); }

    // First firing at `start` (at once when past), then every `interval`; a zero interval
    // fires once.
    void setTimer(pf::Clock::TimePoint start, pf::Clock::Duration interval);
    void resume();
    void suspend();
    // Stops it for good; a firing already running finishes.
    void cancel();
    bool isSuspended() const { return suspended_; }

private:
    void arm();

    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::function<void()> handler_;
    std::shared_ptr<pf::Timer> timer_;  // set while armed and resumed
    pf::Clock::TimePoint start_{};
    pf::Clock::Duration interval_{0};
    bool set_ = false;
    bool suspended_ = true;
    bool cancelled_ = false;
};
