/*
 * Tests the operation queue with real threads: the concurrency limit, dependencies (including
 * cancelled ones and ones on another queue), cancellation, and destruction. The Gate type holds
 * blocks at a known point so that a test can count how many run at once before letting them go.
 * Tests that block use Gate's 10-second wait, so a hang fails the assertion instead of stalling
 * the suite.
 */
#include "platform/OperationQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;

// Holds operations inside their blocks until released.
struct Gate {
    // Guards open and inside; changed wakes both the blocks waiting in pass and the test waiting
    // in waitInside.
    std::mutex mutex;
    std::condition_variable changed;
    // Latches: once release sets it, no later pass blocks.
    bool open = false;
    // Counts blocks that have reached pass, including ones already let through.
    int inside = 0;

    // Counts itself and notifies before waiting, so waitInside can see the arrival while this
    // block is still held.
    void pass() {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    // Returns false after 10 s instead of waiting forever, so a queue that starts too few
    // operations fails the assertion.
    bool waitInside(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inside >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// With a limit of 3 and ten held blocks, exactly three get inside while operationCount still
// reports all ten, because queued and running operations both count until they finish.
TEST(OperationQueueTest, RunsAtMostTheLimitAtOnce) {
    pf::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    Gate gate;
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        queue.addOperationWithBlock([&] {
            gate.pass();
            ++ran;
        });
    ASSERT_TRUE(gate.waitInside(3));
    EXPECT_EQ(queue.operationCount(), 10u);
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.inside, 3);  // the others wait for a slot
    }
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_EQ(queue.peakConcurrentOperationCount(), 3u);
    // Three operations at once need at most three threads.
    EXPECT_LE(queue.threadCount(), 3u);
}

// Twenty operations feed one final operation; number 5 is cancelled before it is queued, yet last
// still runs because a cancelled operation finishes.
TEST(OperationQueueTest, DependentsRunAfterEveryDependencyEvenCancelledOnes) {
    pf::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(8);
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    auto last = pf::Operation::create([&] { record(99); });
    std::vector<std::shared_ptr<pf::Operation>> operations;
    for (int i = 0; i < 20; ++i) {
        auto operation = pf::Operation::create([&, i] { record(i); });
        last->addDependency(operation);
        operations.push_back(operation);
    }
    operations[5]->cancel();
    EXPECT_FALSE(last->isReady());
    queue.addOperation(last);  // added first, runs last
    // Passing true makes this call block until the twenty operations finish; last may still be
    // finishing, hence the separate wait below.
    queue.addOperations(operations, true);
    last->waitUntilFinished();
    EXPECT_TRUE(last->isFinished());
    EXPECT_TRUE(operations[5]->isFinished());
    ASSERT_EQ(order.size(), 20u);  // 19 probes and the last one; number 5 never ran
    EXPECT_EQ(order.back(), 99);
    EXPECT_EQ(std::count(order.begin(), order.end(), 5), 0);
}

// The dependent on the second queue can only become ready when an operation on the first queue
// finishes, so the second queue must notice a finish it did not run.
TEST(OperationQueueTest, DependencyOnAnotherQueueWakesThisOne) {
    pf::OperationQueue first;
    pf::OperationQueue second;
    Gate gate;
    auto blocker = pf::Operation::create([&] { gate.pass(); });
    std::atomic<bool> ran{false};
    auto dependent = pf::Operation::create([&] { ran = true; });
    dependent->addDependency(blocker);
    first.addOperation(blocker);
    second.addOperation(dependent);
    ASSERT_TRUE(gate.waitInside(1));
    EXPECT_FALSE(ran);
    gate.release();
    dependent->waitUntilFinished();
    EXPECT_TRUE(ran);
}

// A limit of 1 keeps the five later operations waiting behind the held one, so cancelAllOperations
// catches them before they start.
TEST(OperationQueueTest, CancelAllStopsWaitingOperationsAndFlagsRunningOnes) {
    pf::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> laterRan{0};
    auto running = pf::Operation::create([&] {
        gate.pass();
        sawCancel = true;
    });
    queue.addOperation(running);
    for (int i = 0; i < 5; ++i) queue.addOperationWithBlock([&] { ++laterRan; });
    ASSERT_TRUE(gate.waitInside(1));
    queue.cancelAllOperations();
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(running->isExecuting());
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);  // a running block goes on
    EXPECT_EQ(laterRan, 0);
}

TEST(OperationQueueTest, DestructionWaitsForTheWorkEvenFromItsOwnOperation) {
    std::atomic<int> ran{0};
    {
        pf::OperationQueue queue;
        for (int i = 0; i < 50; ++i) queue.addOperationWithBlock([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);

    // The last owner lets go from inside an operation: the threads end on their own.
    auto queue = std::make_shared<pf::OperationQueue>();
    pf::Semaphore done(0);
    // Holds the pointer in a second shared_ptr so the block can drop one owner from inside the
    // queue; done is signalled only after that reset returns.
    auto holder = std::make_shared<std::shared_ptr<pf::OperationQueue>>(queue);
    queue->addOperationWithBlock([holder, &done] {
        holder->reset();
        done.signal();
    });
    queue.reset();
    EXPECT_TRUE(done.waitFor(10s));
}

}  // namespace
