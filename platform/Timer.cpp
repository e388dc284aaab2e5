/*
 * Runs timers on pf::Clock. schedule() fixes a clock and a run-loop or queue target, and arm()
 * hands that clock a callback for fireDate_ that holds a shared_ptr to the timer, which keeps a
 * scheduled timer alive. Each arm() bumps generation_, and onDue() ignores a callback whose
 * generation is stale, so a callback already dispatched before invalidate() or setFireDate() does
 * nothing. A repeating timer re-arms before its block runs. A one-shot timer invalidates itself
 * afterwards unless the block moved its fire date. Mutable state is touched only under mutex_, and
 * blocks run with it released.
 */
#include "platform/Timer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"

namespace pf {

namespace {

// Like the platform, a repeating timer fires at most this often.
constexpr Clock::Duration kMinimumInterval = std::chrono::microseconds(100);

}  // namespace

// A repeating interval is raised to kMinimumInterval because onDue's catch-up step divides by
// interval_. A one-shot timer stores zero, which timeInterval() reports.
Timer::Timer(Passkey, TimePoint fireDate, Duration interval, bool repeats, Block block)
    : fireDate_(fireDate),
      interval_(repeats ? std::max(interval, kMinimumInterval) : Duration::zero()),
      repeats_(repeats),
      block_(std::move(block)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, Duration interval, bool repeats,
                                     Block block) {
    return std::make_shared<Timer>(Passkey{}, fireDate, interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::create(Duration interval, bool repeats, Block block) {
    // The first fire date comes from the clock that is current at creation. schedule() reads
    // Clock::current() again when it is called.
    return create(Clock::current()->now() + interval, interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(Duration interval, bool repeats, Block block) {
    return scheduledTimer(RunLoop::current(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(RunLoop& loop, Duration interval, bool repeats,
                                             Block block) {
    auto timer = create(interval, repeats, std::move(block));
    timer->schedule(loop);
    return timer;
}

std::shared_ptr<Timer> Timer::scheduledTimer(std::shared_ptr<DispatchQueue> queue,
                                             Duration interval, bool repeats, Block block) {
    auto timer = create(interval, repeats, std::move(block));
    timer->schedule(std::move(queue));
    return timer;
}

void Timer::schedule(RunLoop& loop) {
    std::unique_lock lock(mutex_);
    // A second schedule(), or one after invalidate(), is ignored, so a timer has at most one
    // target and one clock.
    if (!valid_ || scheduled_) return;
    scheduled_ = true;
    // Only a weak reference is kept. If the clock is gone, arm() leaves the timer valid but never
    // firing.
    clock_ = Clock::current();
    target_ = ClockTarget::runLoop(loop);
    arm(lock);
}

void Timer::schedule(std::shared_ptr<DispatchQueue> queue) {
    std::unique_lock lock(mutex_);
    if (!valid_ || scheduled_) return;
    scheduled_ = true;
    clock_ = Clock::current();
    target_ = ClockTarget::queue(std::move(queue));
    arm(lock);
}

// The lock parameter is unused, but requiring it makes callers hold mutex_ while generation_ and
// pending_ change.
void Timer::arm(std::unique_lock<std::mutex>&) {
    // The clock holds the timer until it fires: a scheduled timer lives on its own.
    const std::uint64_t generation = ++generation_;
    auto clock = clock_.lock();
    if (!clock) return;
    // The callback carries the generation it was armed with, so any later arm() or invalidate()
    // makes it stale.
    pending_ = clock->schedule(
        fireDate_, *target_, [self = shared_from_this(), generation] { self->onDue(generation); });
}

void Timer::onDue(std::uint64_t generation) {
    Block block;
    std::uint64_t firedGeneration = 0;
    {
        std::unique_lock lock(mutex_);
        // A firing from before invalidate() or a new fire date does nothing.
        if (!valid_ || generation != generation_) return;
        if (repeats_) {
            // Firings missed while the loop was busy are dropped, not made up.
            auto clock = clock_.lock();
            if (!clock) return;
            const TimePoint now = clock->now();
            TimePoint next = fireDate_ + interval_;
            // This moves next to the first step past fireDate_ that is strictly after now. For
            // example, with fireDate_ 1 s, interval_ 1 s and now 3.5 s, next starts at 2 s. With
            // an integer-count Duration, (1.5 s / 1 s) + 1 = 2 steps gives 4 s, so the firing due
            // at 3 s is dropped.
            if (next <= now) next += ((now - next) / interval_ + 1) * interval_;
            fireDate_ = next;
            // Re-arming before the block runs queues the next firing even if the block is slow.
            arm(lock);
        }
        // Saved so that, after the block, a one-shot timer can tell whether the block re-armed it.
        firedGeneration = generation_;
        // A copy is taken because invalidate() on another thread may clear block_ while this
        // firing runs.
        block = block_;
    }
    // The lock is released here, so the block may call setFireDate(), invalidate() or fire() on
    // this timer without deadlocking on the non-recursive mutex.
    if (block) block(*this);
    if (!repeats_) {
        std::unique_lock lock(mutex_);
        // A new fire date set from inside the block keeps a one-shot timer going.
        if (generation_ != firedGeneration) return;
        lock.unlock();
        // invalidate() takes mutex_ itself, hence the unlock just before it.
        invalidate();
    }
}

void Timer::fire() {
    Block block;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        block = block_;
    }
    if (block) block(*this);
    // Unlike onDue(), this path lets no new fire date set by the block spare a one-shot timer.
    if (!repeats_) invalidate();
}

void Timer::invalidate() {
    std::shared_ptr<Clock::Scheduled> pending;
    Block block;  // both let go after unlocking: they may hold this timer's last owners
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        // Bumping the generation makes a callback that the clock already dispatched a no-op, even
        // if cancel() comes too late.
        ++generation_;
        pending = std::move(pending_);
        block = std::move(block_);
    }
    // The cancel runs outside the lock, after pending_ has been taken.
    if (pending) pending->cancel();
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

Timer::TimePoint Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

void Timer::setFireDate(TimePoint fireDate) {
    std::shared_ptr<Clock::Scheduled> previous;
    {
        std::unique_lock lock(mutex_);
        if (!valid_) return;
        fireDate_ = fireDate;
        // An unscheduled timer only records the date for a later schedule().
        if (!scheduled_) return;
        previous = std::move(pending_);
        // arm() bumps the generation, so the old callback is stale even before the cancel below
        // reaches it.
        arm(lock);
    }
    if (previous) previous->cancel();
}

// interval_ is const, so it is read without the lock.
Timer::Duration Timer::timeInterval() const { return interval_; }

Timer::Duration Timer::tolerance() const {
    std::lock_guard lock(mutex_);
    // Stored only. arm() never passes it to the clock.
    return tolerance_;
}

void Timer::setTolerance(Duration tolerance) {
    std::lock_guard lock(mutex_);
    tolerance_ = tolerance;
}

}  // namespace pf
