// Records per second through the logging hub to the file logger, beside spdlog's asynchronous
// logger (one worker thread) with its basic file sink, writing the same lines into the same
// fresh folder. Both format the message on the calling thread and the line (the message and a
// line end) on their worker; a batch ends when its lines were handed to the kernel (the hub's
// flushLog(), spdlog's flush once the worker took every record). Like the basic sink, the file
// logger writes one file: rolling by size is off. Each iteration sends one batch through each,
// taking turns at going first, so both see the same machine load; the last line gives the
// median rates and their ratio. Run unpinned, as users run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/RateRatio.h"
#include "logging/LGFileLogger.h"
#include "logging/LGLog.h"
#include "logging/LGLogFileManagerDefault.h"

#ifdef KX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

constexpr int kBatch = 10000;

// A fresh folder under the temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        path_ = (std::filesystem::temp_directory_path() / "lgfile-bench.XXXXXX").string();
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~TemporaryFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

kx_bench::PairedMedians medians;

// One batch through the hub to the file logger, timed until flushLog() returned.
double hubBatch() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 1, __FILE__, __func__, __LINE__, {},
                   "record %d of %@", i, "the benchmark");
    }
    LGLog::flushLog();
    return microsecondsSince(start);
}

#ifdef KX_HAVE_SPDLOG
// spdlog's basic file sink, counting its flushes so a batch can wait for the worker as
// flushLog() does for the hub.
class CountingFileSink final : public spdlog::sinks::sink {
public:
    explicit CountingFileSink(const std::string& path) : file_(path, true) {}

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
    spdlog::sinks::basic_file_sink_st file_;
};

void BM_FileLoggerBesideSpdlogFileSink(benchmark::State& state) {
    TemporaryFolder folder;
    if (folder.path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto logger = std::make_shared<LGFileLogger>(
        std::make_shared<LGLogFileManagerDefault>(folder.path() + "/Logs"));
    logger->setMaximumFileSize(0);
    LGLog::addLogger(logger);
    LGLog::flushLog();

    std::filesystem::create_directories(folder.path() + "/Logs");
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<CountingFileSink>(folder.path() + "/Logs/spdlog.log");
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
    medians = kx_bench::runPairedMedians(state, hubBatch, spdlogBatch, "file", "spdlog");
    state.SetItemsProcessed(state.iterations() * 2 * kBatch);

    LGLog::removeLogger(logger);
    LGLog::flushLog();
    // The removal rolls the file on the logger's queue: it ends before the folder goes.
    logger->loggerQueue()->sync([] {});
}
BENCHMARK(BM_FileLoggerBesideSpdlogFileSink)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    if (medians.measured > 0 && medians.baseline > 0) {
        std::printf(
            "file logger %.0f records/s, spdlog basic file sink %.0f records/s, "
            "file/spdlog %.2f\n",
            kBatch / medians.measured * 1e6, kBatch / medians.baseline * 1e6,
            medians.baseline / medians.measured);
    }
    return 0;
}
