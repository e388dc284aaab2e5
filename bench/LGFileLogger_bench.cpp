// Records per second through the logging hub to the file logger, beside spdlog's asynchronous
// logger (one worker thread) writing the same lines into the same fresh folder: with one file
// each (rolling by size off; spdlog's basic file sink), and rolling (the file logger at its
// defaults, 1 MiB files and five kept; spdlog's rotating sink at 1 MiB and five files). Both
// format the message on the calling thread and the line (the message and a line end) on their
// worker; a batch ends when its lines were handed to the kernel (the hub's flushLog(), spdlog's
// flush once the worker took every record). Each iteration sends one batch through each,
// taking turns at going first, so both see the same machine load; the last lines give the
// median rates and their ratios. Run unpinned, as users run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "bench/HubBatch.h"
#include "bench/RateRatio.h"
#include "logging/LGFileLogger.h"
#include "logging/LGLog.h"
#include "logging/LGLogFileManagerDefault.h"
#include "testing/TemporaryContainer.h"

#ifdef KX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#endif

namespace {

constexpr int kBatch = kx_bench::kHubBatch;

// A fresh folder under the temporary directory, removed with everything in it.
bool makeFolder(kxtest::TemporaryFolder& folder) {
    return folder.createIn(std::filesystem::temp_directory_path().string(), "lgfile-bench");
}

using kx_bench::hubBatch;
using kx_bench::microsecondsSince;

kx_bench::PairedMedians oneFile;
kx_bench::PairedMedians rolling;

#ifdef KX_HAVE_SPDLOG
// One of spdlog's file sinks, counting its flushes so a batch can wait for the worker as
// flushLog() does for the hub.
template <typename FileSink>
class CountingFileSink final : public spdlog::sinks::sink {
public:
    template <typename... Args>
    explicit CountingFileSink(Args&&... args) : file_(std::forward<Args>(args)...) {}

    void log(const spdlog::details::log_msg& msg) override { file_.log(msg); }
    void flush() override {
        file_.flush();
        flushed.fetch_add(1, std::memory_order_release);
    }
    void set_pattern(const std::string& pattern) override { file_.set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        file_.set_formatter(std::move(formatter));
    }

    std::atomic<long> flushed{0};

private:
    FileSink file_;
};

// Runs batches through the file logger (with the given maximum file size; 0 writes one file)
// and through spdlog with the sink, in pairs, both into a fresh folder.
template <typename FileSink, typename... SinkArgs>
kx_bench::PairedMedians pairWithSpdlog(benchmark::State& state, std::uint64_t maximumFileSize,
                                       SinkArgs&&... sinkArgs) {
    kxtest::TemporaryFolder folder;
    if (!makeFolder(folder)) {
        state.SkipWithError("no temporary folder");
        return {};
    }
    auto logger = std::make_shared<LGFileLogger>(
        std::make_shared<LGLogFileManagerDefault>(folder.path() + "/Logs"));
    logger->setMaximumFileSize(maximumFileSize);
    LGLog::addLogger(logger);
    LGLog::flushLog();

    std::filesystem::create_directories(folder.path() + "/spdlog");
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<CountingFileSink<FileSink>>(folder.path() + "/spdlog/spdlog.log",
                                                             std::forward<SinkArgs>(sinkArgs)...);
    auto spdlogger = std::make_shared<spdlog::async_logger>("bench-file", sink, pool,
                                                            spdlog::async_overflow_policy::block);
    spdlogger->set_pattern("%v");  // the message and a line end, as the file logger writes it
    long flushes = 0;
    auto spdlogBatch = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            spdlogger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                           "record {} of {}", i, "the benchmark");
        }
        spdlogger->flush();  // queued behind the records; the worker writes the buffer out
        ++flushes;
        while (sink->flushed.load(std::memory_order_acquire) < flushes) {
            std::this_thread::yield();
        }
        return microsecondsSince(start);
    };
    auto medians = kx_bench::runPairedMedians(state, hubBatch, spdlogBatch, "file", "spdlog");
    state.SetItemsProcessed(state.iterations() * 2 * kBatch);

    LGLog::removeLogger(logger);
    LGLog::flushLog();
    // The removal rolls the file on the logger's queue: it ends before the folder goes.
    logger->loggerQueue()->sync([] {});
    return medians;
}

// One file each: the file logger with rolling by size off, spdlog's basic file sink.
void BM_FileLoggerBesideSpdlogFileSink(benchmark::State& state) {
    oneFile = pairWithSpdlog<spdlog::sinks::basic_file_sink_st>(state, 0, true);
}
BENCHMARK(BM_FileLoggerBesideSpdlogFileSink)->Unit(benchmark::kMillisecond)->UseManualTime();

// Rolling: the file logger at its defaults (1 MiB files, five kept, 20 MiB quota), spdlog's
// rotating sink at 1 MiB and five files.
void BM_RollingFileLoggerBesideSpdlogRotatingSink(benchmark::State& state) {
    rolling = pairWithSpdlog<spdlog::sinks::rotating_file_sink_st>(
        state, 1024 * 1024, std::size_t{1024 * 1024}, std::size_t{5});
}
BENCHMARK(BM_RollingFileLoggerBesideSpdlogRotatingSink)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
#endif

void printRates(const char* name, const char* baselineName, const char* ratioName,
                const kx_bench::PairedMedians& medians) {
    if (medians.measured <= 0 || medians.baseline <= 0) return;
    std::printf("%s %.0f records/s, %s %.0f records/s, %s %.2f\n", name,
                kBatch / medians.measured * 1e6, baselineName, kBatch / medians.baseline * 1e6,
                ratioName, medians.baseline / medians.measured);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    printRates("rolling file logger", "spdlog rotating file sink", "rolling file/spdlog", rolling);
    printRates("file logger", "spdlog basic file sink", "file/spdlog", oneFile);
    return 0;
}
