/*
 * Tests the task inspection calls against both the live own process and a hand-built Task: listing
 * threads, reading thread state, page size, and reading or mapping memory. The last test compares
 * every read and mapping answer inside a read memo with the same calls made without one, covering
 * nesting, a mapped stack, and that nothing is kept once the memo ends.
 */
#include "platform/darwin/Mach.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace pf::darwin;

// The helper publishes its thread name and then spins until released, so it is certainly alive
// while the threads are listed.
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
    // The main thread's name equals the process id, and the list must start with it.
    EXPECT_EQ(static_cast<thread_t>(getpid()), listed.front());  // the main thread first
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), helperId.load()));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), mach_thread_self()));
    x86_thread_state64_t state;
    // The state of the still-running helper thread is expected not to be readable.
    EXPECT_NE(KERN_SUCCESS, thread_get_state(mach_task_self(), helperId, &state));
    stop = true;
    helper.join();
}

// A fake task: one 32-byte region at 0x4000, one thread with readable state and one without, and a
// 16 KiB page size.
TEST(MachTest, TestTaskThreadsAndRegions) {
    TaskThread threads[2];
    threads[0].port = 7;
    threads[0].state.rip = 0x1234;
    threads[1].port = 8;
    threads[1].stateReadable = false;
    std::uint8_t bytes[32] = {1, 2, 3};
    TaskRegion region{0x4000, bytes, sizeof bytes, true};
    Task task{.regions = &region,
              .regionCount = 1,
              .threads = threads,
              .threadCount = 2,
              .pageSize = 16384};
    thread_t listed[1];
    std::uint32_t count = 0;
    ASSERT_EQ(KERN_SUCCESS, task_threads(&task, listed, 1, &count));
    EXPECT_EQ(1u, count);  // capacity respected
    EXPECT_EQ(7u, listed[0]);
    x86_thread_state64_t state;
    ASSERT_EQ(KERN_SUCCESS, thread_get_state(&task, 7, &state));
    EXPECT_EQ(0x1234u, state.rip);
    // Port 8 is a known thread with stateReadable false, so this fails differently from the
    // unknown port 9 below.
    EXPECT_EQ(KERN_FAILURE, thread_get_state(&task, 8, &state));
    EXPECT_EQ(KERN_INVALID_ARGUMENT, thread_get_state(&task, 9, &state));
    EXPECT_EQ(16384u, task_page_size(&task));

    const void* local = nullptr;
    std::uint64_t mapped = 0;
    // 0x4010 is 16 bytes into the 32-byte region. Partial mapping is allowed here, so it maps the
    // remaining 16 bytes in place instead of the 64 asked for.
    ASSERT_EQ(KERN_SUCCESS, vm_map_read(&task, 0x4010, 64, false, &local, &mapped));
    EXPECT_EQ(bytes + 16, local);
    EXPECT_EQ(16u, mapped);
    // Requiring the full 64 bytes cannot be met by a 32-byte region.
    EXPECT_NE(KERN_SUCCESS, vm_map_read(&task, 0x4010, 64, true, &local, &mapped));
    std::uint8_t out[4];
    std::uint64_t copied = 0;
    // Only 0x4020 - 0x401e = 2 bytes remain in the region, so 2 are copied before the read fails.
    EXPECT_EQ(KERN_INVALID_ADDRESS, vm_read_overwrite(&task, 0x401e, 4, out, &copied));
    EXPECT_EQ(2u, copied);
}

// Reads and mappings of the own memory answer the same inside a report's memo as without one:
// pages readable, unreadable (PROT_NONE) and unmapped, ranges crossing into them, a stack.
TEST(MachTest, ReadMemoAnswersAsTheKernelDoes) {
    const std::uint64_t page = task_page_size(mach_task_self());
    // Four pages: the first two are filled with i * 7, the third becomes PROT_NONE, and the fourth
    // is unmapped, which gives readable, unreadable and absent ranges side by side.
    auto* base = static_cast<std::uint8_t*>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(base));
    for (std::uint64_t i = 0; i < 2 * page; ++i) base[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(0, mprotect(base + 2 * page, page, PROT_NONE));
    ASSERT_EQ(0, munmap(base + 3 * page, page));
    const auto at = reinterpret_cast<std::uint64_t>(base);
    struct Case {
        std::uint64_t offset, size;
        kern_return_t read;
        std::uint64_t copied;
    };
    // The expected code and byte count of each read made without a memo. The memoised run must
    // then give the same answers.
    const Case cases[] = {
        {8, 16, KERN_SUCCESS, 16},
        {page - 4, 8, KERN_SUCCESS, 8},                  // across two readable pages
        {2 * page - 8, 16, KERN_PROTECTION_FAILURE, 8},  // into the unreadable page
        {2 * page + 8, 4, KERN_PROTECTION_FAILURE, 0},
        {3 * page + 8, 4, KERN_INVALID_ADDRESS, 0},
        {8, 16, KERN_SUCCESS, 16},  // again, now from the memo
    };
    struct Mapping {
        kern_return_t full, partial;
        std::uint64_t mapped;
    };
    auto run = [&](std::vector<std::pair<kern_return_t, std::uint64_t>>* reads,
                   std::vector<Mapping>* maps) {
        for (const Case& c : cases) {
            std::uint8_t out[16] = {};
            // 99 is never a valid answer here, so a call that failed to set copied would show up
            // in the comparison.
            std::uint64_t copied = 99;
            kern_return_t kr =
                vm_read_overwrite(mach_task_self(), at + c.offset, c.size, out, &copied);
            reads->push_back({kr, copied});
            EXPECT_EQ(0, std::memcmp(out, base + c.offset, copied)) << c.offset;
            const void* local = nullptr;
            std::uint64_t mapped = 0;
            Mapping m{};
            // Each offset is also mapped for two pages, once requiring the full range and once
            // allowing a partial one. Only the mapped length of the partial call is kept.
            m.full = vm_map_read(mach_task_self(), at + c.offset, 2 * page, true, &local, &mapped);
            m.partial =
                vm_map_read(mach_task_self(), at + c.offset, 2 * page, false, &local, &mapped);
            m.mapped = mapped;
            maps->push_back(m);
        }
    };
    std::vector<std::pair<kern_return_t, std::uint64_t>> bare, memoised;
    std::vector<Mapping> bareMaps, memoMaps;
    run(&bare, &bareMaps);
    ReadMemo outer, memo;
    read_memo_begin(&outer);
    read_memo_begin(&memo);  // nested: the inner one answers
    run(&memoised, &memoMaps);
    read_memo_end(&memo);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].read, bare[i].first) << i;
        EXPECT_EQ(cases[i].copied, bare[i].second) << i;
        EXPECT_EQ(bare[i], memoised[i]) << i;
        EXPECT_EQ(bareMaps[i].full, memoMaps[i].full) << i;
        EXPECT_EQ(bareMaps[i].partial, memoMaps[i].partial) << i;
        EXPECT_EQ(bareMaps[i].mapped, memoMaps[i].mapped) << i;
    }
    // Every lookup went to the innermost memo, so the outer one recorded nothing.
    EXPECT_EQ(0u, outer.count);  // the inner memo took every probe
    EXPECT_GT(memo.count, 0u);

    // A stack mapped for a walk reads as it is.
    volatile std::uint64_t onStack[4] = {1, 2, 3, 4};
    // The stack is registered with the still-open outer memo, and the read that follows must
    // return its live contents.
    read_memo_map_stack(reinterpret_cast<std::uint64_t>(&onStack[0]));
    std::uint64_t copy[4];
    EXPECT_EQ(KERN_SUCCESS,
              vm_read_overwrite(mach_task_self(), reinterpret_cast<std::uint64_t>(&onStack[0]),
                                sizeof copy, copy, nullptr));
    EXPECT_EQ(3u, copy[2]);
    // Ending the outer memo closes the report, and with it anything it remembered.
    read_memo_end(&outer);

    // Nothing is remembered past the report: a page made unreadable afterwards reads as such.
    ASSERT_EQ(0, mprotect(base, page, PROT_NONE));
    std::uint8_t out[4];
    // This read ran without protection failure at offset 8 earlier. It must now fail, showing that
    // no stale answer survives the memo.
    EXPECT_EQ(KERN_PROTECTION_FAILURE,
              vm_read_overwrite(mach_task_self(), at + 8, 4, out, nullptr));
    // Only three pages remain mapped, because the fourth was unmapped above.
    munmap(base, 3 * page);
}

}  // namespace
