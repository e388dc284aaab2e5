// Cost of the widget's tap on the local road: from the call of activateSceneWithIdentifier to
// its completion on the main queue, against a fake bridge on loopback, beside a bare libcurl
// PUT of the same body to the same server. Both open a fresh connection per exchange, as the
// requester's ephemeral sessions do. Run unpinned, as users run it; each iteration runs the two
// back to back, so both see the same machine load. The last line gives the two medians and
// their ratio (goal: at most 1.3). The layers below the send API are measured too
// ("median_us"), to tell where its time goes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareCurlPut.h"
#include "bench/RateRatio.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/Http/KXHttpRequester.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "c0ffee0user0token";
constexpr const char* kSceneId = "4e1c6b20e-on-0";

// A fake bridge, a temporary container and a cache bound to the bridge, for one benchmark run
// (never a static: pf's thread-local state is gone when statics are destroyed).
struct Setup {
    Setup() {
        if (folder.create("kx-sendapi-bench")) dir = folder.path();
        pf::FileManager::setContainerDirectory(dir);
        pf::UserDefaults::resetForTesting();
        pf::RunLoop::main();
        bridge.setFallback(kxtest::FakeReply::json(
            std::string(R"([{"success":{"/groups/0/action/scene":")") + kSceneId + "\"}}]"));
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(bridge.address());
        configuration->setUsername(std::string(kUser));
        cache->setBridgeConfiguration(configuration);
        (void)KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr);
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::nullopt,
                                                                   std::string("1.10.0"));
    }
    ~Setup() {
        KXBridgeResourcesWriter::waitUntilStored();
        pf::FileManager::setContainerDirectory(std::nullopt);
    }
    kxtest::TemporaryContainer folder;
    std::string dir;
    kxtest::FakeBridge bridge;
};

void reportMedian(benchmark::State& state, const std::vector<double>& samples) {
    if (!samples.empty()) state.counters["median_us"] = kx_bench::median(samples);
}

// One bare libcurl PUT of the scene recall's body; its time in microseconds, or a negative
// value when it failed.
double bareCurlPut(const std::string& url, const std::string& body) {
    auto start = Clock::now();
    const bool ok = kx_bench::bareCurlPut(url, body);
    std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    return ok ? elapsed.count() : -1;
}

// One scene recall from the call to its completion on the main queue; its time in
// microseconds, or a negative value when it failed.
double sceneRecall(KXBridgeSendAPI& api) {
    bool done = false;
    bool failed = false;
    auto start = Clock::now();
    auto handle = api.activateSceneWithIdentifier(kSceneId, "0", [&](KXBridgeSendAPI::Errors e) {
        failed = e.has_value();
        done = true;
    });
    if (!pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10)) || failed)
        return -1;
    std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    return elapsed.count();
}

// The two medians of the summary line, from the paired benchmark.
kx_bench::PairedMedians medians;

// Each iteration runs a bare PUT and a scene recall back to back (taking turns at going
// first), so both see the same machine load at the same moments.
void BM_SceneRecallBesideBareCurlPut(benchmark::State& state) {
    Setup s;
    auto api = KXBridgeSendAPI::create();
    const std::string url = "http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action";
    const std::string body = JSONString(pf::Dictionary{{"scene", kSceneId}});
    medians = kx_bench::runPairedMedians(
        state, [&] { return sceneRecall(*api); }, [&] { return bareCurlPut(url, body); }, "recall",
        "bare_put");
}

// The layers below the send API, to tell where its time goes.
void BM_URLSessionPut(benchmark::State& state) {
    Setup s;
    const std::string body = JSONString(pf::Dictionary{{"scene", kSceneId}});
    pf::URLRequest request;
    request.setURL(
        pf::URL::parse("http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action"));
    request.setHTTPMethod("PUT");
    request.setHTTPBody(pf::Data(body.begin(), body.end()));
    std::vector<double> samples;
    for (auto _ : state) {
        bool done = false;
        auto start = Clock::now();
        auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
        auto task = session->dataTaskWithRequest(request, [&](auto, auto, auto) {
            pf::DispatchQueue::main()->async([&] { done = true; });
        });
        task->resume();
        pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10));
        std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    reportMedian(state, samples);
}

void BM_HttpRequesterPut(benchmark::State& state) {
    Setup s;
    const std::string body = JSONString(pf::Dictionary{{"scene", kSceneId}});
    const std::string url = "http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action";
    std::vector<double> samples;
    for (auto _ : state) {
        bool done = false;
        auto start = Clock::now();
        auto requester = KXHttpRequester::create();
        requester->setUrl(url);
        requester->setMethod(std::string("PUT"));
        requester->setBody(pf::Data(body.begin(), body.end()));
        requester->runWithCompletionHandler([&](auto, auto, auto, auto) { done = true; });
        pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10));
        std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    reportMedian(state, samples);
}

BENCHMARK(BM_SceneRecallBesideBareCurlPut)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(4.0);
BENCHMARK(BM_URLSessionPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_HttpRequesterPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    kx_bench::printPairedMedians("scene recall to main-queue completion", "bare libcurl PUT",
                                 medians, 1.3);
    return 0;
}
