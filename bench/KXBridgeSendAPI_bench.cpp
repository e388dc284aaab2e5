// Cost of the widget's tap on the local road: from the call of activateSceneWithIdentifier to
// its completion on the main queue, against a fake bridge on loopback, beside a bare libcurl
// PUT of the same body to the same server. Both open a fresh connection per exchange, as the
// requester's ephemeral sessions do. Each reports the median of its exchanges ("median_us");
// the goal is a send-API median at most 1.3 times the bare PUT's. The platform's transfers
// offer every encoding curl knows, and the fake bridge then compresses even a tiny reply, so a
// bare PUT that offers the same is measured too, as are the layers below the send API.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "c0ffee0user0token";
constexpr const char* kSceneId = "4e1c6b20e-on-0";

// A fake bridge, a temporary container and a cache bound to the bridge, for one benchmark run
// (never a static: pf's thread-local state is gone when statics are destroyed).
struct Setup {
    Setup() {
        char pattern[] = "/tmp/kx-sendapi-bench-XXXXXX";
        if (::mkdtemp(pattern)) dir = pattern;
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
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string dir;
    kxtest::FakeBridge bridge;
};

void reportMedian(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
}

void BM_SendAPIActivateScene(benchmark::State& state) {
    Setup s;
    auto api = KXBridgeSendAPI::create();
    std::vector<double> samples;
    for (auto _ : state) {
        bool done = false;
        bool failed = false;
        auto start = Clock::now();
        auto handle =
            api->activateSceneWithIdentifier(kSceneId, "0", [&](KXBridgeSendAPI::Errors errors) {
                failed = errors.has_value();
                done = true;
            });
        if (!pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10)) ||
            failed) {
            state.SkipWithError("scene recall failed");
            break;
        }
        std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    reportMedian(state, samples);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void bareCurlPut(benchmark::State& state, bool offerCompression) {
    Setup s;
    const std::string url = "http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action";
    const std::string body = JSONString(pf::Dictionary{{"scene", kSceneId}});
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        // The platform's transfers offer every encoding curl knows; the fake bridge then
        // compresses its reply.
        if (offerCompression) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        if (result != CURLE_OK || status != 200) {
            state.SkipWithError("bare PUT failed");
            break;
        }
        std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    reportMedian(state, samples);
}

void BM_BareCurlPut(benchmark::State& state) { bareCurlPut(state, false); }
void BM_BareCurlPutOfferingCompression(benchmark::State& state) { bareCurlPut(state, true); }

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

// Interleaved repetitions, so both paths see the same machine load.
BENCHMARK(BM_BareCurlPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SendAPIActivateScene)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareCurlPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SendAPIActivateScene)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareCurlPutOfferingCompression)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_SendAPIActivateScene)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_URLSessionPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_HttpRequesterPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
