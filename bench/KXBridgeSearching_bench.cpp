// The bridge search's address scan as users run it: 127.0.0.1 to 127.0.0.254 probed through
// the search's operation queue (at most 60 probes at once, each a URL session task waited on
// from a queue thread), with fake bridges on 127.0.0.7 and 127.0.0.9 and every other probe
// refused at once. Beside it, the bare baseline: the same 254 requests resumed at once on the
// platform's URL sessions from one thread, nothing waited on. Reported: wall time per scan,
// the queue's threads and the most probes in flight, and the ratio to the baseline.
// Goal: a scan under 1 s with never more than 60 probes in flight.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Semaphore.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "platform/URLSession.h"
#include "sdk/BridgeSearch/KXBridgeSearching.h"
#include "sdk/model/KXDevice.h"
#include "testing/FakeBridge.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Bridges {
    Bridges() : first("127.0.0.7", 0), second("127.0.0.9", first.port()) {
        first.on("GET", "/api/config",
                 kxtest::FakeReply::json(R"({"name":"One","bridgeid":"0a1122fffe0000aa"})"));
        second.on("GET", "/api/config",
                  kxtest::FakeReply::json(R"({"name":"Two","mac":"02:11:22:aa:bb:cc"})"));
        KXDevice::setLocalInterfaceNames({"lo"});
    }
    kxtest::FakeBridge first;
    kxtest::FakeBridge second;
};

double lastScanSeconds = 0;

void BM_ScanThroughSearch(benchmark::State& state) {
    Bridges bridges;
    std::size_t threads = 0, inFlight = 0, found = 0;
    for (auto _ : state) {
        auto search = KXBridgeSearching::createWithIpSearch();
        search->setProbePort(static_cast<std::uint16_t>(bridges.first.port()));
        bool done = false;
        const auto start = SteadyClock::now();
        search->startSearchWithCompletionHandler([&](auto map) {
            done = true;
            found = map ? map->size() : 0;
        });
        pf::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(60));
        lastScanSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(lastScanSeconds);
        threads = std::max(threads, search->queue()->threadCount());
        inFlight = std::max(inFlight, search->queue()->peakConcurrentOperationCount());
    }
    state.counters["bridges"] = static_cast<double>(found);
    state.counters["queue_threads"] = static_cast<double>(threads);
    state.counters["max_in_flight"] = static_cast<double>(inFlight);
}

void BM_BareRequestsBaseline(benchmark::State& state) {
    Bridges bridges;
    const std::string port = std::to_string(bridges.first.port());
    for (auto _ : state) {
        pf::Semaphore done(0);
        const auto start = SteadyClock::now();
        std::vector<std::shared_ptr<pf::URLSessionDataTask>> tasks;
        for (int n = 1; n <= 254; ++n) {
            pf::URLRequest request(
                pf::URL::parse("http://127.0.0." + std::to_string(n) + ":" + port + "/api/config"));
            request.setTimeoutInterval(std::chrono::seconds(2));
            auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
            auto task =
                session->dataTaskWithRequest(request, [&](auto, auto, auto) { done.signal(); });
            task->resume();
            tasks.push_back(task);
        }
        for (int n = 0; n < 254; ++n) done.wait();
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        if (seconds > 0) state.counters["search_to_bare"] = lastScanSeconds / seconds;
    }
}

BENCHMARK(BM_ScanThroughSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareRequestsBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
