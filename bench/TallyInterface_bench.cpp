// The analytics SDK's public interface, each path beside a bare baseline in the same run:
//  - the caller's cost of logEvent:withParameters: (median of single calls), beside handing a
//    block with the same payload to a bare serial queue;
//  - the SDK queue's throughput recording events, beside empty blocks through a serial queue;
//  - a 1000-event session from pause to the service's accepted answer on loopback HTTPS, beside
//    a bare POST of the same report bytes through the same URL session stack.
// The program ends with one line per path. Goals: median caller cost <= 5 us, >= 100k events/s,
// pause to accepted <= 150 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <vector>

#include "analytics/Tally.h"
#include "analytics/TallyImpl.h"
#include "analytics/sender/TallyDataSender.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyNetworkUtil.h"
#include "analytics/support/TallyUtil.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "testing/FakeAnalyticsService.h"
#include "testing/TemporaryContainer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The SDK started once against a loopback service, in a container of its own.
struct Started {
    // Order of setup: make the container and the device identifier file, register an empty answer
    // for report POSTs, and point the environment at the loopback service's URL and CA. Only then
    // is the session started, and the constructor waits until it has settled.
    Started() {
        // If the folder can't be created, path stays empty and the container directory becomes
        // "/container".
        if (folder.create("tally-interface-bench")) path = folder.path();
        pf::FileManager::setContainerDirectory(path + "/container");
        const std::string device = path + "/container/Library/Device";
        pf::FileManager::createDirectory(device);
        pf::FileManager::writeFileAtomically(device + "/identifierForVendor",
                                             std::string("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\n"));
        service.on("POST", service.reportPath(), kxtest::FakeAnalyticsService::answer({}));
        ::setenv("KX_TALLY_SERVICE_URL", service.reportURL().c_str(), 1);
        ::setenv("KX_TALLY_SERVICE_ANCHORS", service.ca().derBase64().c_str(), 1);
        Tally::setLogLevel(0);
        Tally::startSession("BENCH1234BENCH5678XY");
        settle();
    }

    // Waits for the queue, then for every upload to be answered.
    void settle() {
        // The empty sync block returns only after every block queued earlier has run, so uploads
        // those blocks start are visible to the polling below.
        TallyImpl::instance()->queue()->sync([] {});
        pf::RunLoop::main().runUntil(
            [] {
                // Set before the sync. A missing sender counts as zero running tasks, so with no
                // sender the wait ends at once. The wait gives up after 30 seconds.
                std::size_t running = 1;
                TallyImpl::instance()->queue()->sync([&] {
                    auto sender = TallyDataSender::instance();
                    running = sender ? sender->runningTasks().size() : 0;
                });
                return running == 0;
            },
            std::chrono::seconds(30));
    }
    // A fresh session (the previous one goes to the saved sessions and out).
    void freshSession() {
        // The settle afterwards lets the upload of the previous session finish, so no benchmark
        // starts with a request still in flight.
        Tally::createAndSendSession();
        settle();
    }

    kxtest::TemporaryContainer folder;
    std::string path;
    kxtest::FakeAnalyticsService service;
};

Started& started() {
    // Set up on the first call; every benchmark that uses the SDK goes through this shared
    // instance.
    static Started shared;
    return shared;
}

const pf::Dictionary& parameters() {
    static const pf::Dictionary shared{{"type", pf::Value("scene")}, {"tiles", pf::Value("6")}};
    return shared;
}

// nth_element reorders values in place and returns the upper middle element. For example, 20
// iterations × 1000 calls gives 20000 values and index 10000. The vector must not be empty.
double median(std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A fresh session is made untimed in each iteration. Each of the 1000 calls is then timed on its
// own, and the median is taken over all of them.
void BM_LogEventCallerCost(benchmark::State& state) {
    auto& sdk = started();
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        sdk.freshSession();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(
                Tally::logEventWithParameters("Widget_SceneRecalled", parameters()));
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    state.counters["median_us"] = median(micros);
}
BENCHMARK(BM_LogEventCallerCost)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BareQueueHandOff(benchmark::State& state) {
    auto queue = pf::DispatchQueue::createSerial("bench.bare");
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const auto start = Clock::now();
            std::string name = "Widget_SceneRecalled";
            // The block captures copies of the name and parameters, giving the baseline a payload
            // of the same shape.
            queue->async([name, copy = parameters()] { benchmark::DoNotOptimize(name); });
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // The drain is inside the timed region but outside the per-call timings, so it affects
        // only the run's total time.
        queue->sync([] {});
    }
    state.counters["median_us"] = median(micros);
}
BENCHMARK(BM_BareQueueHandOff)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_QueueThroughput(benchmark::State& state) {
    auto& sdk = started();
    for (auto _ : state) {
        state.PauseTiming();
        sdk.freshSession();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            Tally::logEventWithParameters("Widget_SceneRecalled", parameters());
        // Draining the SDK queue inside the timed region means all 1000 events are counted as
        // recorded. With UseRealTime, items_per_second is measured in wall time.
        TallyImpl::instance()->queue()->sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_QueueThroughput)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_BareQueueThroughput(benchmark::State& state) {
    auto queue = pf::DispatchQueue::createSerial("bench.throughput");
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) queue->async([] {});
        queue->sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BareQueueThroughput)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Written by BM_PauseToAccepted and read by main for its summary line.
std::size_t gReportBytes = 0;

// Untimed: activate, start a fresh session, log 1000 events under 50 names (e0..e49), drain the
// queue and clear the log. Timed: the pause, the first request reaching the service, and settling
// until no upload is running.
void BM_PauseToAccepted(benchmark::State& state) {
    auto& sdk = started();
    for (auto _ : state) {
        state.PauseTiming();
        Tally::applicationDidBecomeActive();
        sdk.freshSession();
        for (int i = 0; i < 1000; ++i) {
            Tally::logEventWithParameters("e" + std::to_string(i % 50), parameters());
        }
        TallyImpl::instance()->queue()->sync([] {});
        // The service's log would otherwise hold every earlier report, and polling copies it.
        sdk.service.clearLog();
        state.ResumeTiming();
        Tally::pauseSession();
        pf::RunLoop::main().runUntil([&] { return sdk.service.requestCount() > 0; },
                                     std::chrono::seconds(30));
        sdk.settle();  // the answer is read and the block removed
        state.PauseTiming();
        // The size of the last report body, read with the timing paused.
        gReportBytes = sdk.service.reportRequests().back().body.size();
        state.ResumeTiming();
    }
    state.counters["body_bytes"] = static_cast<double>(gReportBytes);
}
BENCHMARK(BM_PauseToAccepted)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BarePost(benchmark::State& state) {
    auto& sdk = started();
    // Posts the body of the last report the service received, so it expects an earlier report in
    // the service's log.
    const std::string body = sdk.service.reportRequests().back().body;
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(),
                                          TallyNetworkUtil::sessionDelegate());
    for (auto _ : state) {
        pf::URLRequest request(pf::URL::parse(sdk.service.reportURL()));
        request.setHTTPMethod("POST");
        request.setHTTPBody(pf::Data(body.begin(), body.end()));
        // The completion handler fulfils the promise, and the wait blocks until the answer
        // arrives. Each iteration therefore times one full round trip.
        std::promise<void> done;
        auto task =
            session->dataTaskWithRequest(request, [&](auto, auto, auto) { done.set_value(); });
        task->resume();
        done.get_future().wait();
    }
}
BENCHMARK(BM_BarePost)->Unit(benchmark::kMillisecond)->Iterations(10);

class Keeper : public benchmark::ConsoleReporter {
public:
    // Records each run's adjusted real time (in ms, since every benchmark here uses that unit) and
    // each counter under "name/counter". It then prints as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            ms[name] = run.GetAdjustedRealTime();
            for (const auto& [key, counter] : run.counters)
                counters[name + "/" + key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
    std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    // Missing keys give 0.0, and the checks below skip any line whose values are not positive.
    auto value = [&](const std::string& key) {
        auto it = keeper.counters.find(key);
        return it == keeper.counters.end() ? 0.0 : it->second;
    };
    // The keys carry the "/iterations:20" and "/real_time" suffixes that Iterations() and
    // UseRealTime() add to run names.
    const double caller = value("BM_LogEventCallerCost/iterations:20/median_us");
    const double bare = value("BM_BareQueueHandOff/iterations:20/median_us");
    if (caller > 0 && bare > 0) {
        std::printf(
            "logEvent:withParameters: median %.2f us, bare queue hand-off %.2f us, ratio %.1f\n",
            caller, bare, caller / bare);
    }
    const double rate = value("BM_QueueThroughput/iterations:20/real_time/items_per_second");
    const double bareRate =
        value("BM_BareQueueThroughput/iterations:20/real_time/items_per_second");
    if (rate > 0 && bareRate > 0) {
        std::printf("queue %.0f events/s, bare serial queue %.0f blocks/s, ratio %.2f\n", rate,
                    bareRate, bareRate / rate);
    }
    auto pause = keeper.ms.find("BM_PauseToAccepted/iterations:10");
    auto post = keeper.ms.find("BM_BarePost/iterations:10");
    // The check post > 0 keeps the division below defined.
    if (pause != keeper.ms.end() && post != keeper.ms.end() && post->second > 0) {
        std::printf(
            "1000-event session pause to accepted %.1f ms (%zu body bytes), bare POST %.1f ms, "
            "ratio %.1f\n",
            pause->second, gReportBytes, post->second, pause->second / post->second);
    }
    // Called only after all benchmarks have run and the summary has been printed.
    Tally::shutdown();
    return 0;
}
