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
#include "bench/RateRatio.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/model/KXDevice.h"
#include "testing/BridgeEmulator.h"
#include "testing/TemporaryContainer.h"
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
        if (folder.create("kx-widget-tap-bench")) dir = folder.path();
        pf::FileManager::setContainerDirectory(dir + "/container");
        pf::UserDefaults::resetForTesting();
        pf::Keychain::resetForTesting();
        KXDevice::resetForTesting();
        companion::BridgeSettings settings;
        settings.ipAddress = bridge.address();
        settings.username = kUser;
        (void)companion::seedContainer(settings, companion::demoScenes());
        (void)companion::storeBridgeScenes(std::chrono::seconds(10));
        session =
            std::make_unique<widgethost::WidgetHostSession>(widgethost::SessionOptions{}, log);
    }
    ~Setup() {
        session.reset();
        bridge.stop();
        pf::FileManager::setContainerDirectory(std::nullopt);
    }
    kxtest::TemporaryContainer folder;
    std::string dir;
    StampingBridge bridge;
    std::ostringstream log;
    std::unique_ptr<widgethost::WidgetHostSession> session;
};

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

kx_bench::PairedMedians medians;

void BM_TapBesideBareCurlPut(benchmark::State& state) {
    Setup s;
    if (!s.session->isReady()) {
        state.SkipWithError(s.session->error().c_str());
        return;
    }
    const std::string url = "http://" + s.bridge.address() + "/api/" + kUser + "/groups/0/action";
    const std::string body = R"({"scene":"demo-relax-on-0"})";
    long tile = 0;
    medians = kx_bench::runPairedMedians(
        state,
        [&] {
            const double tap = tapTile(s, tile);
            tile = 1 - tile;
            return tap;
        },
        [&] { return bareCurlPut(s.bridge, url, body); }, "tap", "bare_put");
}

BENCHMARK(BM_TapBesideBareCurlPut)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    kx_bench::printPairedMedians("tap touch-up to the PUT's arrival", "bare libcurl PUT to arrival",
                                 medians, 1.3);
    return 0;
}
