// An idle SDK with the local heartbeat at 10 s against a fake bridge, for 10 s of real time:
// how often each thread of the process woke (its voluntary context switches from
// /proc/self/task/*/status), the fake bridge's own threads left out. The goal: nothing beyond
// the scheduler's 4 timeslot timers a second on the main thread and the one poll's own work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/Heartbeat/KXHeartbeat.h"
#include "sdk/HeartbeatProcessing/HeartbeatFullStateFixture.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "a1b2c3d4e5f6";

struct ThreadInfo {
    std::string name;
    long long switches = 0;
};

// Every thread of the process now: id -> name and context switches so far.
std::map<std::string, ThreadInfo> threads() {
    std::map<std::string, ThreadInfo> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadInfo info;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, info.name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // Each voluntary switch is one sleep, ended by one wakeup; involuntary switches are
            // preemptions by other work on the machine.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                info.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
        out[entry.path().filename().string()] = info;
    }
    return out;
}

void BM_IdleLocalHeartbeat(benchmark::State& state) {
    for (auto _ : state) {
        const auto beforeBridge = threads();
        kxtest::FakeBridge bridge;
        bridge.setFallback(
            kxtest::FakeReply::json(kxtest::HeartbeatFullState(bridge.address()).text()));
        // The server's pool starts with its listener; give it a moment, then take its threads.
        std::this_thread::sleep_for(300ms);
        std::set<std::string> bridgeThreads;
        for (const auto& [id, info] : threads()) {
            if (!beforeBridge.count(id)) bridgeThreads.insert(id);
        }

        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(bridge.address());
        configuration->setBridgeId(std::string(kxtest::kHeartbeatBridgeId));
        configuration->setSwversion(std::string("01031131"));
        configuration->setApiversion(std::string("1.10.0"));
        cache->setBridgeConfiguration(configuration);
        if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr)) {
            state.SkipWithError("the writer refused the cache");
            break;
        }
        KXLocalAuthenticationStorage::writeUsername(std::string(kUser),
                                                    std::string(kxtest::kHeartbeatBridgeId));

        auto heartbeat = KXHeartbeat::create();
        // Stops the main run loop when the first poll's result has been handled.
        struct Stopper {
            void stop(const pf::Notification&) { pf::RunLoop::main().stop(); }
        };
        auto stopper = std::make_shared<Stopper>();
        KXNotificationManager::defaultManager()->registerObject(
            stopper, &Stopper::stop, LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION);
        const auto start = std::chrono::steady_clock::now();
        const auto atStart = threads();
        heartbeat->setLocalHeartbeatInterval(10.0F, KXHeartbeatResourceTypeAll);
        heartbeat->startLocalHeartbeat();
        // As a host program runs: the main run loop itself.
        pf::RunLoop::main().run();
        const auto afterPoll = threads();
        const auto pollTime = std::chrono::steady_clock::now() - start;
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(stopper.get());
        const auto idle = 10s - std::chrono::duration_cast<std::chrono::milliseconds>(pollTime);
        pf::DispatchQueue::main()->after(idle, [] { pf::RunLoop::main().stop(); });
        pf::RunLoop::main().run();
        const auto atEnd = threads();
        heartbeat->stopLocalHeartbeat();

        const double idleSeconds = std::chrono::duration<double>(idle).count();
        long long pollTotal = 0, idleTotal = 0;
        std::printf(
            "wakeups by thread, fake bridge threads left out: the first poll (%.0f ms), "
            "then idle until 10 s (%.1f s, per second)\n",
            std::chrono::duration<double, std::milli>(pollTime).count(), idleSeconds);
        for (const auto& [id, info] : atEnd) {
            if (bridgeThreads.count(id)) continue;
            auto switchesAt = [&id = id](const std::map<std::string, ThreadInfo>& snapshot) {
                auto found = snapshot.find(id);
                return found == snapshot.end() ? 0LL : found->second.switches;
            };
            const long long poll = switchesAt(afterPoll) - switchesAt(atStart);
            const long long quiet = info.switches - switchesAt(afterPoll);
            pollTotal += poll;
            idleTotal += quiet;
            if (poll > 0 || quiet > 0) {
                std::printf("  %-8s %-16s poll %4lld  idle %4lld (%.1f/s)\n", id.c_str(),
                            info.name.c_str(), poll, quiet, quiet / idleSeconds);
            }
        }
        std::printf(
            "total: poll %lld, idle %lld (%.1f/s; the scheduler's timers: 4/s); %zu "
            "poll(s) sent\n",
            pollTotal, idleTotal, idleTotal / idleSeconds, bridge.requestCount());
        state.counters["poll_wakeups"] = static_cast<double>(pollTotal);
        state.counters["idle_wakeups_per_s"] = idleTotal / idleSeconds;
        KXBridgeResourcesWriter::waitUntilStored();
    }
}
BENCHMARK(BM_IdleLocalHeartbeat)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    kxtest::TemporaryContainer container;
    if (!container.create("kx-heartbeat-idle", "container")) return 1;
    pf::UserDefaults::resetForTesting();
    pf::RunLoop::main();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    pf::FileManager::setContainerDirectory(std::nullopt);
    return 0;
}
