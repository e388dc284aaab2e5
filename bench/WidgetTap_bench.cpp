// Cost of a tap on a tile, as the user feels it: from the touch-up to the scene recall's PUT
// arriving at the bridge, beside a bare libcurl PUT of the same body to the same server, both
// timed to the server's own arrival stamp. The widget runs in the widget host on the virtual
// clock (the grid's 0.3 s double-tap wait is advanced, not slept); taps alternate between two
// tiles so every one recalls a scene. Run unpinned; each iteration runs the two back to back,
// taking turns at going first. The last line gives both medians and their ratio (goal: at
// most 1.3).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BareCurlPut.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/model/KXDevice.h"
#include "testing/BridgeEmulator.h"
#include "tools/companion/CompanionContainer.h"
#include "tools/widget-host/WidgetHostSession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "c0ffee0user0token";

// The bridge emulator, stamping the moment each request has arrived (its body read).
class StampingBridge : public kxtest::BridgeEmulator {
public:
    StampingBridge() : kxtest::BridgeEmulator(options()) {}
    Clock::time_point lastArrival() const { return Clock::time_point(Clock::duration(last_)); }
    std::uint64_t arrivals() const { return count_; }

protected:
    std::optional<kxtest::FakeReply> computeReply(const kxtest::RecordedRequest& request) override {
        last_ = Clock::now().time_since_epoch().count();
        ++count_;
        return kxtest::BridgeEmulator::computeReply(request);
    }
    static Options options() {
        Options options;
        options.user = kUser;
        return options;
    }

private:
    std::atomic<Clock::rep> last_{0};
    std::atomic<std::uint64_t> count_{0};
};

// A temporary container seeded with the bridge and the demo scenes, for one benchmark run.
struct Setup {
    Setup() {
        char pattern[] = "/tmp/kx-widget-tap-bench-XXXXXX";
        if (::mkdtemp(pattern)) dir = pattern;
        pf::FileManager::setContainerDirectory(dir + "/container");
        pf::UserDefaults::resetForTesting();
        pf::Keychain::resetForTesting();
        KXDevice::resetForTesting();
        companion::BridgeSettings settings;
        settings.ipAddress = bridge.address();
        settings.username = kUser;
        (void)companion::seedContainer(settings, companion::demoScenes());
        (void)companion::storeBridgeScenes(std::chrono::seconds(10));
        session = std::make_unique<widgethost::WidgetHostSession>(widgethost::SessionOptions{},
                                                                  log);
    }
    ~Setup() {
        session.reset();
        bridge.stop();
        pf::FileManager::setContainerDirectory(std::nullopt);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string dir;
    StampingBridge bridge;
    std::ostringstream log;
    std::unique_ptr<widgethost::WidgetHostSession> session;
};

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Waits (pumping the main loop) for the next arrival at the bridge.
bool waitForArrival(const StampingBridge& bridge, std::uint64_t before) {
    return pf::RunLoop::main().runUntil([&] { return bridge.arrivals() > before; },
                                        std::chrono::seconds(10));
}

// One bare libcurl PUT; microseconds from its start to its arrival, negative on failure.
double bareCurlPut(StampingBridge& bridge, const std::string& url, const std::string& body) {
    const auto before = bridge.arrivals();
    const auto start = Clock::now();
    const bool ok = kx_bench::bareCurlPut(url, body);
    if (!ok || bridge.arrivals() <= before) return -1;
    std::chrono::duration<double, std::micro> elapsed = bridge.lastArrival() - start;
    return elapsed.count();
}

// One tap on tile n; microseconds from its touch-up to the recall's arrival, negative on
// failure. Waits for the activation to end before it returns.
double tapTile(Setup& s, long n) {
    auto tile = s.session->tile(n);
    auto* driver = s.session->driver();
    if (!tile || !driver) return -1;
    const auto before = s.bridge.arrivals();
    const ui::Point point = driver->centerOf(*tile);
    driver->touchDown(point);
    const auto start = Clock::now();
    driver->touchUp();
    driver->advance(0.3);  // the single tap waits until a double tap is ruled out
    if (!waitForArrival(s.bridge, before)) return -1;
    std::chrono::duration<double, std::micro> elapsed = s.bridge.lastArrival() - start;
    if (!s.session->waitIdle(std::chrono::seconds(10))) return -1;
    return elapsed.count();
}

double tapMedian = 0;
double bareMedian = 0;

void BM_TapBesideBareCurlPut(benchmark::State& state) {
    Setup s;
    if (!s.session->isReady()) {
        state.SkipWithError(s.session->error().c_str());
        return;
    }
    const std::string url = "http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action";
    const std::string body = R"({"scene":"demo-relax-on-0"})";
    std::vector<double> taps;
    std::vector<double> bare;
    bool tapFirst = false;
    long tile = 0;
    for (auto _ : state) {
        double tap = 0;
        double put = 0;
        if (tapFirst) tap = tapTile(s, tile);
        put = bareCurlPut(s.bridge, url, body);
        if (!tapFirst) tap = tapTile(s, tile);
        tapFirst = !tapFirst;
        tile = 1 - tile;
        if (tap < 0 || put < 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        state.SetIterationTime((tap + put) / 1e6);
        taps.push_back(tap);
        bare.push_back(put);
    }
    if (taps.empty()) return;
    tapMedian = median(taps);
    bareMedian = median(bare);
    state.counters["tap_median_us"] = tapMedian;
    state.counters["bare_put_median_us"] = bareMedian;
    state.counters["ratio"] = tapMedian / bareMedian;
}

BENCHMARK(BM_TapBesideBareCurlPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tapMedian > 0 && bareMedian > 0) {
        std::printf(
            "tap touch-up to the PUT's arrival: median %.1f us; bare libcurl PUT to arrival: "
            "median %.1f us; ratio %.2f (goal <= 1.30)\n",
            tapMedian, bareMedian, tapMedian / bareMedian);
    }
    return 0;
}
