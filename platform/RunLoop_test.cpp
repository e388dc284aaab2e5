/*
 * Exercises the run loop from the test's main thread: blocks posted from other threads, runUntil
 * and stop, handles that outlive their loop's thread, timed blocks and their cancellation, and
 * descriptor sources. The tests that use the main loop share it, so each drains what it posts
 * before it ends, with runPending or with a runUntil that returns only once every remaining block
 * has run.
 */
#include "platform/RunLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Used as the timeout of runUntil calls that are expected to end through their predicate; reaching
// it means the test failed.
constexpr auto kSafety = 30s;  // safety net only

TEST(RunLoopTest, RunsBlocksPostedFromOtherThreadsOnItsOwnThread) {
    // The test body runs on the process's main thread, so the main loop is also the current one.
    pf::RunLoop& loop = pf::RunLoop::main();
    EXPECT_TRUE(loop.isCurrent());
    EXPECT_EQ(&pf::RunLoop::current(), &loop);
    std::vector<int> order;  // loop thread only
    std::atomic<bool> offThread{false};
    std::thread poster([&] {
        EXPECT_FALSE(loop.isCurrent());
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                if (!pf::RunLoop::isMainThread()) offThread = true;
                order.push_back(i);
            });
    });
    // Joining first means all 100 blocks are queued before the poll, so one runPending runs
    // exactly 100 and a second finds none.
    poster.join();
    EXPECT_EQ(loop.runPending(), 100u);
    EXPECT_FALSE(offThread);
    ASSERT_EQ(order.size(), 100u);
    // A sorted order shows the blocks of one posting thread run in the order they were posted.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(loop.runPending(), 0u);
}

TEST(RunLoopTest, RunUntilStopsAsSoonAsThePredicateHolds) {
    pf::RunLoop& loop = pf::RunLoop::main();
    int ran = 0;
    for (int i = 0; i < 5; ++i) loop.post([&] { ++ran; });
    // The predicate is checked after each handler, so the call returns once the second block has
    // run and leaves three queued.
    EXPECT_TRUE(loop.runUntil([&] { return ran == 2; }, kSafety));
    EXPECT_EQ(ran, 2);
    // A predicate that already holds runs nothing; one that never holds gives false.
    EXPECT_TRUE(loop.runUntil([] { return true; }, kSafety));
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0s));
    // Whatever the zero-timeout call left queued runs here, leaving the main loop empty for later
    // tests.
    loop.runPending();
    EXPECT_EQ(ran, 5);
}

TEST(RunLoopTest, StopEndsRunAfterTheCurrentBlock) {
    std::atomic<bool> afterStop{false};
    std::thread thread([&] {
        pf::RunLoop& loop = pf::RunLoop::current();
        EXPECT_FALSE(pf::RunLoop::isMainThread());
        EXPECT_NE(&loop, &pf::RunLoop::main());
        // The stop comes from inside run(): io.stop() ends io.run(), and run() returns when it
        // sees stopRequested.
        loop.post([&] { loop.stop(); });
        loop.run();
        afterStop = true;
        // A stopped loop runs again.
        bool again = false;
        loop.post([&] { again = true; });
        // run() cleared stopRequested as it returned, and runUntil restarts the stopped
        // io_context, so the new block runs.
        EXPECT_TRUE(loop.runUntil([&] { return again; }, kSafety));
    });
    thread.join();
    EXPECT_TRUE(afterStop);
}

TEST(RunLoopTest, HandleOutlivesTheLoopsThread) {
    pf::RunLoop::Handle handle;
    // The thread's loop is destroyed when the thread exits, but the handle keeps its core.
    std::thread([&] { handle = pf::RunLoop::current().handle(); }).join();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle.isCurrent());
    auto kept = std::make_shared<int>(7);
    handle.post([kept] {});  // never runs; must not crash, and the block is released with the
    handle = {};             // last handle
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_TRUE(pf::RunLoop::main().handle().isCurrent());
}

TEST(RunLoopTest, TimedBlocksRunInDueOrderTiesInPostingOrder) {
    pf::RunLoop& loop = pf::RunLoop::main();
    const auto now = std::chrono::steady_clock::now();
    std::vector<int> order;  // loop thread only
    auto kept = std::make_shared<int>(0);
    std::vector<std::shared_ptr<pf::RunLoop::TimedBlock>> timed;
    std::thread poster([&] {
        const auto handle = loop.handle();
        // The 30ms block arms the timer, and the 10ms block and the past one each re-arm it for an
        // earlier time; the second 10ms block and the 5ms block are not first when posted, so they
        // leave the wait as it is.
        timed.push_back(handle.postAt(now + 30ms, [&] { order.push_back(3); }));
        timed.push_back(handle.postAt(now + 10ms, [&] { order.push_back(1); }));
        timed.push_back(handle.postAt(now + 10ms, [&] { order.push_back(2); }));
        timed.push_back(handle.postAt(now - 1s, [&] { order.push_back(0); }));
        timed.push_back(handle.postAt(now + 5ms, [&, kept] { order.push_back(-1); }));
    });
    poster.join();
    // Nothing has run on the main loop yet, and timed blocks are fired only from inside the loop,
    // so even a due block is still pending.
    EXPECT_TRUE(timed.back()->isPending());
    timed.back()->cancel();
    EXPECT_FALSE(timed.back()->isPending());
    EXPECT_EQ(kept.use_count(), 1);  // a cancelled block is let go at once
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 4; }, kSafety));
    // The two 10ms blocks keep their posting order through the sequence number in their key.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (const auto& block : timed) EXPECT_FALSE(block->isPending());
}

TEST(RunLoopTest, TimedBlocksOfAnEndedLoopAreDropped) {
    pf::RunLoop::Handle handle;
    std::shared_ptr<pf::RunLoop::TimedBlock> waiting;
    auto kept = std::make_shared<int>(0);
    std::thread([&] {
        handle = pf::RunLoop::current().handle();
        // A block holding the loop's own handle must not keep the loop alive for ever.
        waiting = handle.postAt(std::chrono::steady_clock::now() + 1h, [kept, handle] {});
    }).join();
    // Ending the thread destroyed its loop, which closed its timers and dropped the hour-long
    // block along with its copies of kept and the handle.
    EXPECT_FALSE(waiting->isPending());
    EXPECT_EQ(kept.use_count(), 1);
    // A loop whose timers are closed drops the block inside postAt, so it is never pending.
    auto late = handle.postAt(std::chrono::steady_clock::now(), [kept] {});
    EXPECT_FALSE(late->isPending());
    EXPECT_EQ(kept.use_count(), 1);
}

TEST(RunLoopTest, FdSourceCallsBackWhileReadableUntilDestroyed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pf::RunLoop& loop = pf::RunLoop::main();
    std::string got;
    // Each call reads one byte, so "ab" needs two calls; the source re-arms its wait after each
    // one.
    auto source = std::make_unique<pf::RunLoop::FdSource>(
        loop, fds[0], pf::RunLoop::FdSource::Event::Readable, [&] {
            char c;
            if (::read(fds[0], &c, 1) == 1) got += c;
        });
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ab", 2), 2); });
    writer.join();
    EXPECT_TRUE(loop.runUntil([&] { return got.size() == 2; }, 30s));
    EXPECT_EQ(got, "ab");

    // Destroying the source cancels its wait and releases the descriptor without closing it, so
    // fds[0] stays open for the checks below.
    source.reset();
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    // Running the loop after the write shows that no wait left behind reaches the block.
    loop.runPending();
    EXPECT_EQ(got, "ab");
    // The descriptor goes back as blocking as it came: a terminal's stdin is shared with the
    // shell, which a left-over O_NONBLOCK would hand EAGAIN.
    EXPECT_EQ(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
