/*
 * Tests the local heartbeat against a fake bridge on the local network. Each test seeds the stored
 * resource cache with a bridge configuration that points at a fake bridge, then runs a poll on the
 * main run loop until a result notification arrives. It then checks the recorded notification
 * names, the paths the bridge was asked for and the cache read back. The fixture registers a
 * Recorder for every SDK notification name, so any stray notification breaks the exact list
 * comparisons. Table-driven cases cover failing, unauthorized and unparseable replies, version
 * discovery through the configuration, cancellation and polls the cached version cannot serve;
 * static tests cover the reply classifier and the poll table.
 */
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/HeartbeatProcessing/HeartbeatFullStateFixture.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"

namespace {

using namespace std::chrono_literals;

// SetUp stores this as the user name for the fixture's bridge id, so every request path is built
// from it. The failure table checks that it appears in no notification's user info.
constexpr const char* kUser = "a1b2c3d4e5f6";
constexpr const char* kBridgeId = kxtest::kHeartbeatBridgeId;

using FullState = kxtest::HeartbeatFullState;

// Records the SDK's notifications of one sender in order, shortened by "_NOTIFICATION".
struct Recorder {
    // The shortened names in arrival order, which the tests compare whole; `all` keeps the full
    // notifications so that their user info can be inspected.
    std::vector<std::string> names;
    std::vector<pf::Notification> all;
    // Set to the processing object under test; every observed notification must carry it as
    // sender, or the expectation below fails.
    const void* sender = nullptr;
    bool finished = false;
    void observe(const pf::Notification& notification) {
        EXPECT_EQ(sender, notification.object) << notification.name;
        std::string name = notification.name;
        // Relies on every registered name ending in the suffix, e.g.
        // "NO_LOCAL_CONNECTION_NOTIFICATION" becomes "NO_LOCAL_CONNECTION".
        name.erase(name.size() - std::string("_NOTIFICATION").size());
        names.push_back(name);
        all.push_back(notification);
        // These five are the result notifications that end a poll. LOCAL_CONNECTION is not among
        // them, because cache notifications still follow it.
        for (auto last : {"LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL", "NO_LOCAL_CONNECTION",
                          "NO_LOCAL_AUTHENTICATION", "NO_LOCAL_BRIDGE_KNOWN",
                          "HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED"}) {
            if (name == last) finished = true;
        }
    }
};

using Names = std::vector<std::string>;

class HeartbeatLocalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One temporary container serves the whole suite, and user defaults are reset once before
        // any test.
        ASSERT_TRUE(container_.create("kx-heartbeat", "container"));
        pf::UserDefaults::resetForTesting();
    }
    static void TearDownTestSuite() {
        // Waits for stored cache writes before the container is removed, so no write is still
        // pending against it.
        KXBridgeResourcesWriter::waitUntilStored();
        container_.remove();
    }

    void SetUp() override {
        pf::RunLoop::main();
        KXLocalAuthenticationStorage::writeUsername(std::string(kUser), std::string(kBridgeId));
        processing = KXHeartbeatProcessingLocal::create();
        recorder = std::make_shared<Recorder>();
        recorder->sender = processing.get();
        // Registers for every name, not only the expected ones, so an unexpected notification
        // shows up in the recorded list.
        for (auto name : KXNotificationManager::kNotificationNames) {
            KXNotificationManager::defaultManager()->registerObject(recorder, &Recorder::observe,
                                                                    name);
        }
        // A cached version lets the full poll go straight to the full-state GET. The fallback
        // answers any path that has no route of its own with the fixture's full state.
        seedCache(true);
        bridge.setFallback(kxtest::FakeReply::json(state.text()));
    }
    void TearDown() override {
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            recorder.get());
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
    }

    // Writes a cache that holds only a bridge configuration, with the fixture bridge's address
    // unless one is given. Without the software and API versions, every poll asks /config for the
    // version first.
    void seedCache(bool withVersion, std::optional<std::string> address = std::nullopt) {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(address ? *address : bridge.address());
        configuration->setBridgeId(std::string(kBridgeId));
        if (withVersion) {
            configuration->setSwversion(std::string("01031131"));
            configuration->setApiversion(std::string("1.10.0"));
        }
        cache->setBridgeConfiguration(configuration);
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }
    // For example, path("/config") is "/api/" + kUser + "/config", and path("") is the full-state
    // path.
    static std::string path(const std::string& rest) { return std::string("/api/") + kUser + rest; }

    // Runs one poll to its result notification.
    Names poll(KXHeartbeatProcessingLocal::Poll operation =
                   &KXHeartbeatProcessingLocal::doHeartbeatProcessingForAllResources) {
        recorder->names.clear();
        recorder->all.clear();
        recorder->finished = false;
        ((*processing).*operation)();
        EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return recorder->finished; }, 20s));
        pf::RunLoop::main().runPending();
        return recorder->names;
    }
    // Reads the stored cache afresh each time; the tests treat a pointer that differs from an
    // earlier read as a new write.
    static std::shared_ptr<const KXBridgeResourcesCache> cache() {
        return KXBridgeResourcesReader::readBridgeResourcesCache();
    }

    static inline kxtest::TemporaryContainer container_;
    kxtest::FakeBridge bridge;
    // Built from bridge.address(), so it must stay declared after `bridge`, which is initialized
    // first.
    FullState state{bridge.address()};
    std::shared_ptr<KXHeartbeatProcessingLocal> processing;
    std::shared_ptr<Recorder> recorder;
};

// The cache notifications of a first full poll come in a fixed order between the connection notice
// and the success.
const Names kFirstPoll = {"LOCAL_CONNECTION",
                          "LIGHTS_CACHE_UPDATED",
                          "SENSOR_CACHE_UPDATED",
                          "RULES_CACHE_UPDATED",
                          "GROUPS_CACHE_UPDATED",
                          "SCHEDULES_CACHE_UPDATED",
                          "SCENES_CACHE_UPDATED",
                          "BRIDGE_CONFIGURATION_CACHE_UPDATED",
                          "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"};

TEST_F(HeartbeatLocalTest, FullPollFillsTheCacheAndASecondPollOfAnUnchangedBridgeChangesNothing) {
    EXPECT_EQ(kFirstPoll, poll());
    auto first = cache();
    ASSERT_TRUE(first->lights() && first->groups() && first->scenes() && first->schedules() &&
                first->sensors() && first->rules() && first->luminaires());
    // The luminaire's light points and its groups live in the luminaires only.
    EXPECT_EQ(60u, first->lights()->size());
    // Light points 3, 4 and 5 and groups 61 to 63 belong to the fixture's one luminaire and are
    // removed from the plain lights and groups.
    for (auto id : {"3", "4", "5"}) EXPECT_EQ(0u, first->lights()->count(id)) << id;
    EXPECT_EQ(61u, first->groups()->size());
    for (auto id : {"61", "62", "63"}) EXPECT_EQ(0u, first->groups()->count(id)) << id;
    EXPECT_EQ(1u, first->luminaires()->size());
    EXPECT_EQ(200u, first->scenes()->size());
    EXPECT_EQ(100u, first->schedules()->size());
    EXPECT_EQ(60u, first->sensors()->size());
    EXPECT_EQ(50u, first->rules()->size());
    ASSERT_TRUE(first->bridgeConfiguration());
    EXPECT_EQ(bridge.address(), first->bridgeConfiguration()->ipaddress());
    // The configuration takes the stored user name and keeps the polled address.
    EXPECT_EQ(std::optional<std::string>(kUser), first->bridgeConfiguration()->username());

    // Nothing differs the second time, so no cache notification is posted between the connection
    // notice and the success.
    EXPECT_EQ((Names{"LOCAL_CONNECTION", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"}), poll());
    // One GET of the whole state each time: the cached configuration has its version.
    EXPECT_EQ(2u, bridge.requests().size());
}

TEST_F(HeartbeatLocalTest, WithoutVersionTheConfigurationComesFirst) {
    seedCache(false);
    // Only the /config route is added; the full-state path is still served by the fallback.
    bridge.on("GET", path("/config"),
              kxtest::FakeReply::json(pf::json::write(pf::Value(state.config)).value()));
    EXPECT_EQ(kFirstPoll, poll());
    auto requests = bridge.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(path("/config"), requests[0].path);
    // The version comes from /config first, then the full state follows.
    EXPECT_EQ(path(""), requests[1].path);
}

TEST_F(HeartbeatLocalTest, FailureTable) {
    const std::string unauthorized =
        R"([{"error":{"type":1,"address":"/","description":"unauthorized user"}}])";
    // Has no sensors, rules, scenes or schedules; per the table, this reply is fatal.
    pf::Dictionary withoutSchedules{
        {"config", state.config}, {"lights", state.lights}, {"groups", state.groups}};
    // Replacing light "7" with a string makes only that light fail to parse; the others are kept.
    pf::Dictionary oneBadLight = state.lights;
    oneBadLight["7"] = "not a light";
    // Also lacks sensors, rules and scenes, yet the poll succeeds and posts only the lights,
    // groups, schedules and configuration updates.
    pf::Dictionary badLights{{"config", state.config},
                             {"lights", oneBadLight},
                             {"groups", state.groups},
                             {"schedules", state.schedules}};
    struct Case {
        const char* name;
        bool withVersion;
        std::optional<kxtest::FakeReply> config;
        std::optional<kxtest::FakeReply> full;
        Names expected;
        bool cacheTouched;
    };
    // Each case routes `config` to /config and `full` to the full-state path, names the expected
    // notifications, and says whether the cache must be rewritten.
    const std::vector<Case> cases = {
        {"configuration request fails",
         false,
         kxtest::FakeReply::json("", 500),
         std::nullopt,
         {"NO_LOCAL_CONNECTION"},
         false},
        {"configuration unauthorized",
         false,
         kxtest::FakeReply::json(unauthorized),
         std::nullopt,
         {"NO_LOCAL_AUTHENTICATION"},
         false},
        {"configuration not JSON",
         false,
         kxtest::FakeReply::json("<html>"),
         std::nullopt,
         {"NO_LOCAL_CONNECTION"},
         false},
        {"full-state request fails",
         true,
         std::nullopt,
         kxtest::FakeReply::json("", 503),
         {"NO_LOCAL_CONNECTION"},
         false},
        {"full state unauthorized",
         true,
         std::nullopt,
         kxtest::FakeReply::json(unauthorized),
         {"NO_LOCAL_AUTHENTICATION"},
         false},
        {"full state without schedules",
         true,
         std::nullopt,
         kxtest::FakeReply::json(pf::json::write(pf::Value(withoutSchedules)).value()),
         {"HEARTBEAT_PARSE_ERROR", "NO_LOCAL_CONNECTION"},
         false},
        {"one light does not parse",
         true,
         std::nullopt,
         kxtest::FakeReply::json(pf::json::write(pf::Value(badLights)).value()),
         {"HEARTBEAT_PARSE_ERROR", "LOCAL_CONNECTION", "LIGHTS_CACHE_UPDATED",
          "GROUPS_CACHE_UPDATED", "SCHEDULES_CACHE_UPDATED", "BRIDGE_CONFIGURATION_CACHE_UPDATED",
          "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bridge of its own per case: a failed exchange may be retried by the transport.
        kxtest::FakeBridge caseBridge;
        caseBridge.setFallback(kxtest::FakeReply::json(state.text()));
        // Points the seeded cache at this case's bridge, so the poll talks to it and not to the
        // fixture bridge.
        seedCache(c.withVersion, caseBridge.address());
        auto before = cache();
        if (c.config) caseBridge.on("GET", path("/config"), *c.config);
        if (c.full) caseBridge.on("GET", path(""), *c.full);
        EXPECT_EQ(c.expected, poll());
        // Only the partly parsed case writes a cache; every failure leaves the stored cache
        // pointer as it was.
        EXPECT_EQ(c.cacheTouched, cache() != before);
        for (const auto& notification : recorder->all) {
            if (notification.userInfo) {
                // No notification carries the whitelist user name.
                EXPECT_EQ(std::string::npos,
                          pf::Value(*notification.userInfo).description().find(kUser));
            }
        }
    }
    // The partly parsed poll kept the lights that parsed.
    EXPECT_EQ(0u, cache()->lights()->count("7"));
    EXPECT_EQ(59u, cache()->lights()->size());
}

TEST_F(HeartbeatLocalTest, CancelledPollEndsWithOneNoConnectionAndLeavesTheCache) {
    // This route never answers, so the poll stays in flight until it is cancelled.
    bridge.on("GET", path(""), kxtest::FakeReply::silence());
    auto before = cache();
    recorder->names.clear();
    recorder->finished = false;
    processing->doHeartbeatProcessingForAllResources();
    // Cancels only once the bridge has seen the request, so that a request is really outstanding.
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return bridge.requestCount() >= 1; }, 20s));
    processing->cancelHeartbeatProcessing();
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return recorder->finished; }, 20s));
    pf::RunLoop::main().runPending();
    // A cancelled poll ends with no local connection alone and writes nothing.
    EXPECT_EQ(Names{"NO_LOCAL_CONNECTION"}, recorder->names);
    EXPECT_EQ(before, cache());
    // A second cancel with nothing in flight must post nothing; the count stays at one.
    processing->cancelHeartbeatProcessing();  // nothing in flight: nothing happens
    pf::RunLoop::main().runPending();
    EXPECT_EQ(1u, recorder->names.size());
}

TEST_F(HeartbeatLocalTest, NoBridgeKnownAndDisabledCacheUpdates) {
    // An empty cache names no bridge, so the poll ends at once with NO_LOCAL_BRIDGE_KNOWN.
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(
        std::make_shared<KXBridgeResourcesCache>(), nullptr));
    EXPECT_EQ(Names{"NO_LOCAL_BRIDGE_KNOWN"}, poll());
    seedCache(true);
    auto before = cache();
    // With cache updates disabled, the poll still reports connection and success but posts no
    // cache notification and writes no cache.
    processing->setDisableCacheUpdate(true);
    EXPECT_EQ((Names{"LOCAL_CONNECTION", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"}), poll());
    EXPECT_EQ(before, cache());
}

TEST_F(HeartbeatLocalTest, AVersionChangeInConfigParsesWithTheNewVersion) {
    // The cache names a version whose light serializer has no multi-light luminaires; the
    // reply's own version has them, so the luminaire's light points leave the lights.
    auto cache0 = std::make_shared<KXBridgeResourcesCache>();
    auto configuration = std::make_shared<KXBridgeConfiguration>();
    configuration->setIpaddress(bridge.address());
    configuration->setBridgeId(std::string(kBridgeId));
    // This version's serializers differ from those of the reply's "config" block, which forces the
    // parse to reselect them.
    configuration->setSwversion(std::string("01020844"));
    configuration->setApiversion(std::string("1.6.0"));
    cache0->setBridgeConfiguration(configuration);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache0, nullptr));
    EXPECT_EQ(kFirstPoll, poll());
    EXPECT_EQ(60u, cache()->lights()->size());
    // The shared version manager now holds the reply's API version, which TearDown resets for the
    // next test.
    EXPECT_EQ("1.10.0", KXBridgeVersionManager::sharedInstance()->currentAPIVersion());
}

TEST_F(HeartbeatLocalTest, AnAddressThatIsNoLiteralKeepsTheCachedOne) {
    // A host name with a port is no address literal, so the cached address must survive the poll.
    state.config["ipaddress"] = "evil.example:80";
    bridge.on("GET", path(""), kxtest::FakeReply::json(state.text()));
    poll();
    EXPECT_EQ(bridge.address(), cache()->bridgeConfiguration()->ipaddress());
    // Literals must be IPv4 or IPv6 with an optional port in range. A bare "::1" passes; port
    // 99999, an empty port after the colon, a path and the empty string fail.
    for (auto [address, literal] :
         std::vector<std::pair<std::string, bool>>{{"192.168.1.2", true},
                                                   {"127.0.0.1:8080", true},
                                                   {"[::1]:80", true},
                                                   {"::1", true},
                                                   {"192.168.1.2:99999", false},
                                                   {"host", false},
                                                   {"1.2.3.4/x", false},
                                                   {"", false},
                                                   {"1.2.3.4:", false}}) {
        EXPECT_EQ(literal, KXHeartbeatProcessingLocal::isAddressLiteral(address)) << address;
    }
}

TEST_F(HeartbeatLocalTest, ResourcePollsReplaceTheirOneField) {
    // Wraps a dictionary as a JSON reply with the serializer's own output.
    auto json = [](const pf::Dictionary& d) {
        return kxtest::FakeReply::json(pf::json::write(pf::Value(d)).value());
    };
    // Every kind gets its own route, so each poll reads exactly its list.
    bridge.on("GET", path("/lights"), json(state.lights));
    bridge.on("GET", path("/groups"), json(state.groups));
    bridge.on("GET", path("/scenes"), json(state.scenes));
    bridge.on("GET", path("/sensors"), json(state.sensors));
    bridge.on("GET", path("/rules"), json(state.rules));
    bridge.on("GET", path("/schedules"), json(state.schedules));
    bridge.on("GET", path("/config"), json(state.config));
    using P = KXHeartbeatProcessingLocal;
    // Slot 1 is filled per case with the one cache notification its poll must post.
    const Names done = {"LOCAL_CONNECTION", "", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"};
    struct Case {
        P::Poll poll;
        const char* notification;
    };
    for (auto [operation, notification] : std::vector<Case>{
             {&P::doHeartbeatProcessingForLightResources, "LIGHTS_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForGroupResources, "GROUPS_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForSceneResources, "SCENES_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForSensorResources, "SENSOR_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForRuleResources, "RULES_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForScheduleResources, "SCHEDULES_CACHE_UPDATED"},
             {&P::doHeartbeatProcessingForConfigResources, "BRIDGE_CONFIGURATION_CACHE_UPDATED"}}) {
        SCOPED_TRACE(notification);
        Names expected = done;
        expected[1] = notification;
        // The first run of each poll changes exactly its own field.
        EXPECT_EQ(expected, poll(operation));
        // Unchanged the second time.
        EXPECT_EQ((Names{"LOCAL_CONNECTION", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"}),
                  poll(operation));
    }
    // Seven single-kind polls must leave the same counts as one full poll: 60 lights, 1 luminaire
    // and 61 groups.
    auto now = cache();
    // The luminaire path: light points in the luminaire only; multi-light groups dropped.
    EXPECT_EQ(60u, now->lights()->size());
    EXPECT_EQ(1u, now->luminaires()->size());
    EXPECT_EQ(61u, now->groups()->size());
    EXPECT_EQ(200u, now->scenes()->size());
    EXPECT_EQ(60u, now->sensors()->size());
    EXPECT_EQ(50u, now->rules()->size());
    EXPECT_EQ(100u, now->schedules()->size());
    EXPECT_EQ(bridge.address(), now->bridgeConfiguration()->ipaddress());
}

TEST_F(HeartbeatLocalTest, ResourcePollFailuresAndVersionRequests) {
    const std::string unauthorized =
        R"([{"error":{"type":1,"address":"/","description":"unauthorized user"}}])";
    auto json = [](const pf::Dictionary& d) {
        return kxtest::FakeReply::json(pf::json::write(pf::Value(d)).value());
    };
    using P = KXHeartbeatProcessingLocal;
    struct Case {
        const char* name;
        bool withVersion;
        P::Poll poll;
        // Every other route of lights, groups, scenes and config gets a healthy reply.
        const char* path;  // the one route that differs from a healthy bridge
        kxtest::FakeReply reply;
        Names expected;
        // The distinct paths asked, in order, with consecutive repeats folded and the
        // "/api/<user>" prefix cut off.
        std::vector<std::string> requested;
    };
    const std::vector<Case> cases = {
        {"scenes request fails",
         true,
         &P::doHeartbeatProcessingForSceneResources,
         "/scenes",
         kxtest::FakeReply::json("", 500),
         {"NO_LOCAL_CONNECTION"},
         {"/scenes"}},
        {"scenes unauthorized",
         true,
         &P::doHeartbeatProcessingForSceneResources,
         "/scenes",
         kxtest::FakeReply::json(unauthorized),
         {"NO_LOCAL_AUTHENTICATION"},
         {"/scenes"}},
        {"scenes not JSON",
         true,
         &P::doHeartbeatProcessingForSceneResources,
         "/scenes",
         kxtest::FakeReply::json("<html>"),
         {"HEARTBEAT_PARSE_ERROR", "NO_LOCAL_CONNECTION"},
         {"/scenes"}},
        // The cached version has luminaires: lights, then groups.
        {"luminaire lights request fails",
         true,
         &P::doHeartbeatProcessingForLightResources,
         "/lights",
         kxtest::FakeReply::json("", 500),
         {"NO_LOCAL_CONNECTION"},
         {"/lights"}},
        {"luminaire groups request fails",
         true,
         &P::doHeartbeatProcessingForLightResources,
         "/groups",
         kxtest::FakeReply::json("", 500),
         {"NO_LOCAL_CONNECTION"},
         {"/lights", "/groups"}},
        {"luminaire lights unauthorized",
         true,
         &P::doHeartbeatProcessingForLightResources,
         "/lights",
         kxtest::FakeReply::json(unauthorized),
         {"NO_LOCAL_AUTHENTICATION"},
         {"/lights", "/groups"}},
        {"luminaire groups not JSON",
         true,
         &P::doHeartbeatProcessingForLightResources,
         "/groups",
         kxtest::FakeReply::json("<html>"),
         {"HEARTBEAT_PARSE_ERROR", "NO_LOCAL_CONNECTION"},
         {"/lights", "/groups"}},
        {"configuration unauthorized",
         true,
         &P::doHeartbeatProcessingForConfigResources,
         "/config",
         kxtest::FakeReply::json(unauthorized),
         {"NO_LOCAL_AUTHENTICATION"},
         {"/config"}},
        {"configuration not JSON",
         true,
         &P::doHeartbeatProcessingForConfigResources,
         "/config",
         kxtest::FakeReply::json("<html>"),
         {"HEARTBEAT_PARSE_ERROR", "NO_LOCAL_CONNECTION"},
         {"/config"}},
        // Without a cached version the configuration names it first.
        {"version first, then scenes",
         false,
         &P::doHeartbeatProcessingForSceneResources,
         "/config",
         json(state.config),
         {"LOCAL_CONNECTION", "SCENES_CACHE_UPDATED", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"},
         {"/config", "/scenes"}},
        {"version first, then luminaires",
         false,
         &P::doHeartbeatProcessingForLightResources,
         "/config",
         json(state.config),
         {"LOCAL_CONNECTION", "LIGHTS_CACHE_UPDATED", "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL"},
         {"/config", "/lights", "/groups"}},
        {"version request fails",
         false,
         &P::doHeartbeatProcessingForSceneResources,
         "/config",
         kxtest::FakeReply::json("", 500),
         {"NO_LOCAL_CONNECTION"},
         {"/config"}},
        {"version reply not JSON",
         false,
         &P::doHeartbeatProcessingForSceneResources,
         "/config",
         kxtest::FakeReply::json("<html>"),
         {"NO_LOCAL_CONNECTION"},
         {"/config"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bridge of its own per case: a failed exchange may be retried by the transport.
        kxtest::FakeBridge caseBridge;
        // The case's route is set first; the loop below skips that path so that it is not
        // overridden.
        caseBridge.on("GET", path(c.path), c.reply);
        for (const auto& [route, members] :
             std::vector<std::pair<std::string, pf::Dictionary>>{{"/lights", state.lights},
                                                                 {"/groups", state.groups},
                                                                 {"/scenes", state.scenes},
                                                                 {"/config", state.config}}) {
            if (route != c.path) caseBridge.on("GET", path(route), json(members));
        }
        seedCache(c.withVersion, caseBridge.address());
        auto before = cache();
        EXPECT_EQ(c.expected, poll(c.poll));
        // Only a poll that succeeds writes the cache.
        EXPECT_EQ(c.expected.back() == "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL", cache() != before);
        std::vector<std::string> requested;
        for (const auto& request : caseBridge.requests()) {
            // Folds consecutive repeats of a path, since the transport may retry a failed
            // exchange.
            if (requested.empty() || path(requested.back()) != request.path) {
                requested.push_back(request.path.substr(path("").size()));
            }
        }
        EXPECT_EQ(c.requested, requested);
    }
}

TEST_F(HeartbeatLocalTest, PollsTheVersionCannotServeSayWhichType) {
    // The default version: its light serializer cannot fetch all, it has no scene serializer.
    auto seeded = std::make_shared<KXBridgeResourcesCache>();
    auto configuration = std::make_shared<KXBridgeConfiguration>();
    configuration->setIpaddress(bridge.address());
    configuration->setBridgeId(std::string(kBridgeId));
    // The cached version alone decides: its light serializer cannot fetch all, and it has no scene
    // serializer.
    configuration->setSwversion(std::string("01003542"));
    configuration->setApiversion(std::string("1.0.0"));
    seeded->setBridgeConfiguration(configuration);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(seeded, nullptr));
    for (auto [operation, type] : std::vector<std::pair<KXHeartbeatProcessingLocal::Poll, int>>{
             {&KXHeartbeatProcessingLocal::doHeartbeatProcessingForLightResources, 1},
             {&KXHeartbeatProcessingLocal::doHeartbeatProcessingForSceneResources, 3}}) {
        EXPECT_EQ(Names{"HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED"}, poll(operation));
        ASSERT_TRUE(recorder->all.back().userInfo);
        // The refusal names the poll's resource type in user info: 1 for lights, 3 for scenes.
        EXPECT_EQ(pf::Value(type), recorder->all.back().userInfo->at("type"));
    }
    // Refusals come from the cached version only, so the bridge is never asked.
    EXPECT_EQ(0u, bridge.requestCount());
}

TEST(HeartbeatLocalStaticTest, UnauthorizedUserReplies) {
    // Only a top-level array whose first element has an "error" object with numeric type 1 counts.
    // A string "1", a later element, a bare object, an empty array or non-JSON do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"([{"error":{"type":1}}])", true},
        {R"([{"error":{"type":"1"}}])", false},
        {R"([{"error":{"type":3}}])", false},
        {R"([{"success":{}},{"error":{"type":1}}])", false},
        {R"({"error":{"type":1}})", false},
        {"[]", false},
        {"not json", false},
        {R"([{"error":1}])", false},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(expected, KXHeartbeatProcessingLocal::isUnauthorizedUserErrorResponse(reply))
            << reply;
    }
}

TEST(HeartbeatLocalStaticTest, PollOperationsByType) {
    std::vector<KXHeartbeatProcessingLocal::Poll> seen;
    // Every type from 0 to 7 maps to a distinct non-null poll; 8 maps to none.
    for (KXHeartbeatResourceType type = 0; type < 8; ++type) {
        auto operation = KXHeartbeatProcessingLocal::pollOperation(type);
        ASSERT_NE(nullptr, operation);
        for (auto other : seen) EXPECT_NE(other, operation);
        seen.push_back(operation);
    }
    EXPECT_EQ(nullptr, KXHeartbeatProcessingLocal::pollOperation(8));
}

}  // namespace
