// How a path compares with its baseline measured in the same run: the items-per-second of two
// benchmarks and their ratio in one line; the median ratio of interleaved timed rounds; and
// paired exchanges, the two run back to back in each iteration, with their medians.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// Initialises Google Benchmark with the program's arguments and runs every benchmark (through
// the reporter, when given); false when an argument was not understood.
inline bool runBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    if (reporter) {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return true;
}

// Runs the program's benchmarks, then prints "<name> N records/s, <baselineName> M records/s,
// <ratioName> R" for the two runs named, when both ran.
inline int runAndPrintRateRatio(int argc, char** argv, const char* run, const char* baselineRun,
                                const char* name, const char* baselineName, const char* ratioName) {
    RateKeeper reporter;
    if (!runBenchmarks(argc, argv, &reporter)) return 1;
    const auto measured = reporter.rates.find(run);
    const auto baseline = reporter.rates.find(baselineRun);
    if (measured != reporter.rates.end() && baseline != reporter.rates.end() &&
        baseline->second > 0) {
        std::printf("%s %.0f records/s, %s %.0f records/s, %s %.2f\n", name, measured->second,
                    baselineName, baseline->second, ratioName, measured->second / baseline->second);
    }
    return 0;
}

// The median of the samples; 0 when there are none.
inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// The calling thread's CPU time: what a single-threaded path costs, without the time it waited
// for a core on a machine that others load.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The calling thread's CPU time of the work, in microseconds.
inline double threadCpuMicrosecondsOf(const std::function<void()>& work) {
    const double start = threadCpuSeconds();
    work();
    return (threadCpuSeconds() - start) * 1e6;
}

// The piece repeated until the text holds at least `size` bytes: a hostile input's shape.
inline std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    return out;
}

// Times `iterations` runs of the baseline, then as many of the measured path, `rounds` times,
// so both see the same machine; returns the median of the rounds' measured / baseline. Both
// must run on the calling thread: the time taken is its CPU time.
inline double medianRatioOfInterleavedRounds(int rounds, int iterations,
                                             const std::function<void()>& measured,
                                             const std::function<void()>& baseline) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double start = threadCpuSeconds();
        for (int i = 0; i < iterations; ++i) baseline();
        const double base = threadCpuSeconds() - start;
        start = threadCpuSeconds();
        for (int i = 0; i < iterations; ++i) measured();
        const double path = threadCpuSeconds() - start;
        ratios.push_back(path / base);
    }
    return median(std::move(ratios));
}

// The medians of paired exchanges, in microseconds; zero when none ran.
struct PairedMedians {
    double measured = 0;
    double baseline = 0;
};

// Each iteration runs the measured exchange and the baseline back to back, taking turns at
// going first, so both see the same machine load at the same moments. Each returns its time in
// microseconds, or a negative value when it failed (which ends the run with an error). The
// iteration time is their sum; the counters "<measuredName>_median_us",
// "<baselineName>_median_us" and "ratio" give the medians.
inline PairedMedians runPairedMedians(benchmark::State& state,
                                      const std::function<double()>& measured,
                                      const std::function<double()>& baseline,
                                      const std::string& measuredName,
                                      const std::string& baselineName) {
    std::vector<double> measuredSamples;
    std::vector<double> baselineSamples;
    bool measuredFirst = false;
    for (auto _ : state) {
        double path = 0;
        if (measuredFirst) path = measured();
        const double base = baseline();
        if (!measuredFirst) path = measured();
        measuredFirst = !measuredFirst;
        if (path < 0 || base < 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        state.SetIterationTime((path + base) / 1e6);
        measuredSamples.push_back(path);
        baselineSamples.push_back(base);
    }
    PairedMedians medians;
    if (measuredSamples.empty()) return medians;
    medians.measured = median(std::move(measuredSamples));
    medians.baseline = median(std::move(baselineSamples));
    state.counters[measuredName + "_median_us"] = medians.measured;
    state.counters[baselineName + "_median_us"] = medians.baseline;
    state.counters["ratio"] = medians.measured / medians.baseline;
    return medians;
}

// Prints "<measured>: median X us; <baseline>: median Y us; ratio R" when both ran, with
// " (goal <= G)" when a goal is given.
inline void printPairedMedians(const char* measured, const char* baseline,
                               const PairedMedians& medians, double goal = 0) {
    if (medians.measured <= 0 || medians.baseline <= 0) return;
    std::printf("%s: median %.1f us; %s: median %.1f us; ratio %.2f", measured, medians.measured,
                baseline, medians.baseline, medians.measured / medians.baseline);
    if (goal > 0) std::printf(" (goal <= %.2f)", goal);
    std::printf("\n");
}

// Prints every labelled pair (see printPairedMedians), then the worst ratio and the slowest
// measured time against their goals: "worst ratio R (goal <= G); slowest <what> T ms (goal <
// L ms)".
inline void printPairedResults(const std::map<std::string, PairedMedians>& results,
                               const char* baseline, double ratioGoal, const char* what,
                               double millisecondsGoal) {
    double worst = 0;
    double slowest = 0;
    for (const auto& [label, medians] : results) {
        printPairedMedians(label.c_str(), baseline, medians, ratioGoal);
        if (medians.baseline > 0) worst = std::max(worst, medians.measured / medians.baseline);
        slowest = std::max(slowest, medians.measured);
    }
    if (results.empty()) return;
    std::printf("worst ratio %.2f (goal <= %g); slowest %s %.0f ms (goal < %g ms)\n", worst,
                ratioGoal, what, slowest / 1000, millisecondsGoal);
}

}  // namespace kx_bench
