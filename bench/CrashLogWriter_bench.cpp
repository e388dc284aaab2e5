// The crash log writer over a test task of 50 threads with 100 frames each and one image:
// symbolication off (strategy 0) and by symbol table (strategy 1), at the first instance's
// report limit (256 KiB) and at 64 KiB, where frames are trimmed to fit. Beside it, the bare
// cost of pushing the same number of bytes through the crash-time file. Counters: heap
// allocations per write (must be 0), report bytes, bytes per frame written.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/HeapAllocationCounter.h"
#include "crashcapture/Support.h"
#include "crashcapture/cecrash.pb-c.h"
#include "crashcapture/crashtime/LogWriter.h"
#include "testing/crashcapture/TestElf.h"

using kx_bench::heapAllocations;

namespace {

using I = cecrash::RPT;
constexpr std::uint64_t kImage = 0x100000;
constexpr std::uint64_t kStack = 0x7000000;
constexpr std::uint32_t kThreads = 50;
constexpr std::uint32_t kFrames = 100;

// 50 threads, each with a pc in one function and 99 frame records returning into others.
struct Fixture {
    std::vector<std::uint8_t> elf;
    std::vector<std::uint8_t> imageMemory;
    std::vector<std::uint8_t> stack;
    std::vector<pf::darwin::TaskThread> threads;
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    cecrash::ImageList<I> images;

    Fixture() {
        cecrash::install_heap_node_allocator();
        std::vector<cecrash::testing::TestSymbol> symbols;
        for (int i = 0; i < 64; ++i) {
            symbols.push_back({"function_" + std::to_string(i), 0x1000 + 0x100u * i, 0x100});
        }
        elf = cecrash::testing::makeTestElf(symbols, 0x8000, {1, 2, 3, 4, 5, 6, 7, 8});
        imageMemory = elf;
        imageMemory.resize(0x8000);
        stack.assign(kThreads * kFrames * 16 + 64, 0);
        for (std::uint32_t t = 0; t < kThreads; ++t) {
            pf::darwin::TaskThread thread;
            thread.port = 1000 + t;
            std::uint64_t base = kStack + t * kFrames * 16;
            thread.state.rip = kImage + 0x1010;
            thread.state.rbp = base;
            thread.state.rsp = base;
            for (std::uint32_t f = 0; f + 1 < kFrames; ++f) {
                std::uint64_t at = base + f * 16;
                std::uint64_t next = f + 2 < kFrames ? at + 16 : 0;
                std::uint64_t ret = kImage + 0x1020 + 0x100u * ((f + t) % 64);
                std::memcpy(&stack[at - kStack], &next, 8);
                std::memcpy(&stack[at - kStack + 8], &ret, 8);
            }
            threads.push_back(thread);
        }
        regions[0] = {kImage, imageMemory.data(), imageMemory.size(), true};
        regions[1] = {kStack, stack.data(), stack.size(), true};
        task.regions = regions;
        task.regionCount = 2;
        task.threads = threads.data();
        task.threadCount = threads.size();
        cecrash::image_list_init<I>(&images, &task);
        auto* image = static_cast<cecrash::Image*>(cecrash::node_allocate(sizeof(cecrash::Image)));
        cecrash::image_init_with_file<I>(image, &task, kImage, "/bench/libimage.so", elf.data(),
                                         elf.size());
        cecrash::image_list_append_image<I>(&images, image);
    }
    ~Fixture() { cecrash::image_list_free<I>(&images); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Stack frames of all threads in a written report, read back with the generated decoder.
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

void BM_CrashLogWriter(benchmark::State& state) {
    const auto strategy = static_cast<std::uint32_t>(state.range(0));
    const auto limit = static_cast<std::uint64_t>(state.range(1));
    Fixture& f = fixture();
    cecrash::LogWriter writer;
    cecrash::log_writer_init<I>(&writer, "com.example.bench", "1.0", strategy, false);
    int fd = memfd_create("crashlog", 0);
    cecrash::CrashInfo info{11, 1, 0, false, 0, nullptr, 0};
    long allocations = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        cecrash::AsyncFile file;
        cecrash::async_file_init<I>(&file, fd, limit);
        long before = heapAllocations.load();
        cecrash::log_writer_write<I>(&writer, &f.task, 1000, &f.images, &file, &info, nullptr);
        cecrash::async_file_flush<I>(&file);
        allocations += heapAllocations.load() - before;
        bytes = file.total;
    }
    std::size_t frames = framesIn(fd, bytes);
    close(fd);
    cecrash::log_writer_free<I>(&writer);
    state.counters["heap_allocations_per_write"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["report_bytes"] = static_cast<double>(bytes);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / frames : 0;
}
BENCHMARK(BM_CrashLogWriter)
    ->ArgNames({"strategy", "limit"})
    ->Args({0, 262144})
    ->Args({1, 262144})
    ->Args({0, 65536})
    ->Args({1, 65536})
    ->Unit(benchmark::kMillisecond);

// The bare baseline: the same 256 KiB pushed through the crash-time file in field-sized writes.
void BM_BareFileWrites(benchmark::State& state) {
    int fd = memfd_create("bare", 0);
    std::uint8_t chunk[12] = {};
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        cecrash::AsyncFile file;
        cecrash::async_file_init<I>(&file, fd, 0);
        for (int i = 0; i < 262144 / 12; ++i)
            cecrash::async_file_write<I>(&file, chunk, sizeof chunk);
        cecrash::async_file_flush<I>(&file);
    }
    close(fd);
}
BENCHMARK(BM_BareFileWrites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
