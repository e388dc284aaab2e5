// Records per second through the logging hub to the file logger (default settings: 1 MiB
// files, five kept, in a fresh folder) beside the hub to a logger that discards them, on the
// same records. Run unpinned; the last line gives both rates and their ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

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

// Keeps the items-per-second of every run while the console reporter prints as usual.
class RateKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto file = reporter.rates.find("BM_HubToFileLogger/real_time");
    const auto discard = reporter.rates.find("BM_HubToDiscardingLogger/real_time");
    if (file != reporter.rates.end() && discard != reporter.rates.end() && discard->second > 0) {
        std::printf("file logger %.0f records/s, discarding logger %.0f records/s, file/discarding %.2f\n",
                    file->second, discard->second, file->second / discard->second);
    }
    return 0;
}
