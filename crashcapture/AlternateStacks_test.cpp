#include "crashcapture/AlternateStacks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// GCC announces AddressSanitizer (and with it LeakSanitizer) by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ALTERNATE_STACKS_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALTERNATE_STACKS_TEST_LSAN 1
#endif
#endif

#if defined(ALTERNATE_STACKS_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// This library's pthread_create stands in front of a sanitizer's. A thread it starts must still
// pass through the sanitizer's: LeakSanitizer scans the stacks of the threads it saw start only,
// so what such a thread alone holds (here std::thread's record of the lambda) would be reported
// as leaked.
TEST(AlternateStacksTest, AThreadStartedAfterEnablingStaysVisibleToLeakSanitizer) {
#if !defined(ALTERNATE_STACKS_TEST_LSAN)
    GTEST_SKIP() << "no LeakSanitizer in this build";
#else
    cecrash::alternate_stacks_enable();
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;  // guarded by mutex
    bool finish = false;   // guarded by mutex
    std::thread thread([&] {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return finish; });
    });
    int leaks = 0;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running; });
        leaks = __lsan_do_recoverable_leak_check();
        finish = true;
    }
    changed.notify_all();
    thread.join();
    EXPECT_EQ(0, leaks);
#endif
}

}  // namespace
