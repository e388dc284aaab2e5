// Throughput of the logging hub: asynchronous records through the hub to a logger that
// discards them, and the cost of one synchronous record written by the console logger
// (standard error sent to /dev/null meanwhile).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "logging/LGAbstractLogger.h"
#include "logging/LGLog.h"
#include "logging/LGTTYLogger.h"

namespace {

class DiscardingLogger : public LGAbstractLogger {
public:
    DiscardingLogger() : LGAbstractLogger("bench.discarding") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        benchmark::DoNotOptimize(logMessage.get());
    }
};

void BM_AsyncRecordsToDiscardingLogger(benchmark::State& state) {
    constexpr int kBatch = 10000;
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

BENCHMARK_MAIN();
