// Decoding a 256 KiB crash report into its model and printing it as a text crash log (goal:
// under 20 ms together), beside the bare protobuf-c unpack of the same bytes. Counters: the
// report's size and the heap bytes the decoded report (model and unpacked message) holds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RateRatio.h"
#include "crashcapture/CECrashReport.h"
#include "crashcapture/CECrashReportTextFormatter.h"
#include "testing/crashcapture/TestReport.h"

namespace {

// Net usable bytes held by blocks from the replaced allocation functions below. It is signed, and
// only the difference between two loads is used. Under ASan or TSan the replacements are compiled
// out, so it stays 0.
std::atomic<long long> liveHeapBytes{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's internal allocator entry points. The replacements below call these instead of malloc and
// free so that they do not call themselves; they are left out under sanitizers, which supply their
// own malloc.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
namespace {
// Adds the block's usable size, which can be larger than the size asked for, so the counter tracks
// what the allocator really reserved. A null result adds nothing.
void* counted(void* p) {
    if (p) liveHeapBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
}  // namespace
extern "C" void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
extern "C" void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
// The old block's size is taken off before the call and the new block's is added after it. For
// example, growing a block from 32 to 64 usable bytes adds 32 in net.
extern "C" void* realloc(void* p, std::size_t size) {
    if (p) liveHeapBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    return counted(__libc_realloc(p, size));
}
// The size is read before __libc_free, because malloc_usable_size cannot be asked about a block
// once it is released.
extern "C" void free(void* p) {
    if (p) liveHeapBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    __libc_free(p);
}
#endif

namespace {

using cecrash::testing::TestReport;

// 60 threads of 90 symbolicated frames, 16 registers each, and 40 images: about 256 KiB.
const std::vector<std::uint8_t>& reportBytes() {
    // Built once, by a lambda run on the first call. Both benchmarks and main then share the same
    // bytes, and the cost of building them falls outside every timed loop.
    static const std::vector<std::uint8_t> bytes = [] {
        TestReport r;
        r.timestamp = 1462356672;
        r.machine = cecrash::testing::TestMachine{.model = "iPhone8,1"};
        r.process = cecrash::testing::TestProcess{.name = "Widget",
                                                  .id = 42,
                                                  .path = "/app/Widget",
                                                  .parentName = "launchd",
                                                  .parentId = 1};
        r.uuid = std::vector<std::uint8_t>(16, 0xab);
        for (std::uint32_t i = 0; i < 40; ++i) {
            // Image i starts at 0x100000000 + i·0x100000 and spans 0x80000 bytes; for example,
            // image 3 starts at 0x100300000.
            r.images.push_back(
                {.base = 0x100000000ull + i * 0x100000ull,
                 .size = 0x80000,
                 .name = "/usr/lib/system/libsystem_module_" + std::to_string(i) + ".dylib",
                 .uuid = std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)),
                 .codeType = cecrash::testing::TestProcessor{}});
        }
        // Only thread 3 is marked as crashed.
        for (std::uint32_t t = 0; t < 60; ++t) {
            cecrash::testing::TestThread thread{.number = t, .crashed = t == 3};
            for (std::uint32_t f = 0; f < 90; ++f) {
                // Frame f's pc lies in image f % 40, at offset 0x1234 + f. For example, f = 41
                // gives 0x100100000 + 0x1234 + 0x29 = 0x10010125d, and its symbol starts 0x34
                // below that.
                std::uint64_t pc = 0x100000000ull + (f % 40) * 0x100000ull + 0x1234 + f;
                thread.frames.push_back({.pc = pc,
                                         .symbol = "_function_in_module_" + std::to_string(f % 40),
                                         .start = pc - 0x34});
            }
            for (int g = 0; g < 16; ++g)
                thread.registers.push_back(
                    {"r" + std::to_string(g), 0x7ff000u + static_cast<unsigned>(g)});
            r.threads.push_back(std::move(thread));
        }
        // The unpack calls skip the first 8 bytes of these bytes, so the protobuf message starts
        // after them.
        return cecrash::testing::packReport(r);
    }();
    return bytes;
}

void BM_DecodeAndFormat(benchmark::State& state) {
    const auto& bytes = reportBytes();
    std::size_t textBytes = 0;
    for (auto _ : state) {
        // Each iteration decodes and formats from scratch. A decode failure ends the run with an
        // error rather than timing a partial path.
        auto report = RPTCECrashReport::initWithData(bytes, nullptr);
        if (!report) {
            state.SkipWithError("the report does not decode");
            return;
        }
        std::string text = RPTCECrashReportTextFormatter::stringValueForCrashReport(
            *report, cecrash::CECrashReportTextFormat::iOS);
        textBytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // This is measured after the timed loop. `kept` stays alive until the function returns, so the
    // heap bytes it holds show up in the difference.
    long long before = liveHeapBytes.load();
    auto kept = RPTCECrashReport::initWithData(bytes, nullptr);
    long long modelBytes = liveHeapBytes.load() - before;
    state.counters["report_bytes"] = static_cast<double>(bytes.size());
    state.counters["text_bytes"] = static_cast<double>(textBytes);
    state.counters["model_heap_bytes"] = static_cast<double>(modelBytes);
    // Setting items to iterations makes the rate read as reports per second, which is what the
    // ratio printed by main compares.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndFormat)->Unit(benchmark::kMillisecond);

void BM_ProtobufUnpackOnly(benchmark::State& state) {
    const auto& bytes = reportBytes();
    for (auto _ : state) {
        // This uses the same 8-byte offset as framesIn-style readers, and each message is freed in
        // the same iteration, so the heap does not grow across iterations.
        auto* message = cecrash__crash_report__unpack(nullptr, bytes.size() - 8, bytes.data() + 8);
        benchmark::DoNotOptimize(message);
        cecrash__crash_report__free_unpacked(message, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtobufUnpackOnly)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the report's size first, then hands the two benchmark names and their labels to
// runAndPrintRateRatio.
int main(int argc, char** argv) {
    std::printf("report: %zu bytes\n", reportBytes().size());
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_DecodeAndFormat", "BM_ProtobufUnpackOnly",
                                          "decode+format", "bare unpack",
                                          "decode+format/unpack rate");
}
