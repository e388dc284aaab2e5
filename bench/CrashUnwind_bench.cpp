// Live reports of this process with 50 other threads, each parked 100 calls deep in code
// without frame pointers (the optimised build omits them), symbolication off (strategy 0):
// the first instance (compact unwind, DWARF, frame pointers) beside the second (frame pointers
// only) as the bare baseline, with the ratio. Also the stop-the-world alone; the cost per
// frame of a DWARF walk (with and without the report's read memo) and of the compact-unwind
// and frame-pointer readers over a hand-built stack; and the alternate-stack bytes a report
// written in a signal handler uses (the handler runs on a 64 KiB alternate stack; goal under
// 32 KiB). Counters: heap allocations per write (must be 0), frames written.

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/HeapAllocationCounter.h"
#include "crashcapture/Support.h"
#include "crashcapture/cecrash.pb-c.h"
#include "crashcapture/crashtime/CompactUnwind.h"
#include "crashcapture/crashtime/DwarfFrameReader.h"
#include "crashcapture/crashtime/FrameCursor.h"
#include "crashcapture/crashtime/LogWriter.h"
#include "platform/darwin/LoaderEvents.h"

using kx_bench::heapAllocations;

namespace {

using cecrash::RPT;
using cecrash::Tally;
constexpr int kThreads = 50;
constexpr int kDepth = 100;

// The futex word the parked threads sleep on. It stays 0 until ~Workers sets it to 1.
std::atomic<std::uint32_t> release{0};
std::atomic<int> parkedCount{0};

// Recurses `depth` times. noinline and omit-frame-pointer give each of the 100 levels a real frame
// with no rbp chain, so an unwinder must use unwind tables. At depth 0 the thread counts itself as
// parked, then sleeps. FUTEX_WAIT returns at once if the word is no longer 0, and the loop checks
// again after any spurious wake.
__attribute__((noinline, optimize("omit-frame-pointer"))) int descend(int depth) {
    if (depth == 0) {
        parkedCount.fetch_add(1);
        while (release.load() == 0) {
            syscall(SYS_futex, &release, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
        return 0;
    }
    int r = descend(depth - 1);
    // The empty asm with a memory clobber sits after the recursive call, so the call cannot become
    // a tail jump and the caller's frame stays on the stack.
    asm volatile("" ::: "memory");  // no tail call
    return r + 1;
}

// One list per instance I, built on the first call and never freed. The load observer appends each
// image into the list passed as context; the unload callback does nothing.
template <class I>
cecrash::ImageList<I>* ownImages() {
    static cecrash::ImageList<I>* list = [] {
        auto* l = new cecrash::ImageList<I>();
        cecrash::image_list_init<I>(l, pf::darwin::mach_task_self());
        pf::darwin::addImageObserver(
            [](std::uint64_t header, const char* path, void* context) {
                cecrash::image_list_append<I>(static_cast<cecrash::ImageList<I>*>(context), header,
                                              path);
            },
            [](std::uint64_t, const char*, void*) {}, l);
        return l;
    }();
    return list;
}

struct Workers {
    std::vector<std::thread> threads;
    std::vector<pf::darwin::thread_t> ids;
    std::atomic<int> started{0};
    // A vector built at its full size, because atomics can be neither copied nor moved into a
    // vector. Each worker stores into its own slot.
    std::vector<std::atomic<pf::darwin::thread_t>> idSlots =
        std::vector<std::atomic<pf::darwin::thread_t>>(kThreads);

    Workers() {
        cecrash::install_heap_node_allocator();
        // Builds both image lists before the threads start, so no timed write pays for filling
        // them.
        ownImages<RPT>();
        ownImages<Tally>();
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([this, i] {
                // The slot is stored before descend bumps parkedCount. So once the count reaches
                // kThreads, every slot already holds its thread's id.
                idSlots[i] = pf::darwin::mach_thread_self();
                descend(kDepth);
            });
        }
        while (parkedCount.load() < kThreads) std::this_thread::yield();
        for (auto& id : idSlots) ids.push_back(id.load());
    }
    ~Workers() {
        // release is set before the wake, so a thread that has not yet slept sees 1 and never
        // waits. 0x7fffffff wakes every waiter on the word.
        release = 1;
        syscall(SYS_futex, &release, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
        for (auto& t : threads) t.join();
    }
};

// A function-local static: the 50 threads are created by whichever benchmark calls this first, and
// joined at exit.
Workers& workers() {
    static Workers w;
    return w;
}

// Sums the frames over all threads in the report. It returns 0 on a short read, on a size of 8
// bytes or less, or when the bytes after the 8-byte prefix do not decode.
std::size_t framesIn(int fd, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (pread(fd, bytes.data(), size, 0) != static_cast<ssize_t>(size) || size <= 8) return 0;
    auto* report = cecrash__crash_report__unpack(nullptr, size - 8, bytes.data() + 8);
    if (!report) return 0;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < report->n_threads; ++i) frames += report->threads[i]->n_frames;
    cecrash__crash_report__free_unpacked(report, nullptr);
    return frames;
}

// Index 0 holds the RPT instance's last report time and index 1 the Tally instance's, in seconds.
// BM_Ratio reads them, so it depends on running after both BM_LiveReport instances.
double lastSeconds[2];

template <class I>
void BM_LiveReport(benchmark::State& state) {
    Workers& w = workers();
    cecrash::LogWriter writer;
    cecrash::log_writer_init<I>(&writer, "com.example.bench", "1.0", 0, true);
    int fd = memfd_create("live", 0);
    cecrash::CrashInfo info{5, 2, 0, false, 0, nullptr, 0};
    long allocations = 0;
    std::uint64_t size = 0;
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        cecrash::AsyncFile file;
        cecrash::async_file_init<I>(&file, fd, 0);
        long before = heapAllocations.load();
        auto start = std::chrono::steady_clock::now();
        // No saved context is passed (the last argument is nullptr), unlike onSignal below, which
        // passes the interrupted thread's registers.
        cecrash::log_writer_write<I>(&writer, pf::darwin::mach_task_self(), w.ids[0],
                                     ownImages<I>(), &file, &info, nullptr);
        cecrash::async_file_flush<I>(&file);
        // Only the last iteration's wall time is kept.
        lastSeconds[std::is_same_v<I, RPT> ? 0 : 1] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations += heapAllocations.load() - before;
        // The file was rewound before the write, so the offset after the flush is the report's
        // length.
        size = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_CUR));
    }
    state.counters["heap_allocations"] = static_cast<double>(allocations) / state.iterations();
    state.counters["frames"] = static_cast<double>(framesIn(fd, size));
    state.counters["bytes"] = static_cast<double>(size);
    close(fd);
    cecrash::log_writer_free<I>(&writer);
}
// Real time, because the write suspends and reads the other threads, and that does not all show up
// as this thread's CPU time.
BENCHMARK(BM_LiveReport<RPT>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveReport<Tally>)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two instances' last report times side by side.
void BM_Ratio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lastSeconds);
    state.counters["first_ms"] = lastSeconds[0] * 1e3;
    state.counters["second_ms"] = lastSeconds[1] * 1e3;
    // If only this benchmark runs, both times are 0 and no ratio is written.
    if (lastSeconds[1] > 0) state.counters["ratio"] = lastSeconds[0] / lastSeconds[1];
}
BENCHMARK(BM_Ratio)->Iterations(1);

// Suspends all 50 threads, reads each one's registers, then resumes them. This is the cost of
// stopping the process, with no unwinding.
void BM_StopTheWorld(benchmark::State& state) {
    Workers& w = workers();
    pf::darwin::task_t task = pf::darwin::mach_task_self();
    for (auto _ : state) {
        for (auto id : w.ids) pf::darwin::thread_suspend(task, id);
        pf::darwin::x86_thread_state64_t regs;
        for (auto id : w.ids) pf::darwin::thread_get_state(task, id, &regs);
        for (auto id : w.ids) pf::darwin::thread_resume(task, id);
    }
}
BENCHMARK(BM_StopTheWorld)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One suspended thread's stack walked by the DWARF reader alone; time per frame, bare (every
// read a system call) and inside a report's read memo (argument 1), as the writer walks.
void BM_DwarfFrame(benchmark::State& state) {
    pf::darwin::ReadMemo memo;
    bool withMemo = state.range(0) != 0;
    Workers& w = workers();
    pf::darwin::task_t task = pf::darwin::mach_task_self();
    // Thread 1 stays suspended for every walk, so its stack is the same each time. It is resumed
    // after the loop.
    pf::darwin::thread_suspend(task, w.ids[1]);
    cecrash::ThreadState start;
    cecrash::thread_state_mach_thread_init<RPT>(&start, task, w.ids[1]);
    // A single reader, so the walk ends at the first frame the DWARF reader cannot step through.
    static const cecrash::FrameReader<RPT> kReaders[] = {cecrash::frame_read_dwarf_unwind<RPT>};
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (withMemo) {
            pf::darwin::read_memo_begin(&memo);
            // Maps the stack at register 2, the slot CompactStack sets to its stack address, so
            // that reads inside the memo can come from the map.
            pf::darwin::read_memo_map_stack(cecrash::thread_state_get_reg<RPT>(&start, 2));
        }
        cecrash::FrameCursor<RPT> cursor;
        cecrash::frame_cursor_init<RPT>(&cursor, task, &start, ownImages<RPT>());
        while (cecrash::frame_cursor_next_with_readers<RPT>(&cursor, kReaders, 1) ==
               cecrash::kFrameSuccess) {
            ++frames;
        }
        cecrash::frame_cursor_free<RPT>(&cursor);
        if (withMemo) pf::darwin::read_memo_end(&memo);
    }
    pf::darwin::thread_resume(task, w.ids[1]);
    state.counters["frames_per_walk"] = static_cast<double>(frames) / state.iterations();
    // kIsRate with kInvert turns the total frame count into seconds per frame.
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DwarfFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The compact-unwind reader's cost per frame beside the frame-pointer reader's, over the same
// hand-built stack of 100 rbp frames in a test task holding the x86-64 fixture (this process's
// ELF images have no compact-unwind tables): every pc lies in fixture_frame_caller, whose
// entry is rbp-based.
struct CompactStack {
    static constexpr std::uint64_t kBase = 0x100000000, kStack = 0x7f000000;
    static constexpr int kFrames = 100;
    std::vector<std::uint8_t> image;
    // Two 8-byte words per frame: the saved rbp, then the return address. Frame i sits at kStack +
    // 16·i.
    std::uint64_t words[2 * kFrames + 2] = {};
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    cecrash::ImageList<RPT> images;
    cecrash::ThreadState start;
    bool ready = false;

    CompactStack() {
        FILE* f = std::fopen(KX_SOURCE_DIR "/crashcapture/fixtures/fixture_x86_64.dylib", "rb");
        if (!f) return;
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            image.insert(image.end(), buffer, buffer + n);
        std::fclose(f);
        for (int i = 0; i < kFrames; ++i) {
            // Each saved rbp points to the next frame, for example frame 0 to 0x7f000010. The last
            // one is 0, which ends the chain.
            words[2 * i] = i + 1 < kFrames ? kStack + 16 * (i + 1) : 0;  // saved rbp
            words[2 * i + 1] = kBase + 0x558;                            // into frame_caller
        }
        regions[0] = {kBase, image.data(), image.size(), true};
        // The stack region is the `words` array itself, so the test task reads straight from it.
        regions[1] = {kStack, words, sizeof words, true};
        task.regions = regions;
        task.regionCount = 2;
        cecrash::install_heap_node_allocator();
        cecrash::image_list_init<RPT>(&images, &task);
        // On any early return `ready` stays false, and BM_CompactFrame skips with an error.
        if (cecrash::image_list_append<RPT>(&images, kBase, "/fixtures/fixture_x86_64.dylib") !=
            cecrash::kSuccess)
            return;
        cecrash::thread_state_init<RPT>(&start, cecrash::kCpuTypeX86_64);
        // Register 0 gets a pc inside the image, register 1 the first frame, and register 2 the
        // address 8 bytes below it.
        cecrash::thread_state_set_reg<RPT>(&start, 0, kBase + 0x558);
        cecrash::thread_state_set_reg<RPT>(&start, 1, kStack);
        cecrash::thread_state_set_reg<RPT>(&start, 2, kStack - 8);
        ready = true;
    }
};

// Argument 0: the compact-unwind reader; 1: the frame-pointer reader.
void BM_CompactFrame(benchmark::State& state) {
    // Built once, on the first run, and shared by both arguments.
    static CompactStack stack;
    if (!stack.ready) {
        state.SkipWithError("fixture not readable");
        return;
    }
    static const cecrash::FrameReader<RPT> kCompact[] = {cecrash::frame_read_compact_unwind<RPT>};
    static const cecrash::FrameReader<RPT> kFramePointer[] = {
        cecrash::frame_read_frame_pointer<RPT>};
    const cecrash::FrameReader<RPT>* readers = state.range(0) == 0 ? kCompact : kFramePointer;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        cecrash::FrameCursor<RPT> cursor;
        cecrash::frame_cursor_init<RPT>(&cursor, &stack.task, &stack.start, &stack.images);
        while (cecrash::frame_cursor_next_with_readers<RPT>(&cursor, readers, 1) ==
               cecrash::kFrameSuccess) {
            ++frames;
        }
        cecrash::frame_cursor_free<RPT>(&cursor);
    }
    state.counters["frames_per_walk"] = static_cast<double>(frames) / state.iterations();
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompactFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A report written inside a signal handler on a 64 KiB alternate stack filled with a pattern:
// the bytes no longer holding the pattern are what the report used.
constexpr std::size_t kAltStack = 65536;
// These are globals because the signal handler can reach them no other way.
std::uint8_t* altStack;
cecrash::LogWriter handlerWriter;
int handlerFd;

// Starts the report from the interrupted thread's ucontext and writes it to handlerFd on the
// alternate stack.
void onSignal(int, siginfo_t*, void* context) {
    cecrash::ThreadState current;
    cecrash::thread_state_mcontext_init<RPT>(&current, static_cast<ucontext_t*>(context));
    cecrash::AsyncFile file;
    cecrash::async_file_init<RPT>(&file, handlerFd, 0);
    cecrash::CrashInfo info{11, 1, 0, false, 0, nullptr, 0};
    cecrash::log_writer_write<RPT>(&handlerWriter, pf::darwin::mach_task_self(),
                                   pf::darwin::mach_thread_self(), ownImages<RPT>(), &file, &info,
                                   &current);
    cecrash::async_file_flush<RPT>(&file);
}

void BM_HandlerStack(benchmark::State& state) {
    // Makes sure the 50 parked threads and the image list exist before the first signal, so they
    // are present when the handler writes its report.
    workers();
    altStack = static_cast<std::uint8_t*>(
        mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    cecrash::log_writer_init<RPT>(&handlerWriter, "com.example.bench", "1.0", 0, false);
    handlerFd = memfd_create("handler", 0);
    // The fields are base, flags and size. The previous alternate stack is kept so it can be
    // restored after the loop.
    stack_t ss{altStack, 0, kAltStack}, old{};
    sigaltstack(&ss, &old);
    struct sigaction action {
    }, previous{};
    action.sa_sigaction = onSignal;
    // SA_ONSTACK runs the handler on the alternate stack; SA_SIGINFO selects the three-argument
    // form.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &previous);
    std::size_t used = 0;
    for (auto _ : state) {
        // The pattern is refilled every iteration, so each count reflects only that signal's
        // report.
        std::memset(altStack, 0xa5, kAltStack);
        lseek(handlerFd, 0, SEEK_SET);
        raise(SIGUSR2);
        // The stack grows down from the top, so the count of untouched bytes starts at index 0.
        // For example, 40,000 untouched bytes means 25,536 were used.
        std::size_t untouched = 0;
        while (untouched < kAltStack && altStack[untouched] == 0xa5) ++untouched;
        used = kAltStack - untouched;
    }
    // Restores the previous handler and alternate stack before the mapping is released.
    sigaction(SIGUSR2, &previous, nullptr);
    sigaltstack(&old, nullptr);
    munmap(altStack, kAltStack);
    close(handlerFd);
    state.counters["alt_stack_bytes_used"] = static_cast<double>(used);
}
BENCHMARK(BM_HandlerStack)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
