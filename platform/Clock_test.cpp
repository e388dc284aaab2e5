/*
 * Tests VirtualClock through the process-wide current clock. Each VirtualClockTest installs a
 * fresh virtual clock through ScopedClock for the test's lifetime, so DispatchQueue::after and
 * Date::now read it. The tests cover due order and ties, blocks seeing their due time and
 * scheduling from it, cancellation releasing captures, the wall date following the clock, and
 * ScopedClock restoring the system clock.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"

namespace {

using namespace std::chrono_literals;

class VirtualClockTest : public ::testing::Test {
protected:
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    // Declared after clock_, so use_ is destroyed first and puts the previous clock back while
    // clock_ is still alive.
    pf::ScopedClock use_{clock_};
};

TEST_F(VirtualClockTest, AfterFiresInDueOrderWithTiesInSchedulingOrderOnlyWhenAdvanced) {
    std::vector<std::string> fired;  // main thread only
    auto main = pf::DispatchQueue::main();
    main->after(3s, [&] { fired.push_back("c@3"); });
    main->after(1s, [&] { fired.push_back("a@1"); });
    main->after(2s, [&] { fired.push_back("b1@2"); });
    main->after(2s, [&] { fired.push_back("b2@2"); });
    main->after(0s, [&] { fired.push_back("now"); });

    // Draining the main loop does not move virtual time, so even the zero-delay block stays
    // pending.
    pf::RunLoop::main().runPending();
    EXPECT_TRUE(fired.empty()) << "nothing fires before the clock moves";
    EXPECT_EQ(clock_->pendingCount(), 5u);

    clock_->advance(0s);
    EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
    // Delivers a@1, then the two 2s blocks in the order they were scheduled; c@3 stays pending.
    clock_->advance(2s);
    EXPECT_EQ(fired, (std::vector<std::string>{"now", "a@1", "b1@2", "b2@2"}));
    clock_->advance(999ms);
    EXPECT_EQ(fired.size(), 4u);
    // 2s + 999ms + 1ms lands exactly on 3s, and a block due at the limit is delivered.
    clock_->advance(1ms);
    EXPECT_EQ(fired.back(), "c@3");
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(VirtualClockTest, BlocksSeeTheirDueTimeAndScheduleRelativeToIt) {
    const auto start = clock_->now();
    std::vector<std::pair<std::string, pf::Clock::Duration>> fired;
    auto queue = pf::DispatchQueue::createSerial("test.clock");
    auto record = [&](std::string name) {
        fired.emplace_back(std::move(name), clock_->now() - start);
    };
    queue->after(1s, [&] {
        record("first");
        // Scheduled while now() reads 1s, so it is due at 1.5s, ahead of "second". advance waits
        // for each queue block, so this one is queued before the next due block is taken.
        queue->after(500ms, [&] { record("chained"); });
    });
    queue->after(2s, [&] { record("second"); });
    clock_->advance(10s);  // waits for each queue block before moving on
    using Fired = std::vector<std::pair<std::string, pf::Clock::Duration>>;
    EXPECT_EQ(fired, (Fired{{"first", 1s}, {"chained", 1500ms}, {"second", 2s}}));
    // After the last block, now() is moved on to the end of the advance.
    EXPECT_EQ(clock_->now() - start, 10s);
}

TEST_F(VirtualClockTest, CancelledBlocksNeverRunAndReleaseWhatTheyHold) {
    auto held = std::make_shared<int>(1);
    bool ran = false;
    auto scheduled =
        clock_->schedule(clock_->now() + 1s, pf::ClockTarget::runLoop(pf::RunLoop::main()),
                         [&ran, held] { ran = true; });
    EXPECT_TRUE(scheduled->isPending());
    // One reference is held here and one by the block waiting on the clock.
    EXPECT_EQ(held.use_count(), 2);
    scheduled->cancel();
    EXPECT_FALSE(scheduled->isPending());
    // Cancelling drops the block right away, releasing its capture.
    EXPECT_EQ(held.use_count(), 1);
    clock_->advance(5s);
    EXPECT_FALSE(ran);
    scheduled->cancel();  // twice is harmless
}

TEST_F(VirtualClockTest, DateFollowsTheClock) {
    const pf::Date start = pf::Date::now();
    EXPECT_EQ(start, clock_->date());
    clock_->advance(90s);
    EXPECT_DOUBLE_EQ(pf::Date::now().timeIntervalSinceDate(start), 90.0);
    // setDate rebases the wall date: it becomes 100 plus the steady time elapsed since, so 1s
    // later it reads 101.
    clock_->setDate(pf::Date(100.0));
    EXPECT_EQ(pf::Date::now(), pf::Date(100.0));
    clock_->advance(1s);
    EXPECT_EQ(pf::Date::now(), pf::Date(101.0));
}

TEST(ClockTest, SystemClockDeliversDueBlocksAndScopedClockRestores) {
    EXPECT_EQ(pf::Clock::current(), pf::Clock::system());
    {
        auto clock = std::make_shared<pf::VirtualClock>();
        pf::ScopedClock use(clock);
        EXPECT_EQ(pf::Clock::current(), clock);
    }
    EXPECT_EQ(pf::Clock::current(), pf::Clock::system());

    // A due time in the past goes out at once on the real clock.
    bool ran = false;
    // A negative delay gives a due time already past, so the real clock hands the block out at
    // once.
    pf::DispatchQueue::main()->after(-1s, [&] { ran = true; });
    EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return ran; }, 30s));
    const double wall = pf::Date::now().timeIntervalSince1970();
    EXPECT_GT(wall, 1.6e9);
}

}  // namespace
