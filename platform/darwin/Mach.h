#pragma once

// Tasks, threads and memory reads in the shape the crash capture engine calls them on the
// phone's kernel. A task is the own process (slide 0, the run-time page size) or, in tests, byte
// regions at chosen addresses with holes and unreadable regions, and threads with fixed
// registers. Crash-time safe: nothing here allocates, locks or throws.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pf::darwin {

using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
inline constexpr kern_return_t KERN_PROTECTION_FAILURE = 2;
inline constexpr kern_return_t KERN_NO_SPACE = 3;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;

// A thread: the kernel thread id in the own process, a test thread's number in a test task.
using thread_t = std::uint32_t;

// The 64-bit x86 register block in the kernel's order (flavor 4, 42 32-bit words).
struct x86_thread_state64_t {
    std::uint64_t rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip, rflags, cs, fs, gs;
};
inline constexpr int x86_THREAD_STATE64 = 4;
inline constexpr unsigned x86_THREAD_STATE64_COUNT = sizeof(x86_thread_state64_t) / 4;

// One range of a test task's memory. Bytes of an unreadable region are never read.
struct TaskRegion {
    std::uint64_t address = 0;
    const void* bytes = nullptr;
    std::uint64_t length = 0;
    bool readable = true;
};

// One thread of a test task; its state can be read only when stateReadable.
struct TaskThread {
    thread_t port = 0;
    bool stateReadable = true;
    x86_thread_state64_t state{};
};

struct Task {
    bool own = false;
    const TaskRegion* regions = nullptr;  // test tasks: borrowed, must outlive the task
    std::size_t regionCount = 0;
    const TaskThread* threads = nullptr;  // test tasks: borrowed, in the task's order
    std::size_t threadCount = 0;
    std::uint64_t pageSize = 4096;  // test tasks choose theirs
};
using task_t = Task*;

// The own process.
task_t mach_task_self();
// The calling thread's kernel id.
thread_t mach_thread_self();
// Tasks are not counted: the own task lives for the process, test tasks for their test.
inline kern_return_t task_reference(task_t) { return KERN_SUCCESS; }
inline kern_return_t task_deallocate(task_t) { return KERN_SUCCESS; }

std::uint64_t task_page_size(task_t task);

// Copies size bytes at address into data. An unmapped byte gives KERN_INVALID_ADDRESS, a
// mapped but unreadable one KERN_PROTECTION_FAILURE; outSize (may be null) gets what was copied.
kern_return_t vm_read_overwrite(task_t task, std::uint64_t address, std::uint64_t size, void* data,
                                std::uint64_t* outSize);

// Makes [address, address + length) visible in this process without copying: *local is where
// address is seen, *mappedLength how many bytes from address are readable (whole pages of the
// task's page size, cut at the first unreadable one). Fails when not even the first byte is
// readable, or, with requireFull, when the range is not readable whole.
kern_return_t vm_map_read(task_t task, std::uint64_t address, std::uint64_t length,
                          bool requireFull, const void** local, std::uint64_t* mappedLength);

// A report's memo of the own process's memory: the ranges found readable since it began (other
// threads are stopped while a report is written, so nothing unmaps them meanwhile). Reads and
// mappings of the own task on the thread that began it are answered from memory inside these
// ranges without a system call; a read outside probes its pages once and remembers them. One
// per report, on the writer's stack; reports nest (a crash inside a live report).
struct ReadMemo {
    struct Range {
        std::uint64_t start;
        std::uint64_t end;
    };
    static constexpr unsigned kRanges = 64;
    Range ranges[kRanges];
    unsigned count;
    unsigned next;  // the slot replaced when all are used
    int pid;
    ReadMemo* outer;
};
void read_memo_begin(ReadMemo* memo);
void read_memo_end(ReadMemo* memo);
// Maps a stopped thread's stack from sp up (at most 256 KiB, up to the first unreadable page)
// into the calling thread's memo, so the walk over it costs one probe. No memo: nothing.
void read_memo_map_stack(std::uint64_t sp);

// Writes the task's threads, in the kernel's order, into threads (at most capacity) and their
// number into *count.
kern_return_t task_threads(task_t task, thread_t* threads, std::uint32_t capacity,
                           std::uint32_t* count);
// Other threads of the own process are stopped by a signal (ThreadStop.h); their state can be
// read between suspend and resume. Every suspended thread must be resumed.
kern_return_t thread_suspend(task_t task, thread_t thread);
kern_return_t thread_resume(task_t task, thread_t thread);
kern_return_t thread_get_state(task_t task, thread_t thread, x86_thread_state64_t* state);

}  // namespace pf::darwin
