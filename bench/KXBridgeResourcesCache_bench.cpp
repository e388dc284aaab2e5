// Cost of the resource cache for a large bridge (63 lights, 64 groups, 200 scenes, 100
// schedules and a configuration): what a write costs its caller (validation, archiving,
// publication; the store queue is drained outside the timing), its parts, the background
// store, and decoding the stored archive on the first read of a process. The goal for a
// caller's write is under 5 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/CacheFixtures.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "testing/TemporaryContainer.h"

namespace {

std::shared_ptr<KXBridgeResourcesCache> largeCache() {
    return cachefixtures::makeCache(63, 64, 200, 100);
}

// Keeps the defaults file in a temporary container for the benchmark's life.
class TemporaryContainer {
public:
    TemporaryContainer() {
        if (!folder_.create("kx-cache-bench", "container")) std::abort();
        pf::UserDefaults::resetForTesting();
    }
    ~TemporaryContainer() {
        KXBridgeResourcesWriter::waitUntilStored();
        KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(nullptr);
        pf::UserDefaults::resetForTesting();
    }

private:
    kxtest::TemporaryContainer folder_;
};

void BM_WriteCallerSide(benchmark::State& state) {
    TemporaryContainer container;
    auto cache = largeCache();
    registerBridgeResourcesCacheClasses();
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(cache);
    for (auto _ : state) {
        bool written = KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr);
        benchmark::DoNotOptimize(written);
        state.PauseTiming();
        KXBridgeResourcesWriter::waitUntilStored();  // no store competes with the next write
        state.ResumeTiming();
    }
    state.counters["archive_bytes"] = archive ? static_cast<double>(archive->size()) : -1;
}
BENCHMARK(BM_WriteCallerSide)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
    auto cache = largeCache();
    for (auto _ : state) benchmark::DoNotOptimize(cache->isValid());
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_Archive(benchmark::State& state) {
    auto cache = largeCache();
    for (auto _ : state) {
        auto archive = pf::KeyedArchiver::archivedDataWithRootObject(cache);
        benchmark::DoNotOptimize(archive);
    }
}
BENCHMARK(BM_Archive)->Unit(benchmark::kMillisecond);

void BM_ArchiveTree(benchmark::State& state) {
    auto cache = largeCache();
    for (auto _ : state) {
        auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(cache);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_ArchiveTree)->Unit(benchmark::kMillisecond);

void BM_ArchiveTreeToBinary(benchmark::State& state) {
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(largeCache());
    for (auto _ : state) {
        auto data = pf::plist::write(*tree);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ArchiveTreeToBinary)->Unit(benchmark::kMillisecond);

void BM_BackgroundStore(benchmark::State& state) {
    TemporaryContainer container;
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(largeCache());
    auto defaults = pf::UserDefaults::standard();
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults->setObject(*archive, kKXBridgeResourcesCacheDefaultsKey));
    }
}
BENCHMARK(BM_BackgroundStore)->Unit(benchmark::kMillisecond);

void BM_FirstReadDecodesTheStoredArchive(benchmark::State& state) {
    TemporaryContainer container;
    if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(largeCache(), nullptr)) {
        state.SkipWithError("write refused");
        return;
    }
    KXBridgeResourcesWriter::waitUntilStored();
    auto optimizer = KXBridgeResourcesPerformanceOptimizer::sharedInstance();
    for (auto _ : state) {
        optimizer->setBridgeResourcesCache(nullptr);  // as in a new process
        benchmark::DoNotOptimize(KXBridgeResourcesReader::readBridgeResourcesCache());
    }
}
BENCHMARK(BM_FirstReadDecodesTheStoredArchive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
