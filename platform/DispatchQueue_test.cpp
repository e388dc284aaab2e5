/*
 * Tests the main, global and serial queues and pf::Semaphore. It covers order and exclusivity,
 * dropped serial queues, current-queue tracking and specific data through nested syncs, sync onto
 * main from a pool thread, and pool growth for blocks that wait on each other. It also checks that
 * a sync onto a queue the thread already holds aborts. Overlap records peak concurrency to prove
 * one-at-a-time execution. The test thread is the main thread and drives the main run loop itself.
 */
#include "platform/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;
// Only a safety net against hangs; no test relies on it passing.
constexpr auto kSafety = 30s;

// Counts blocks running at once and remembers the peak.
struct Overlap {
    // Blocks currently between enter and leave.
    std::atomic<int> inFlight{0};
    // Highest inFlight ever recorded.
    std::atomic<int> peak{0};
    void enter() {
        int now = ++inFlight;
        int seen = peak.load();
        // Raises peak only while now is larger; a failed exchange reloads seen, so if another
        // thread already stored 4 while this one holds 3, the loop stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inFlight; }
};

TEST(DispatchQueueTest, MainQueueRunsBlocksFromManyThreadsOneAtATimeInOrderPerPoster) {
    constexpr int kPosters = 6;
    constexpr int kBlocks = 300;
    // Each poster's vector is written only by blocks on the main thread, so it needs no lock.
    std::vector<std::vector<int>> seen(kPosters);  // main thread only
    Overlap overlap;
    std::atomic<int> ran{0};
    std::atomic<bool> offMain{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kBlocks; ++i) {
                pf::DispatchQueue::main()->async([&, p, i] {
                    overlap.enter();
                    if (!pf::RunLoop::isMainThread() || !pf::DispatchQueue::main()->isCurrent())
                        offMain = true;
                    seen[p].push_back(i);
                    overlap.leave();
                    ++ran;
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    // The test thread pumps the main loop until all 6 × 300 = 1800 blocks have run.
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return ran == kPosters * kBlocks; }, kSafety));
    EXPECT_FALSE(offMain);
    EXPECT_EQ(overlap.peak, 1);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kBlocks));
        // Blocks from different posters may interleave, so order is checked per poster only.
        EXPECT_TRUE(std::is_sorted(seen[p].begin(), seen[p].end())) << "poster " << p;
    }
}

TEST(DispatchQueueTest, SerialQueueRunsOneAtATimeInSubmissionOrderAcrossAsyncAndSync) {
    auto queue = pf::DispatchQueue::createSerial("test.serial");
    Overlap overlap;
    std::vector<int> order;  // touched only on the queue
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    // The lock covers both the record and the async call, so submitted matches the order in which
    // the queue received the async blocks.
    std::mutex submitMutex;  // makes the submission order observable
    std::vector<int> submitted;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int tag = t * kPerThread + i;
                auto block = [&, tag] {
                    overlap.enter();
                    order.push_back(tag);
                    overlap.leave();
                };
                // Every tenth block (i = 0, 10, …) goes through sync, 20 per thread, and those are
                // left out of submitted.
                if (i % 10 == 0) {
                    queue->sync(block);  // sync blocks enter the line like async ones
                } else {
                    std::lock_guard lock(submitMutex);
                    submitted.push_back(tag);
                    queue->async(block);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<int> finalOrder;
    // This sync waits in line behind every queued async, so all 800 blocks have run and order is
    // read on the queue without a race.
    queue->sync([&] { finalOrder = order; });
    EXPECT_EQ(overlap.peak, 1);
    ASSERT_EQ(finalOrder.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> asyncOrder;
    for (int tag : finalOrder)
        if (tag % kPerThread % 10 != 0) asyncOrder.push_back(tag);
    EXPECT_EQ(asyncOrder, submitted);
}

TEST(DispatchQueueTest, DroppedSerialQueueStillRunsWhatWasQueued) {
    pf::Semaphore gate(0);
    pf::Semaphore finished(0);
    std::vector<int> order;
    std::weak_ptr<pf::DispatchQueue> weak;
    {
        auto queue = pf::DispatchQueue::createSerial("test.dropped");
        weak = queue;
        // The gate holds the drain, so the other six blocks are still queued when the last outside
        // reference goes at the end of the scope.
        queue->async([&] { gate.wait(); });
        for (int i = 0; i < 5; ++i) queue->async([&, i] { order.push_back(i); });
        queue->async([&] { finished.signal(); });
    }
    gate.signal();
    ASSERT_TRUE(finished.waitFor(kSafety));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The drain lets go of the queue right after its last block.
    while (!weak.expired()) std::this_thread::yield();
}

TEST(DispatchQueueTest, CurrentQueueAndSpecificDataFollowNestedSyncs) {
    // The key is the address, so a static gives a stable, unique one.
    static const int kKey = 0;
    auto outer = pf::DispatchQueue::createSerial("test.outer");
    auto inner = pf::DispatchQueue::createSerial("test.inner");
    auto outerValue = std::make_shared<int>(1);
    auto innerValue = std::make_shared<int>(2);
    outer->setSpecific(&kKey, outerValue);
    inner->setSpecific(&kKey, innerValue);

    pf::Semaphore done(0);
    std::vector<std::string> log;
    // A fresh thread runs no queue's block, so current() starts null.
    std::thread([&] {
        EXPECT_EQ(pf::DispatchQueue::current(), nullptr);
        EXPECT_EQ(pf::DispatchQueue::getCurrentSpecific(&kKey), nullptr);
        outer->sync([&] {
            EXPECT_EQ(pf::DispatchQueue::current(), outer);
            EXPECT_EQ(pf::DispatchQueue::getCurrentSpecific(&kKey), outerValue);
            inner->sync([&] {
                EXPECT_EQ(pf::DispatchQueue::current(), inner);
                EXPECT_EQ(pf::DispatchQueue::getCurrentSpecific(&kKey), innerValue);
                EXPECT_TRUE(inner->isCurrent());
                EXPECT_TRUE(outer->isCurrent());  // still held through the nested sync
                // A global sync runs inline and stacks the global queue on top, while outer stays
                // held underneath.
                pf::DispatchQueue::global()->sync([&] {
                    EXPECT_EQ(pf::DispatchQueue::current(), pf::DispatchQueue::global());
                    EXPECT_TRUE(outer->isCurrent());
                });
                log.push_back("inner");
            });
            EXPECT_EQ(pf::DispatchQueue::getCurrentSpecific(&kKey), outerValue);
            // Returning from inner's sync pops it from this thread's running queues.
            EXPECT_FALSE(inner->isCurrent());
            log.push_back("outer");
        });
        EXPECT_FALSE(outer->isCurrent());
        done.signal();
    }).join();
    ASSERT_TRUE(done.waitFor(kSafety));
    EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));

    // Setting null removes the entry, and inner's value under the same key is untouched.
    outer->setSpecific(&kKey, nullptr);
    EXPECT_EQ(outer->getSpecific(&kKey), nullptr);
    EXPECT_EQ(inner->getSpecific(&kKey), innerValue);
}

TEST(DispatchQueueTest, AsyncBlocksSeeTheirQueueAsCurrent) {
    auto serial = pf::DispatchQueue::createSerial("test.current");
    pf::Semaphore done(0);
    std::shared_ptr<pf::DispatchQueue> onSerial, onGlobal;
    serial->async([&] {
        onSerial = pf::DispatchQueue::current();
        done.signal();
    });
    pf::DispatchQueue::global(pf::QueuePriority::Low)->async([&] {
        onGlobal = pf::DispatchQueue::current();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(kSafety));
    // Two waits, one for each block's signal.
    ASSERT_TRUE(done.waitFor(kSafety));
    EXPECT_EQ(onSerial, serial);
    EXPECT_EQ(onGlobal, pf::DispatchQueue::global(pf::QueuePriority::Low));
    EXPECT_EQ(pf::DispatchQueue::global()->label(), "com.apple.root.default-priority");
    EXPECT_EQ(pf::DispatchQueue::main()->label(), "com.apple.main-thread");
    // The main thread counts as on the main queue.
    EXPECT_EQ(pf::DispatchQueue::current(), pf::DispatchQueue::main());
}

TEST(DispatchQueueTest, SyncOntoMainFromBackgroundRunsOnTheMainLoop) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    pf::DispatchQueue::global()->async([&] {
        // The pool thread blocks until the main loop runs this block, which happens only because
        // the test thread pumps it below.
        pf::DispatchQueue::main()->sync([&] { ranOnMain = pf::RunLoop::isMainThread(); });
        returned = true;
    });
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return returned.load(); }, kSafety));
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueueTest, GlobalQueueRunsBlocksThatWaitForEachOther) {
    // More mutually waiting blocks than cores: the pool must not starve them.
    constexpr int kBlocks = 24;
    std::mutex mutex;
    std::condition_variable allThere;
    int arrived = 0;
    pf::Semaphore done(0);
    // All 24 blocks must be running at once before any can finish, so the pool has to grow past
    // one thread per core when there are fewer than 24 cores.
    for (int i = 0; i < kBlocks; ++i) {
        pf::DispatchQueue::global()->async([&] {
            {
                std::unique_lock lock(mutex);
                ++arrived;
                allThere.notify_all();
                // notify_all comes before waiting, so the last arrival wakes everyone else.
                allThere.wait(lock, [&] { return arrived == kBlocks; });
            }
            done.signal();
        });
    }
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(done.waitFor(kSafety));
}

TEST(DispatchQueueDeathTest, SyncOntoAHeldQueueAbortsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three cases: a direct self sync, a cycle through a second queue, and a sync onto main from
    // the main thread; each regex matches the queue's label in the abort message.
    EXPECT_DEATH(
        {
            auto queue = pf::DispatchQueue::createSerial("test.self");
            queue->sync([&] { queue->sync([] {}); });
        },
        "test\\.self");
    EXPECT_DEATH(
        {
            auto a = pf::DispatchQueue::createSerial("test.a");
            auto b = pf::DispatchQueue::createSerial("test.b");
            a->sync([&] { b->sync([&] { a->sync([] {}); }); });
        },
        "\"test\\.a\".*deadlock");
    EXPECT_DEATH(pf::DispatchQueue::main()->sync([] {}), "com\\.apple\\.main-thread");
}

TEST(SemaphoreTest, BoundsBlocksInFlightToItsCount) {
    constexpr int kLimit = 3;
    constexpr int kBlocks = 60;
    pf::Semaphore slots(kLimit);
    Overlap overlap;
    pf::Semaphore done(0);
    for (int i = 0; i < kBlocks; ++i) {
        // A slot is taken before each submission and given back by the block, so at most 3 blocks
        // are between submission and signal.
        slots.wait();
        pf::DispatchQueue::global()->async([&] {
            overlap.enter();
            overlap.leave();
            slots.signal();
            done.signal();
        });
    }
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(done.waitFor(kSafety));
    EXPECT_LE(overlap.peak, kLimit);
    EXPECT_GE(overlap.peak, 1);
}

TEST(SemaphoreTest, CountsUnits) {
    pf::Semaphore semaphore(2);
    // A count of 2 lets two zero-timeout waits succeed, and the third fails.
    EXPECT_TRUE(semaphore.waitFor(0s));
    EXPECT_TRUE(semaphore.waitFor(0s));
    EXPECT_FALSE(semaphore.waitFor(0s));
    semaphore.signal();
    EXPECT_TRUE(semaphore.waitFor(0s));
    EXPECT_FALSE(semaphore.waitFor(0s));
    // A waiter blocked on an empty semaphore wakes on signal.
    std::thread waiter([&] { semaphore.wait(); });
    semaphore.signal();
    waiter.join();
    EXPECT_FALSE(semaphore.waitFor(0s));
}

}  // namespace
