// Throughput of the logging hub: asynchronous records through the hub to a logger that
// discards them, beside spdlog's asynchronous logger (one worker thread, a sink that discards)
// on the same record, and the cost of one synchronous record written by the console logger
// (standard error sent to /dev/null meanwhile). Both sides format the message on the calling
// thread; neither formats a line (the loggers discard). Each iteration sends one batch through
// each, taking turns at going first, so both see the same machine load; the last line gives
// the median rates and their ratio. Run unpinned, as users run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/HubBatch.h"
#include "bench/RateRatio.h"
#include "logging/LGAbstractLogger.h"
#include "logging/LGLog.h"
#include "logging/LGTTYLogger.h"

#ifdef KX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#endif

namespace {

constexpr int kBatch = kx_bench::kHubBatch;

class DiscardingLogger : public LGAbstractLogger {
public:
    DiscardingLogger() : LGAbstractLogger("bench.discarding") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        benchmark::DoNotOptimize(logMessage.get());
    }
};

using kx_bench::hubBatch;
using kx_bench::microsecondsSince;

kx_bench::PairedMedians medians;

#ifdef KX_HAVE_SPDLOG
// Counts what reaches it, so a batch is timed until its last record arrived, as flushLog() does.
class CountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::atomic<long> received{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        benchmark::DoNotOptimize(msg.payload.data());
        received.fetch_add(1, std::memory_order_release);
    }
    void flush_() override {}
};

void BM_HubBesideSpdlogAsync(benchmark::State& state) {
    auto hubLogger = std::make_shared<DiscardingLogger>();
    LGLog::addLogger(hubLogger);
    LGLog::flushLog();
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<CountingSink>();
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    long expected = 0;
    auto spdlogBatch = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                        "record {} of {}", i, "the benchmark");
        }
        expected += kBatch;
        while (sink->received.load(std::memory_order_acquire) < expected) {
            std::this_thread::yield();
        }
        return microsecondsSince(start);
    };
    medians = kx_bench::runPairedMedians(state, hubBatch, spdlogBatch, "hub", "spdlog");
    state.SetItemsProcessed(state.iterations() * 2 * kBatch);
    LGLog::removeLogger(hubLogger);
    LGLog::flushLog();
}
BENCHMARK(BM_HubBesideSpdlogAsync)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

void BM_SyncRecordToConsoleLogger(benchmark::State& state) {
    const int savedError = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    auto logger = LGTTYLogger::sharedInstance();
    LGLog::addLogger(logger);
    int i = 0;
    for (auto _ : state) {
        LGLog::log(false, kLGLogLevelAll, kLGLogFlagInfo, 1, __FILE__, __func__, __LINE__, {},
                   "record %d of %@", ++i, "the benchmark");
    }
    LGLog::removeLogger(logger);
    LGLog::flushLog();
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    close(devNull);
}
BENCHMARK(BM_SyncRecordToConsoleLogger)
    ->Unit(benchmark::kNanosecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    if (medians.measured > 0 && medians.baseline > 0) {
        std::printf("hub %.0f records/s, spdlog async %.0f records/s, hub/spdlog %.2f\n",
                    kBatch / medians.measured * 1e6, kBatch / medians.baseline * 1e6,
                    medians.baseline / medians.measured);
    }
    return 0;
}
