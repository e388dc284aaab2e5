#pragma once

// The process's time source: steady time for timers and DispatchQueue::after, and the
// wall date behind pf::Date::now(). The current clock is process-wide; tests install a
// VirtualClock, on which nothing fires until the test advances it.
//
// Example:
//   auto clock = std::make_shared<pf::VirtualClock>();
//   pf::ScopedClock use(clock);
//   queue->after(std::chrono::seconds(5), [] { ... });
//   clock->advance(std::chrono::seconds(5));  // runs the block, then returns

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Date.h"
#include "platform/RunLoop.h"

namespace pf {

class DispatchQueue;

// Where a block scheduled on a clock runs: a run loop or a dispatch queue. Copyable.
class ClockTarget {
public:
    static ClockTarget runLoop(const RunLoop& loop);
    static ClockTarget queue(std::shared_ptr<DispatchQueue> queue);

    // Hands the block to the loop or queue; returns at once.
    void submit(std::function<void()> block) const;

    // One of the two is set.
    const RunLoop::Handle& loop() const { return loop_; }
    const std::shared_ptr<DispatchQueue>& dispatchQueue() const { return queue_; }

private:
    RunLoop::Handle loop_;
    std::shared_ptr<DispatchQueue> queue_;
};

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using Block = std::function<void()>;

    // A block waiting on a clock. cancel() makes sure it is not handed to its target any more
    // and drops the block (and what it holds) at once; a block already handed over still runs.
    // The same interface as a run loop's timed block: the system clock times blocks for a run
    // loop (and the main queue) by that loop's own wait.
    using Scheduled = RunLoop::TimedBlock;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Steady time: never goes back, unrelated to the wall date.
    virtual TimePoint now() const = 0;
    // The wall date.
    virtual Date date() const = 0;
    // Hands the block to the target once now() reaches due (soon, when due has passed).
    // Blocks due at the same time go in the order they were scheduled.
    virtual std::shared_ptr<Scheduled> schedule(TimePoint due, ClockTarget target, Block block) = 0;

    // The process-wide clock: the system clock unless a test installed another.
    static std::shared_ptr<Clock> current();
    // Installs a clock for the whole process; null puts the system clock back. Blocks already
    // scheduled stay on the clock they were scheduled on.
    static void setCurrent(std::shared_ptr<Clock> clock);
    // The real clock (steady_clock and system_clock), with one timer thread.
    static std::shared_ptr<Clock> system();
};

// A clock for tests that stands still until advance(). Due blocks are handed to their
// targets in due order (ties in scheduling order), with now() reading each block's due
// time. Thread-safe.
class VirtualClock final : public Clock {
public:
    // Starts at the given wall date (2024-01-01T00:00:00Z by default).
    explicit VirtualClock(Date startDate = Date::fromUnixTime(1704067200.0));
    ~VirtualClock() override;

    TimePoint now() const override;
    Date date() const override;
    std::shared_ptr<Scheduled> schedule(TimePoint due, ClockTarget target, Block block) override;

    // Moves time forward by `by`, delivering every block that falls due, in order. Before
    // going on to the next one it waits until the block has run, when it can: a block for a
    // queue, or for the calling thread's own run loop (which advance() runs meanwhile). A
    // block for another thread's run loop is only posted there. advance(0) delivers what is
    // due now. Must not be called while holding a queue a due block needs.
    void advance(Duration by);
    // Sets the wall date without moving steady time or firing anything.
    void setDate(Date date);
    // Blocks scheduled and not yet delivered or cancelled.
    std::size_t pendingCount() const;
    // Due time of the next pending block.
    std::optional<TimePoint> nextDueTime() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Makes a clock current for a scope and puts the previous one back afterwards.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace pf
