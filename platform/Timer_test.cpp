/*
 * Tests pf::Timer against a pf::VirtualClock made current per test through pf::ScopedClock, so
 * advance() moves time and fires what falls due. The cases cover due-order firing on the main run
 * loop, invalidation from outside and inside the block, release of the block, a scheduled timer
 * owning itself, a dropped clock freeing its timers, firing on a serial dispatch queue,
 * rescheduling through setFireDate(), manual fire(), and a timer on another thread's loop.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;
using Fired = std::vector<std::pair<std::string, pf::Clock::Duration>>;

class TimerTest : public ::testing::Test {
protected:
    // Measured on the virtual clock from start_, so recorded times are exact whole steps.
    pf::Clock::Duration elapsed() const { return clock_->now() - start_; }

    // Members initialise in declaration order: clock_ exists before use_ makes it current and
    // before start_ reads it.
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock use_{clock_};
    pf::Clock::TimePoint start_ = clock_->now();
};

TEST_F(TimerTest, TimersFireInDueOrderOnTheirRunLoop) {
    Fired fired;  // main thread only
    // Each block copies its name but records into fired by reference, so fired must outlive every
    // firing.
    auto record = [&](std::string name) {
        return [&, name](pf::Timer&) {
            EXPECT_TRUE(pf::RunLoop::isMainThread());
            fired.emplace_back(name, elapsed());
        };
    };
    // The timers are created out of due order so the expectation below shows that firings follow
    // fire dates, not creation order.
    auto c = pf::Timer::scheduledTimer(3s, false, record("c"));
    auto a = pf::Timer::scheduledTimer(1s, false, record("a"));
    auto b = pf::Timer::scheduledTimer(2s, false, record("b"));
    auto r = pf::Timer::scheduledTimer(1500ms, true, record("r"));
    EXPECT_EQ(a->fireDate() - start_, 1s);
    EXPECT_EQ(r->timeInterval(), 1500ms);
    EXPECT_EQ(a->timeInterval(), 0s);

    // Running pending work without advancing time fires nothing.
    pf::RunLoop::main().runPending();
    EXPECT_TRUE(fired.empty());
    clock_->advance(4s);
    // r fires at 1.5 s and 3 s, interleaved with the one-shots. At 3 s, c and r are both due, and
    // the expectation fixes c first.
    EXPECT_EQ(fired, (Fired{{"a", 1s}, {"r", 1500ms}, {"b", 2s}, {"c", 3s}, {"r", 3s}}));
    EXPECT_FALSE(a->isValid()) << "a one-shot timer ends after firing";
    EXPECT_TRUE(r->isValid());
    // After its 3 s firing, r moved to 3 s + 1.5 s = 4.5 s, which is past the 4 s reached.
    EXPECT_EQ(r->fireDate() - start_, 4500ms);
    r->invalidate();
    clock_->advance(10s);
    // Once r is invalidated, no timer is left to fire.
    EXPECT_EQ(fired.size(), 5u);
}

TEST_F(TimerTest, InvalidatedTimersNeverFireAndLetGoOfTheirBlock) {
    auto owner = std::make_shared<int>(0);
    int fired = 0;
    auto timer = pf::Timer::scheduledTimer(1s, true, [&fired, owner](pf::Timer&) { ++fired; });
    // The block's copy of owner raises the count above 1.
    EXPECT_GT(owner.use_count(), 1);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    // invalidate() releases the block and with it the copy of owner.
    EXPECT_EQ(owner.use_count(), 1);
    clock_->advance(5s);
    EXPECT_EQ(fired, 0);

    // Invalidated from inside its own block after the third firing.
    auto counting = pf::Timer::scheduledTimer(1s, true, [&](pf::Timer& self) {
        // onDue() re-armed before running this block, so this invalidate() must cancel that fresh
        // firing too. The pendingCount check below confirms it did.
        if (++fired == 3) self.invalidate();
    });
    clock_->advance(10s);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(TimerTest, ScheduledTimerKeepsItselfAliveUntilDone) {
    // Only weak_ptrs are kept. The returned shared_ptr is a temporary, so the clock's callback is
    // the timers' only owner.
    std::weak_ptr<pf::Timer> oneShot = pf::Timer::scheduledTimer(1s, false, [](pf::Timer&) {});
    std::weak_ptr<pf::Timer> repeating = pf::Timer::scheduledTimer(1s, true, [](pf::Timer&) {});
    EXPECT_FALSE(oneShot.expired());
    clock_->advance(1s);
    // After firing, the one-shot timer invalidated itself and its pending callback was dropped, so
    // its last owner went with it.
    EXPECT_TRUE(oneShot.expired());
    ASSERT_FALSE(repeating.expired());
    repeating.lock()->invalidate();
    // Cancelling the repeating timer's pending callback frees it.
    EXPECT_TRUE(repeating.expired());
}

// This test uses a plain TEST because the clock must go out of scope inside the test body.
TEST(TimerLifetimeTest, DroppedVirtualClockTakesItsPendingTimersWithIt) {
    std::weak_ptr<pf::Timer> timer;
    auto owner = std::make_shared<int>(0);
    {
        auto clock = std::make_shared<pf::VirtualClock>();
        pf::ScopedClock use(clock);
        timer = pf::Timer::scheduledTimer(1s, true, [owner](pf::Timer&) {});
        // At the brace, the clock and its ScopedClock end. The timer, held only by the clock's
        // callback, is freed along with its block's copy of owner.
        clock->advance(3s);
    }
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(owner.use_count(), 1);
}

TEST_F(TimerTest, RepeatingTimerOnAQueueFiresEachInterval) {
    auto queue = pf::DispatchQueue::createSerial("test.timer");
    // at is written only on the queue and read after advance(), which waits for each queued
    // firing.
    std::vector<pf::Clock::Duration> at;  // on the queue only
    std::atomic<bool> offQueue{false};
    auto timer = pf::Timer::scheduledTimer(queue, 2s, true, [&](pf::Timer&) {
        if (!queue->isCurrent()) offQueue = true;
        at.push_back(elapsed());
    });
    clock_->advance(7s);  // waits for each firing on the queue
    EXPECT_FALSE(offQueue);
    // Advancing 7 s at a 2 s interval fires at 2 s, 4 s and 6 s.
    EXPECT_EQ(at, (std::vector<pf::Clock::Duration>{2s, 4s, 6s}));
    timer->invalidate();
}

TEST_F(TimerTest, NewFireDateReschedules) {
    Fired fired;
    auto timer = pf::Timer::scheduledTimer(5s, false, [&](pf::Timer& self) {
        fired.emplace_back("t", elapsed());
        // A one-shot timer given a new date from its block fires again.
        if (fired.size() == 1) self.setFireDate(clock_->now() + 1s);
    });
    // Moving the date before the first firing replaces the 5 s firing with one at 2 s.
    timer->setFireDate(start_ + 2s);
    clock_->advance(10s);
    // The block moves the date on its first firing only, so the 3 s firing ends the one-shot
    // timer.
    EXPECT_EQ(fired, (Fired{{"t", 2s}, {"t", 3s}}));
    EXPECT_FALSE(timer->isValid());

    // fire() runs the block at once; an unscheduled timer waits for schedule().
    int manual = 0;
    // create() does not schedule, so advancing the clock cannot fire this timer.
    auto later = pf::Timer::create(1s, false, [&](pf::Timer&) { ++manual; });
    clock_->advance(5s);
    EXPECT_EQ(manual, 0);
    later->fire();
    EXPECT_EQ(manual, 1);
    // fire() invalidates a one-shot timer after running its block.
    EXPECT_FALSE(later->isValid());
    later->schedule(pf::RunLoop::main());  // invalid timers stay unscheduled
    clock_->advance(5s);
    EXPECT_EQ(manual, 1);
}

TEST_F(TimerTest, TimerOnAnotherThreadsRunLoopFiresThere) {
    pf::Semaphore scheduled(0);
    std::shared_ptr<pf::Timer> timer;
    std::atomic<bool> firedOnThread{false};
    // The timer is scheduled on the run loop current on this thread, not the main loop.
    std::thread thread([&] {
        bool fired = false;
        timer = pf::Timer::scheduledTimer(1s, false, [&](pf::Timer&) {
            fired = true;
            firedOnThread = !pf::RunLoop::isMainThread();
        });
        // The signal makes sure the timer is armed before the main thread advances the clock.
        scheduled.signal();
        pf::RunLoop::current().runUntil([&] { return fired; }, 30s);
    });
    scheduled.wait();
    clock_->advance(1s);  // posts to the thread's loop without waiting for it
    // The join returns once the thread's loop has run the block and its runUntil predicate holds.
    thread.join();
    EXPECT_TRUE(firedOnThread);
}

}  // namespace
