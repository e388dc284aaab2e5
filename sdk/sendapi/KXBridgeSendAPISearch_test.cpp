/*
 * Drives the new-device search of KXBridgeSendAPI against a FakeBridge under a virtual clock, so
 * each poll that falls due can be released by hand. Each test registers replies for the GET on
 * /lights/new or /sensors/new and starts a search. runSearchToItsEnd then alternates between
 * serving the main run loop and advancing the clock until the recording delegate's last event is
 * "finished" or "failed". SetUp writes a resources cache naming the bridge before any search
 * starts, and TearDown cancels the search before dropping the API. Request counts and elapsed
 * virtual time together pin down the polling schedule, its limit and the failure codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXSearchForNewDevicesDelegate.h"
#include "testing/FakeBridge.h"
#include "testing/Quiet.h"
#include "testing/TemporaryContainer.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeReply;
using Events = std::vector<std::string>;

// Part of every request path that path() builds, so the bridge routes and the GET counts depend on
// it.
constexpr const char* kUser = "search-user-key";
// The reply to the POST that starts a search; SetUp registers it for both lights and sensors.
const std::string kSearching = R"([{"success":{"/lights":"Searching for new devices"}}])";
// While the scan reads "active" the search keeps polling.
const std::string kActive = R"({"lastscan":"active"})";
// Carries one found light and a lastscan other than "active", which PollsWhileTheScanIsActive
// expects to end the search as finished.
const std::string kDone = R"({"7":{"name":"Bed lamp 7"},"lastscan":"2024-01-01T00:00:42"})";

// Records what a search tells its delegate.
class Delegate : public KXSearchForNewDevicesDelegate {
public:
    void qoraDeviceSearchStarted() override { events.push_back("started"); }
    void qoraDeviceSearchFinished() override { events.push_back("finished"); }
    // Appends each error's code to "failed", or -1 for a null error, so one bridge error reads
    // "failed 100".
    void qoraDeviceSearchFailed(const std::vector<pf::ErrorPtr>& errors) override {
        std::string event = "failed";
        for (const auto& error : errors) event += " " + std::to_string(error ? error->code() : -1);
        events.push_back(event);
    }
    Events events;
};

class KXBridgeSendAPISearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The container must exist before the defaults are reset and the cache is written into
        // them.
        ASSERT_TRUE(container.create("kx-search", "container"));
        pf::UserDefaults::resetForTesting();
        pf::RunLoop::main();
        // A version under which both light and sensor searches can start;
        // NoSerializerFailsAtOnceAndSendsNothing switches back to the default version to see them
        // refused.
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::string("01031131"),
                                                                   std::string("1.10.0"));
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(bridge.address());
        configuration->setUsername(std::string(kUser));
        // The search reads its address and user from this cached configuration to build every
        // request.
        cache->setBridgeConfiguration(configuration);
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
        // Every search begins with this POST; only StartFailures answers it differently, through a
        // bridge of its own.
        bridge.on("POST", path("/lights"), FakeReply::json(kSearching));
        bridge.on("POST", path("/sensors"), FakeReply::json(kSearching));
    }
    void TearDown() override {
        // Cancelling first withdraws any scheduled poll, so none stays pending once the API is
        // dropped; the later steps restore the shared version and defaults for the next test.
        api->cancelSearch();
        api.reset();
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        KXBridgeResourcesWriter::waitUntilStored();
        pf::UserDefaults::resetForTesting();
    }
    static std::string path(const std::string& rest) { return std::string("/api/") + kUser + rest; }

    // Counts only GETs on the exact path, that is, the polls of one kind of search.
    std::size_t gets(const std::string& resource) const {
        std::size_t count = 0;
        for (const auto& request : bridge.requests()) {
            if (request.method == "GET" && request.path == path(resource)) ++count;
        }
        return count;
    }
    // Serves the main run loop until the condition holds.
    static bool until(const std::function<bool()>& condition) {
        // Returns false if the condition is still false after 10 seconds of real time; callers
        // assert on it.
        return pf::RunLoop::main().runUntil(condition, 10s);
    }
    // Lets the search's replies arrive and its polls fall due until it has ended.
    void runSearchToItsEnd(Delegate& delegate) {
        // The 400-step bound stops a search that never ends from looping forever; at 2 seconds a
        // step it covers 800 virtual seconds, well past the 300 seconds
        // AnAlwaysActiveScanEndsAtTheLimit observes.
        for (int step = 0; step < 400 && !ended(delegate); ++step) {
            // A poll is due once the last reply was handled and the next poll scheduled.
            until([&] { return ended(delegate) || clock->pendingCount() > 0; });
            if (ended(delegate)) break;
            // One poll interval: PollsWhileTheScanIsActive shows one GET per 2 seconds after the
            // first.
            clock->advance(2s);
        }
    }
    // "started" alone means the search is still running; an empty list means it has not begun.
    static bool ended(const Delegate& delegate) {
        return !delegate.events.empty() && (delegate.events.back() == "finished" ||
                                            delegate.events.back().starts_with("failed"));
    }

    kxtest::TemporaryContainer container;
    // clock is declared before useClock so useClock is built from it and destroyed first; bridge
    // and api are then built while the virtual clock is installed.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    kxtest::FakeBridge bridge;
    std::shared_ptr<KXBridgeSendAPI> api = KXBridgeSendAPI::create();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

// Three "active" replies then kDone: one GET right after the POST and one per 2-second step, so 4
// GETs take 3 × 2 = 6 virtual seconds.
TEST_F(KXBridgeSendAPISearchTest, PollsWhileTheScanIsActive) {
    bridge.on("GET", path("/lights/new"), FakeReply::json(kActive));
    bridge.on("GET", path("/lights/new"), FakeReply::json(kActive));
    bridge.on("GET", path("/lights/new"), FakeReply::json(kActive));
    bridge.on("GET", path("/lights/new"), FakeReply::json(kDone));
    const auto start = clock->now();
    EXPECT_TRUE(api->searchForNewLightsWithDelegate(delegate));
    EXPECT_EQ(delegate, api->searchDelegate());
    runSearchToItsEnd(*delegate);

    EXPECT_EQ((Events{"started", "finished"}), delegate->events);
    EXPECT_EQ(4u, gets("/lights/new"));
    EXPECT_EQ(6s, clock->now() - start);
    // A finished search releases its delegate and reports zero search seconds.
    EXPECT_FALSE(api->searchDelegate());
    EXPECT_EQ(0, api->searchSeconds());
    auto post = bridge.requests().front();
    EXPECT_EQ("POST", post.method);
    EXPECT_EQ(path("/lights"), post.path);
    // A plain light search posts no body.
    EXPECT_EQ("", post.body);
}

// One "active" reply answers every poll; the search still ends as finished, not failed, after 300
// virtual seconds: the first GET plus 150 polls at 2 seconds, 151 GETs.
TEST_F(KXBridgeSendAPISearchTest, AnAlwaysActiveScanEndsAtTheLimit) {
    bridge.on("GET", path("/sensors/new"), FakeReply::json(kActive));
    const auto start = clock->now();
    api->searchForNewSensorsWithSerials({"A1B2C3"}, delegate);
    runSearchToItsEnd(*delegate);
    EXPECT_EQ((Events{"started", "finished"}), delegate->events);
    EXPECT_EQ(151u, gets("/sensors/new"));
    EXPECT_EQ(300s, clock->now() - start);
    // Reading and rewriting the body compares it as JSON regardless of spacing; the serials go
    // under "deviceid".
    EXPECT_EQ(R"({"deviceid":["A1B2C3"]})",
              pf::json::write(*pf::json::read(bridge.requests().front().body)).value());
}

// Status 500 on every poll does not fail the search: polling runs to the same 151-GET limit and
// ends as finished.
TEST_F(KXBridgeSendAPISearchTest, AnUnreachableBridgeEndsAtTheLimitToo) {
    bridge.on("GET", path("/lights/new"), FakeReply::json("[]", 500));
    api->searchForNewLightsWithDelegate(delegate);
    runSearchToItsEnd(*delegate);
    EXPECT_EQ((Events{"started", "finished"}), delegate->events);
    EXPECT_EQ(151u, gets("/lights/new"));
}

TEST_F(KXBridgeSendAPISearchTest, ASensorSearchReplacesALightSearch) {
    // The light poll gets no reply, so it stays outstanding, which searchStatusRequest then
    // reports.
    bridge.on("GET", path("/lights/new"), FakeReply::silence());
    // lastscan "none" is not "active", so the sensor search ends after its first poll.
    bridge.on("GET", path("/sensors/new"), FakeReply::json(R"({"lastscan":"none"})"));
    api->searchForNewLightsWithDelegate(delegate);
    ASSERT_TRUE(until([&] { return gets("/lights/new") == 1; }));
    ASSERT_TRUE(api->searchStatusRequest());

    auto second = std::make_shared<Delegate>();
    // Starting the sensor search ends the light search with "finished" before the call returns and
    // takes over the delegate slot.
    api->searchForNewSensorsWithDelegate(second);
    EXPECT_EQ((Events{"started", "finished"}), delegate->events);
    EXPECT_EQ(second, api->searchDelegate());
    runSearchToItsEnd(*second);
    EXPECT_EQ((Events{"started", "finished"}), second->events);
    // The cancelled light poll's code 26 arrives and changes nothing; no light poll follows.
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    clock->advance(10s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(1u, gets("/lights/new"));
    EXPECT_EQ(1u, gets("/sensors/new"));
    EXPECT_EQ((Events{"started", "finished"}), delegate->events);
    EXPECT_EQ((Events{"started", "finished"}), second->events);
}

// A search refused at its start fails at once with the bridge's code: an error entry gives 100,
// status 500 gives 21; only the POST is sent and the delegate slot is cleared.
TEST_F(KXBridgeSendAPISearchTest, StartFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        Events events;
    };
    const Case cases[] = {
        {"error entry",
         FakeReply::json(R"([{"error":{"type":3,"address":"/lights","description":"x"}}])"),
         {"failed 100"}},
        {"status 500", FakeReply::json(kSearching, 500), {"failed 21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::FakeBridge peer;
        peer.on("POST", path("/lights"), c.reply);
        // The cache is copied so only its configuration changes; each case points the API at its
        // own bridge.
        auto cache = KXBridgeResourcesReader::readBridgeResourcesCache()->copy();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(peer.address());
        configuration->setUsername(std::string(kUser));
        cache->setBridgeConfiguration(configuration);
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
        auto failing = std::make_shared<Delegate>();
        api->searchForNewLightsWithDelegate(failing);
        ASSERT_TRUE(until([&] { return ended(*failing); }));
        ASSERT_TRUE(kxtest::waitForQuiet({&peer}));
        EXPECT_EQ(c.events, failing->events);
        EXPECT_EQ(1u, peer.requestCount());
        EXPECT_FALSE(api->searchDelegate());
    }
}

// Both searches fail before returning with code 80; getNewFoundSensors returns false and calls its
// handler once, at once, with no results; the bridge receives nothing.
TEST_F(KXBridgeSendAPISearchTest, NoSerializerFailsAtOnceAndSendsNothing) {
    // The oldest bridge version: lights only, and a light serializer that cannot create.
    KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
    api->searchForNewLightsWithSerials({"A1"}, delegate);
    api->searchForNewSensorsWithDelegate(delegate);
    EXPECT_EQ((Events{"failed 80", "failed 80"}), delegate->events);
    int calls = 0;
    EXPECT_FALSE(api->getNewFoundSensors([&](std::optional<pf::Dictionary> found,
                                             std::optional<std::string> lastScan,
                                             KXBridgeSendAPI::Errors errors) {
        ++calls;
        EXPECT_FALSE(found);
        EXPECT_FALSE(lastScan);
        ASSERT_TRUE(errors);
        EXPECT_EQ(80, errors->front()->code());
    }));
    EXPECT_EQ(1, calls);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(0u, bridge.requestCount());
}

// The delegate is dropped once the first poll is scheduled; the due poll still goes out, but its
// reply schedules none after it.
TEST_F(KXBridgeSendAPISearchTest, ADelegateThatWentAwayEndsTheSearchSilently) {
    bridge.on("GET", path("/lights/new"), FakeReply::json(kActive));
    api->searchForNewLightsWithDelegate(delegate);
    ASSERT_TRUE(until([&] { return clock->pendingCount() > 0; }));
    std::weak_ptr<Delegate> gone = delegate;
    delegate.reset();
    clock->advance(2s);
    ASSERT_TRUE(until([&] { return gets("/lights/new") == 2; }));
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(0u, clock->pendingCount());
    clock->advance(10s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(2u, gets("/lights/new"));
    // The API holds no reference that keeps the delegate alive.
    EXPECT_FALSE(gone.lock());
}

// While a poll is scheduled searchSeconds reads 2; cancelling removes the timer, no further GET
// follows and the delegate never hears "finished".
TEST_F(KXBridgeSendAPISearchTest, CancelWithdrawsTheScheduledPoll) {
    bridge.on("GET", path("/lights/new"), FakeReply::json(kActive));
    api->searchForNewLightsWithDelegate(delegate);
    ASSERT_TRUE(until([&] { return clock->pendingCount() > 0; }));
    EXPECT_EQ(2, api->searchSeconds());
    api->cancelSearch();
    EXPECT_EQ(0u, clock->pendingCount());
    clock->advance(10s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(1u, gets("/lights/new"));
    EXPECT_EQ((Events{"started"}), delegate->events);
}

// The reply's entries other than lastscan arrive in found as identifier to name, lastscan apart;
// an error entry gives 100, an array 1, status 500 gives 21, and the handler runs once, after the
// call has returned.
TEST_F(KXBridgeSendAPISearchTest, ReadsTheNewFoundDevices) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<pf::Dictionary> found;
        std::optional<std::string> lastScan;
        std::vector<std::int64_t> codes;
    };
    const Case cases[] = {
        {"two lights",
         FakeReply::json(R"({"7":{"name":"Lamp 7"},"8":{"name":"Lamp 8"},"lastscan":"active"})"),
         pf::Dictionary{{"7", "Lamp 7"}, {"8", "Lamp 8"}},
         std::string("active"),
         {}},
        {"an error entry",
         FakeReply::json(R"([{"error":{"type":1}}])"),
         std::nullopt,
         std::nullopt,
         {100}},
        {"not an object", FakeReply::json("[]"), std::nullopt, std::nullopt, {1}},
        {"status 500", FakeReply::json("{}", 500), std::nullopt, std::nullopt, {21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::FakeBridge peer;
        peer.on("GET", path("/lights/new"), c.reply);
        auto cache = KXBridgeResourcesReader::readBridgeResourcesCache()->copy();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(peer.address());
        configuration->setUsername(std::string(kUser));
        cache->setBridgeConfiguration(configuration);
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
        int calls = 0;
        EXPECT_TRUE(api->getNewFoundLights([&](std::optional<pf::Dictionary> found,
                                               std::optional<std::string> lastScan,
                                               KXBridgeSendAPI::Errors errors) {
            ++calls;
            EXPECT_EQ(c.found, found);
            EXPECT_EQ(c.lastScan, lastScan);
            std::vector<std::int64_t> codes;
            for (const auto& error : errors.value_or(std::vector<pf::ErrorPtr>{}))
                codes.push_back(error->code());
            EXPECT_EQ(c.codes, codes);
        }));
        ASSERT_TRUE(until([&] { return calls > 0; }));
        ASSERT_TRUE(kxtest::waitForQuiet({&peer}));
        EXPECT_EQ(1, calls);
    }
}

}  // namespace
