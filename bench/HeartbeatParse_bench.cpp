// A full-state reply of the heartbeat (63 lights, 64 groups with a luminaire, 200 scenes, 100
// schedules, 60 sensors, 50 rules; about half a megabyte) from reply text to model objects and
// the cache's dictionaries, beside a plain JSON parse of the same bytes in the same run. The
// goal: the model path costs at most 1.5 times the plain parse. The cache write (validation,
// archive, store) is measured apart, and the last lines print the median ratio of interleaved
// rounds and the peak resident set size after each path.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RateRatio.h"
#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/HeartbeatProcessing/HeartbeatFullStateFixture.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"
#include "testing/TemporaryContainer.h"

namespace {

using Local = KXHeartbeatProcessingLocal;

const std::string& reply() {
    static const std::string text = kxtest::HeartbeatFullState("192.168.1.20").text();
    return text;
}

const KXBridgeConfiguration& polledConfiguration() {
    static const KXBridgeConfiguration configuration = [] {
        KXBridgeConfiguration c;
        c.setSwversion(std::string("01031131"));
        c.setApiversion(std::string("1.10.0"));
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(c.swversion(), c.apiversion());
        return c;
    }();
    return configuration;
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void plainParse() {
    auto json = pf::json::read(reply());
    benchmark::DoNotOptimize(json);
}

// What a full poll does between the reply and the cache write: the read, the parse of every
// list with one serializer selection, and the dictionaries with the luminaire split.
std::size_t modelParse() {
    static const KXBridgeResourcesCache empty;
    auto json = pf::json::read(reply());
    Local::FullState state = Local::parseFullState(*json, reply(), polledConfiguration());
    Local::AppliedState applied = Local::applyFullState(state, empty);
    benchmark::DoNotOptimize(applied);
    const auto& cache = *applied.cache;
    return (cache.lights() ? cache.lights()->size() : 0) +
           (cache.groups() ? cache.groups()->size() : 0) +
           (cache.scenes() ? cache.scenes()->size() : 0) +
           (cache.schedules() ? cache.schedules()->size() : 0) +
           (cache.sensors() ? cache.sensors()->size() : 0) +
           (cache.rules() ? cache.rules()->size() : 0);
}

// 60 + 61 + 200 + 100 + 60 + 50: the luminaire's three lights and its three groups leave.
constexpr std::size_t kResources = 531;

void BM_PlainJsonParse(benchmark::State& state) {
    for (auto _ : state) plainParse();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMillisecond);

void BM_FullStateToModel(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) count = modelParse();
    if (count != kResources) state.SkipWithError("the fixture did not give every resource");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_FullStateToModel)->Unit(benchmark::kMillisecond);

// The parts of the model path: the list parses alone (the serializers), and the
// dictionaries with the luminaire split alone (the heartbeat's own step).
void BM_ParseFullStateOnly(benchmark::State& state) {
    auto json = pf::json::read(reply());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Local::parseFullState(*json, reply(), polledConfiguration()));
    }
}
BENCHMARK(BM_ParseFullStateOnly)->Unit(benchmark::kMillisecond);

void BM_ApplyFullStateOnly(benchmark::State& state) {
    static const KXBridgeResourcesCache empty;
    auto json = pf::json::read(reply());
    Local::FullState parsed = Local::parseFullState(*json, reply(), polledConfiguration());
    for (auto _ : state) benchmark::DoNotOptimize(Local::applyFullState(parsed, empty));
}
BENCHMARK(BM_ApplyFullStateOnly)->Unit(benchmark::kMillisecond);

// The cache write of the polled state, apart: validation, archive and the defaults file.
void BM_CacheWrite(benchmark::State& state) {
    static const KXBridgeResourcesCache empty;
    auto json = pf::json::read(reply());
    Local::FullState parsed = Local::parseFullState(*json, reply(), polledConfiguration());
    auto cache = Local::applyFullState(parsed, empty).cache;
    for (auto _ : state) {
        if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr)) {
            state.SkipWithError("the writer refused the cache");
            break;
        }
        KXBridgeResourcesWriter::waitUntilStored();
    }
}
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond);

// Interleaved rounds of both paths; the median ratio of model to plain.
void printRatioAndMemory(long rssAtStart) {
    const double ratio = kx_bench::medianRatioOfInterleavedRounds(
        9, 10, [] { (void)modelParse(); }, plainParse);
    std::printf("full state to model / plain JSON parse: %.2f (goal <= 1.5; %zu bytes)\n", ratio,
                reply().size());
    std::printf("peak RSS: %ld KiB at start, %ld KiB after all runs\n", rssAtStart, peakRssKiB());
}

}  // namespace

int main(int argc, char** argv) {
    kxtest::TemporaryContainer container;
    if (!container.create("kx-heartbeat-bench", "container")) return 1;
    pf::UserDefaults::resetForTesting();
    (void)reply();
    (void)polledConfiguration();
    // Peak growth of one pass of each path, plain first: the model pass reuses what the plain
    // pass freed, so its growth is what it needs beyond that.
    const long rssAtStart = peakRssKiB();
    plainParse();
    const long rssAfterPlain = peakRssKiB();
    (void)modelParse();
    const long rssAfterModel = peakRssKiB();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatioAndMemory(rssAtStart);
    std::printf("peak RSS growth of one pass: plain JSON +%ld KiB, then model +%ld KiB more\n",
                rssAfterPlain - rssAtStart, rssAfterModel - rssAfterPlain);

    KXBridgeResourcesWriter::waitUntilStored();
    pf::FileManager::setContainerDirectory(std::nullopt);
    return 0;
}
