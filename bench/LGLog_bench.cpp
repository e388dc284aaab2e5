// Throughput of the logging hub: asynchronous records through the hub to a logger that
// discards them, beside spdlog's asynchronous logger (one worker thread, a sink that discards)
// on the same record, and the cost of one synchronous record written by the console logger
// (standard error sent to /dev/null meanwhile). Run unpinned, as users run; the last line
// gives both rates and their ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

constexpr int kBatch = 10000;

class DiscardingLogger : public LGAbstractLogger {
public:
    DiscardingLogger() : LGAbstractLogger("bench.discarding") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        benchmark::DoNotOptimize(logMessage.get());
    }
};

void BM_AsyncRecordsToDiscardingLogger(benchmark::State& state) {
    auto logger = std::make_shared<DiscardingLogger>();
    LGLog::addLogger(logger);
    LGLog::flushLog();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 1, __FILE__, __func__, __LINE__, {},
                       "record %d of %@", i, "the benchmark");
        }
        LGLog::flushLog();  // counts the records only once they reached the logger
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    LGLog::removeLogger(logger);
    LGLog::flushLog();
}
BENCHMARK(BM_AsyncRecordsToDiscardingLogger)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_SpdlogAsyncRecordsToDiscardingSink(benchmark::State& state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<CountingSink>();
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                        "record {} of {}", i, "the benchmark");
        }
        expected += kBatch;
        while (sink->received.load(std::memory_order_acquire) < expected) {
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SpdlogAsyncRecordsToDiscardingSink)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_AsyncRecordsToDiscardingLogger/real_time",
                                          "BM_SpdlogAsyncRecordsToDiscardingSink/real_time", "hub",
                                          "spdlog async", "hub/spdlog");
}
