#pragma once

// A one-shot or repeating timer, as the platform's run-loop timers: it fires its block on
// the run loop or dispatch queue it is scheduled on, timed by pf::Clock (virtual in tests).
// A scheduled timer keeps itself (and what its block holds) alive until it is invalidated
// or, when one-shot, has fired. Thread-safe; the block runs on the timer's loop or queue.
//
// Example:
//   auto timer = pf::Timer::scheduledTimer(std::chrono::seconds(10), true,
//                                          [weak](pf::Timer&) { poll(weak); });
//   timer->invalidate();

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Clock.h"

namespace pf {

class DispatchQueue;
class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
    struct Passkey {};

public:
    using Duration = Clock::Duration;
    using TimePoint = Clock::TimePoint;
    using Block = std::function<void(Timer& timer)>;

    // Use create() or scheduledTimer().
    Timer(Passkey, TimePoint fireDate, Duration interval, bool repeats, Block block);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // A timer that first fires `interval` from now, scheduled on the calling thread's run loop.
    static std::shared_ptr<Timer> scheduledTimer(Duration interval, bool repeats, Block block);
    // The same, on the given run loop or queue.
    static std::shared_ptr<Timer> scheduledTimer(RunLoop& loop, Duration interval, bool repeats,
                                                 Block block);
    static std::shared_ptr<Timer> scheduledTimer(std::shared_ptr<DispatchQueue> queue,
                                                 Duration interval, bool repeats, Block block);
    // An unscheduled timer first firing at fireDate (on the current clock); schedule it later.
    static std::shared_ptr<Timer> create(TimePoint fireDate, Duration interval, bool repeats,
                                         Block block);
    // An unscheduled timer first firing `interval` after now.
    static std::shared_ptr<Timer> create(Duration interval, bool repeats, Block block);

    // Puts the timer on a run loop or queue, using the clock current now. Once only; an
    // invalidated timer stays unscheduled.
    void schedule(RunLoop& loop);
    void schedule(std::shared_ptr<DispatchQueue> queue);

    // Runs the block now, on the calling thread. A one-shot timer is invalidated afterwards;
    // a repeating one keeps its schedule.
    void fire();
    // Stops the timer for good and lets go of its block. A firing already running finishes.
    void invalidate();
    bool isValid() const;

    // When the timer fires next. Moving it reschedules a scheduled timer.
    TimePoint fireDate() const;
    void setFireDate(TimePoint fireDate);
    // The repeat interval; zero for a one-shot timer.
    Duration timeInterval() const;
    // Kept for callers that set it; firing ignores it.
    Duration tolerance() const;
    void setTolerance(Duration tolerance);

private:
    void arm(std::unique_lock<std::mutex>& lock);
    void onDue(std::uint64_t generation);

    mutable std::mutex mutex_;
    TimePoint fireDate_;       // guarded by mutex_
    const Duration interval_;  // zero when one-shot
    const bool repeats_;
    Block block_;             // guarded by mutex_; null once invalidated
    bool valid_ = true;       // guarded by mutex_
    bool scheduled_ = false;  // guarded by mutex_
    Duration tolerance_{0};   // guarded by mutex_
    // Weak: a clock dropped by a test takes its pending timers with it. Guarded by mutex_.
    std::weak_ptr<Clock> clock_;
    std::optional<ClockTarget> target_;          // guarded by mutex_; set when scheduled
    std::shared_ptr<Clock::Scheduled> pending_;  // guarded by mutex_
    std::uint64_t generation_ = 0;               // guarded by mutex_; bumped when re-armed
};

}  // namespace pf
