/*
 * Tests DispatchGroup with real queues: notify waits for every member, enter and leave keep a
 * count that wait observes, a waiter may destroy the group at once, and an unbalanced leave
 * aborts. The test thread is the main thread and pumps pf::RunLoop::main() itself, so blocks sent
 * to the main queue run only inside runPending or runUntil.
 */
#include "platform/DispatchGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kSafety = 30s;  // safety net only

TEST(DispatchGroupTest, NotifyRunsOnItsQueueAfterEveryMemberFinished) {
    pf::DispatchGroup group;
    pf::Semaphore release(0);
    std::atomic<int> finished{0};
    constexpr int kMembers = 8;
    for (int i = 0; i < kMembers; ++i) {
        group.async(pf::DispatchQueue::global(), [&] {
            release.wait();
            ++finished;
        });
    }
    int seenByNotify = -1;
    bool notified = false;
    group.notify(pf::DispatchQueue::main(), [&] {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        seenByNotify = finished;
        notified = true;
    });
    // The members are all parked on the semaphore, so pumping the main loop now shows that notify
    // was not submitted early.
    pf::RunLoop::main().runPending();
    EXPECT_FALSE(notified);
    // A zero timeout only checks the count, and eight members are still in flight.
    EXPECT_FALSE(group.waitFor(0s));
    for (int i = 0; i < kMembers; ++i) release.signal();
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return notified; }, kSafety));
    // Each member increments finished before its leave, and notify is submitted only after the
    // eighth leave, so it sees all 8.
    EXPECT_EQ(seenByNotify, kMembers);
    EXPECT_TRUE(group.waitFor(0s));
}

TEST(DispatchGroupTest, EnterAndLeaveCountWorkAndWaitReturnsWhenEmpty) {
    pf::DispatchGroup group;
    // An empty group notifies at once and never blocks.
    bool early = false;
    group.notify(pf::DispatchQueue::main(), [&] { early = true; });
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return early; }, kSafety));
    group.wait();

    group.enter();
    group.enter();
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        group.wait();
        waited = true;
    });
    group.leave();
    // One of the two enters is still open, so the waiter thread is still blocked.
    EXPECT_FALSE(group.waitFor(0s));
    group.leave();
    waiter.join();
    EXPECT_TRUE(waited);
}

TEST(DispatchGroupTest, WaiterMayDestroyTheGroupOnceItEmpties) {
    // Repeated to give the race between leave and destruction a chance to show.
    for (int round = 0; round < 50; ++round) {
        auto group = std::make_unique<pf::DispatchGroup>();
        group->async(pf::DispatchQueue::global(), [] {});
        group->wait();
        group.reset();  // the member's leave() may still be on its way out
    }
}

TEST(DispatchGroupDeathTest, UnbalancedLeaveAborts) {
    // The threadsafe style re-runs the test binary for the death check, which matters once pool
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(pf::DispatchGroup().leave(), "without a matching enter");
}

}  // namespace
