#include "platform/darwin/Mach.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace pf::darwin;

TEST(MachTest, ListsTheOwnThreadsInTheKernelsOrder) {
    std::atomic<bool> stop{false};
    std::atomic<thread_t> helperId{0};
    std::thread helper([&] {
        helperId = mach_thread_self();
        while (!stop) std::this_thread::yield();
    });
    while (helperId == 0) std::this_thread::yield();
    thread_t threads[64];
    std::uint32_t count = 0;
    ASSERT_EQ(KERN_SUCCESS, task_threads(mach_task_self(), threads, 64, &count));
    std::vector<thread_t> listed(threads, threads + count);
    EXPECT_EQ(static_cast<thread_t>(getpid()), listed.front());  // the main thread first
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), helperId.load()));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), mach_thread_self()));
    x86_thread_state64_t state;
    EXPECT_NE(KERN_SUCCESS, thread_get_state(mach_task_self(), helperId, &state));
    stop = true;
    helper.join();
}

TEST(MachTest, TestTaskThreadsAndRegions) {
    TaskThread threads[2];
    threads[0].port = 7;
    threads[0].state.rip = 0x1234;
    threads[1].port = 8;
    threads[1].stateReadable = false;
    std::uint8_t bytes[32] = {1, 2, 3};
    TaskRegion region{0x4000, bytes, sizeof bytes, true};
    Task task{.regions = &region, .regionCount = 1, .threads = threads, .threadCount = 2,
              .pageSize = 16384};
    thread_t listed[1];
    std::uint32_t count = 0;
    ASSERT_EQ(KERN_SUCCESS, task_threads(&task, listed, 1, &count));
    EXPECT_EQ(1u, count);  // capacity respected
    EXPECT_EQ(7u, listed[0]);
    x86_thread_state64_t state;
    ASSERT_EQ(KERN_SUCCESS, thread_get_state(&task, 7, &state));
    EXPECT_EQ(0x1234u, state.rip);
    EXPECT_EQ(KERN_FAILURE, thread_get_state(&task, 8, &state));
    EXPECT_EQ(KERN_INVALID_ARGUMENT, thread_get_state(&task, 9, &state));
    EXPECT_EQ(16384u, task_page_size(&task));

    const void* local = nullptr;
    std::uint64_t mapped = 0;
    ASSERT_EQ(KERN_SUCCESS, vm_map_read(&task, 0x4010, 64, false, &local, &mapped));
    EXPECT_EQ(bytes + 16, local);
    EXPECT_EQ(16u, mapped);
    EXPECT_NE(KERN_SUCCESS, vm_map_read(&task, 0x4010, 64, true, &local, &mapped));
    std::uint8_t out[4];
    std::uint64_t copied = 0;
    EXPECT_EQ(KERN_INVALID_ADDRESS, vm_read_overwrite(&task, 0x401e, 4, out, &copied));
    EXPECT_EQ(2u, copied);
}

}  // namespace
