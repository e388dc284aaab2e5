/*
 * Tests thread stopping in this process. Most tests use the Mach-style thread_suspend,
 * thread_get_state and thread_resume calls on the own task. One test calls ownThreadSuspend,
 * ownThreadGetState and ownThreadResume directly. A Spinner helper runs a counting loop whose
 * counter shows whether it runs, and it can start with every signal blocked. Each test suspends,
 * reads and resumes in that order, then checks that the thread moves again or that a refused
 * request fails.
 */
#include "platform/darwin/ThreadStop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using namespace pf::darwin;

// A helper thread that counts until told to stop, optionally with every signal blocked.
class Spinner {
public:
    // The constructor returns only once the helper has published its id, so id() and
    // stackAddress() are valid from then on.
    explicit Spinner(bool blockSignals) {
        thread_ = std::thread([this, blockSignals] {
            // The mask is set before the id is published, so any stop the test sends already finds
            // its signal blocked.
            if (blockSignals) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            volatile int local = 0;
            // This is the address of a local on the helper's own stack. Tests use it as an upper
            // bound for the stopped thread's stack pointer.
            stackAddress_ = reinterpret_cast<std::uint64_t>(&local);
            // id_ is stored after stackAddress_. Both are sequentially consistent atomics, so a
            // nonzero id also means the stack address is set.
            id_ = mach_thread_self();
            while (!stop_.load()) {
                // exchange clears the flag, so the unblock happens once per unblock() call.
                if (unblock_.exchange(false)) {
                    sigset_t all;
                    sigfillset(&all);
                    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
                }
                // The counter advances once per loop turn. An unchanged count over a stretch of
                // time shows the thread is not running.
                count_.fetch_add(1);
            }
        });
        while (id_.load() == 0) std::this_thread::yield();
    }
    // stop_ is only seen by a running loop, so the thread must have been let go before the join
    // can return.
    ~Spinner() {
        stop_ = true;
        thread_.join();
    }
    thread_t id() const { return id_; }
    std::uint64_t stackAddress() const { return stackAddress_; }
    long count() const { return count_.load(); }
    void unblock() { unblock_ = true; }
    // This returns once the counter has moved past the value read at entry, which proves the
    // thread ran at least one more turn.
    void waitForProgress() const {
        long start = count();
        while (count() == start) std::this_thread::yield();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> unblock_{false};
    std::atomic<long> count_{0};
    std::atomic<thread_t> id_{0};
    std::atomic<std::uint64_t> stackAddress_{0};
    std::thread thread_;
};

// Tests a full round on an answering thread: suspend, two identical reads, a refused second
// suspend, resume, and refusals once the thread is no longer stopped.
TEST(ThreadStopTest, StopsAThreadReadsItsRegistersAndLetsItGo) {
    Spinner spinner(false);
    task_t task = mach_task_self();
    ASSERT_EQ(KERN_SUCCESS, thread_suspend(task, spinner.id()));
    x86_thread_state64_t state{};
    ASSERT_EQ(KERN_SUCCESS, thread_get_state(task, spinner.id(), &state));
    // The stack pointer lies in the helper's stack, a little below its local variable.
    EXPECT_LT(state.rsp, spinner.stackAddress());
    // The stack pointer is expected within 64 KiB below the helper's local, which covers the
    // frames of the loop and of the stop.
    EXPECT_GT(state.rsp, spinner.stackAddress() - 65536);
    EXPECT_NE(0u, state.rip);

    // The count is sampled, then the test yields 1000 times. A stopped thread leaves the count
    // unchanged.
    long frozen = spinner.count();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_EQ(frozen, spinner.count());
    x86_thread_state64_t again{};
    // A second read of the same suspension must give the same instruction pointer, since the
    // thread has not moved.
    ASSERT_EQ(KERN_SUCCESS, thread_get_state(task, spinner.id(), &again));
    EXPECT_EQ(state.rip, again.rip);

    EXPECT_EQ(KERN_FAILURE, thread_suspend(task, spinner.id()));  // already stopped
    ASSERT_EQ(KERN_SUCCESS, thread_resume(task, spinner.id()));
    // This blocks until the helper counts again, so the resume has truly let it run before the
    // next checks.
    spinner.waitForProgress();
    EXPECT_EQ(KERN_FAILURE, thread_resume(task, spinner.id()));  // not stopped any more
    EXPECT_NE(KERN_SUCCESS, thread_get_state(task, spinner.id(), &state));
}

// The function handed to a suspension runs on the stopped thread before it answers, with the
// handler's context (the registers it answers with); a thread that never answers never runs
// it.
TEST(ThreadStopTest, ASuspensionRunsItsFunctionOnTheStoppedThread) {
    struct Ran {
        std::atomic<thread_t> thread{0};
        std::atomic<std::uint64_t> pc{0};
    };
    // The same steps run twice: with a thread that answers, and with one that blocks every signal
    // and so never answers.
    for (bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "answering");
        Spinner spinner(blocking);
        Ran ran;
        // The lambda captures nothing, so it converts to the plain function pointer that
        // ownThreadSuspend takes. It records the context's instruction pointer and the thread it
        // runs on.
        auto run = [](void* argument, ucontext_t* context) {
            auto* r = static_cast<Ran*>(argument);
            r->pc.store(static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]));
            r->thread.store(mach_thread_self());
        };
        ASSERT_EQ(KERN_SUCCESS, ownThreadSuspend(spinner.id(), run, &ran));
        x86_thread_state64_t state{};
        // A blocking thread gives no answer, so the read fails once the suspension's deadline has
        // passed.
        EXPECT_EQ(blocking ? KERN_FAILURE : KERN_SUCCESS, ownThreadGetState(spinner.id(), &state));
        // Resuming succeeds in both cases. For the silent thread it only drops the unanswered
        // request.
        ASSERT_EQ(KERN_SUCCESS, ownThreadResume(spinner.id()));
        // A matching id shows that run ran on the stopped thread. A pc equal to the reported rip
        // shows that run saw the same context the registers were taken from. A blocking thread
        // leaves both at zero.
        EXPECT_EQ(blocking ? 0u : spinner.id(), ran.thread.load());
        EXPECT_EQ(blocking ? 0u : state.rip, ran.pc.load());
    }
}

TEST(ThreadStopTest, AThreadBlockingEverySignalIsUnreadableAndUnharmedLater) {
    Spinner spinner(true);
    task_t task = mach_task_self();
    ASSERT_EQ(KERN_SUCCESS, thread_suspend(task, spinner.id()));
    x86_thread_state64_t state{};
    // The first read waits out the deadline and fails. The repeated read must fail again, because
    // the suspension stays unreadable until it is resumed.
    EXPECT_EQ(KERN_FAILURE, thread_get_state(task, spinner.id(), &state));
    EXPECT_EQ(KERN_FAILURE, thread_get_state(task, spinner.id(), &state));  // stays silent
    ASSERT_EQ(KERN_SUCCESS, thread_resume(task, spinner.id()));
    // The late signal finds no request and returns at once.
    spinner.unblock();
    // The first wait may see a turn that began before the flag was read. The second guarantees a
    // whole turn after the unblock, and so after the late signal was handled.
    spinner.waitForProgress();
    spinner.waitForProgress();
    // And the thread can be stopped normally now.
    ASSERT_EQ(KERN_SUCCESS, thread_suspend(task, spinner.id()));
    EXPECT_EQ(KERN_SUCCESS, thread_get_state(task, spinner.id(), &state));
    ASSERT_EQ(KERN_SUCCESS, thread_resume(task, spinner.id()));
}

// A thread waiting in read is stopped and let go three times. Its read must then still receive the
// byte written afterwards, instead of ending early with an error.
TEST(ThreadStopTest, ABlockingSystemCallIsRestartedNotInterrupted) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds signals back from a thread blocked in read()";
#endif
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    std::atomic<thread_t> id{0};
    // -2 marks "read has not returned yet". It is neither a byte count nor the -1 of a failed
    // read.
    std::atomic<long> result{-2};
    std::atomic<int> error{0};
    std::thread reader([&] {
        id = mach_thread_self();
        char c = 0;
        long n = read(fds[0], &c, 1);
        error = n < 0 ? errno : 0;
        result = n;
    });
    while (id.load() == 0) std::this_thread::yield();
    task_t task = mach_task_self();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(KERN_SUCCESS, thread_suspend(task, id));
        x86_thread_state64_t state{};
        // The registers are readable even though the thread sits in a blocking read, because the
        // stop signal reaches it there.
        EXPECT_EQ(KERN_SUCCESS, thread_get_state(task, id, &state));
        ASSERT_EQ(KERN_SUCCESS, thread_resume(task, id));
    }
    // After three stops the read is still pending, so none of them ended it.
    EXPECT_EQ(-2, result.load());  // still waiting for its byte
    ASSERT_EQ(1, write(fds[1], "x", 1));
    reader.join();
    EXPECT_EQ(1, result.load());
    // error stays 0 only if read returned the byte without failing, so EINTR would show up here.
    EXPECT_EQ(0, error.load());
    close(fds[0]);
    close(fds[1]);
}

TEST(ThreadStopTest, RefusesTheCallingThreadAndUnknownThreads) {
    task_t task = mach_task_self();
    EXPECT_NE(KERN_SUCCESS, thread_suspend(task, mach_thread_self()));
    // 0x7ffffff0 is passed as an id the test expects to match no thread. Both a suspend and a
    // resume of it must be refused.
    EXPECT_NE(KERN_SUCCESS, thread_suspend(task, 0x7ffffff0));
    EXPECT_NE(KERN_SUCCESS, thread_resume(task, 0x7ffffff0));
}

}  // namespace
