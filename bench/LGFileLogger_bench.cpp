// Records per second through the logging hub to the file logger (default settings: 1 MiB
// files, five kept, in a fresh folder) beside the hub to a logger that discards them, on the
// same records. Run unpinned; the last line gives both rates and their ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/RateRatio.h"
#include "logging/LGAbstractLogger.h"
#include "logging/LGFileLogger.h"
#include "logging/LGLog.h"
#include "logging/LGLogFileManagerDefault.h"

namespace {

constexpr int kBatch = 10000;

class DiscardingLogger : public LGAbstractLogger {
public:
    DiscardingLogger() : LGAbstractLogger("bench.discarding") {}
    void logMessage(const std::shared_ptr<const LGLogMessage>& logMessage) override {
        benchmark::DoNotOptimize(logMessage.get());
    }
};

void runRecords(benchmark::State& state, const std::shared_ptr<LGLogger>& logger) {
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
    // The removal rolls the file on the logger's queue: it ends before the folder goes.
    logger->loggerQueue()->sync([] {});
}

void BM_HubToDiscardingLogger(benchmark::State& state) {
    runRecords(state, std::make_shared<DiscardingLogger>());
}
BENCHMARK(BM_HubToDiscardingLogger)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HubToFileLogger(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "lgfile-bench.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        auto manager = std::make_shared<LGLogFileManagerDefault>(folder + "/Logs");
        runRecords(state, std::make_shared<LGFileLogger>(manager));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HubToFileLogger)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_HubToFileLogger/real_time",
                                          "BM_HubToDiscardingLogger/real_time", "file logger",
                                          "discarding logger", "file/discarding");
}
