// Runs a benchmark program and prints, in one line, the items-per-second of two of its
// benchmarks and their ratio, so a run shows how a path compares with its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kx_bench {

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

// Runs the program's benchmarks, then prints "<name> N records/s, <baselineName> M records/s,
// <ratioName> R" for the two runs named, when both ran.
inline int runAndPrintRateRatio(int argc, char** argv, const char* run, const char* baselineRun,
                                const char* name, const char* baselineName,
                                const char* ratioName) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto measured = reporter.rates.find(run);
    const auto baseline = reporter.rates.find(baselineRun);
    if (measured != reporter.rates.end() && baseline != reporter.rates.end() &&
        baseline->second > 0) {
        std::printf("%s %.0f records/s, %s %.0f records/s, %s %.2f\n", name, measured->second,
                    baselineName, baseline->second, ratioName, measured->second / baseline->second);
    }
    return 0;
}

}  // namespace kx_bench
