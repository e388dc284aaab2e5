/*
 * Tests KXPortalSendAPI against a fake portal and a seeded bridge resources cache. Each test
 * writes a cache with three lights, group 7 and a luminaire holding the light points p1 and p2. It
 * then sends group or light commands and checks the reply's error codes, the patched cached light
 * states and the lights-cache-updated notifications. Refusals must complete on the calling thread
 * without reaching the portal. The state patch rules and the parsing of the account's bridge list
 * are also checked directly.
 */
#include "sdk/PortalWrapper/KXPortalSendAPI.h"

#include <gtest/gtest.h>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/KXParseError.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "testing/sdk/PortalRequest/PortalFakeSupport.h"
#include "testing/sdk/sendapi/FakeSerializerSet.h"

namespace {

using kxtest::FakeReply;
using Errors = KXPortalSendAPI::Errors;
using Storage = KXPortalAuthenticationStorage;

// Collects the codes in order, with -1 for a null entry and an empty list when there are no
// errors, so a whole reply can be compared with one EXPECT_EQ.
std::vector<std::int64_t> codesOf(const Errors& errors) {
    std::vector<std::int64_t> codes;
    if (errors)
        for (const auto& e : *errors) codes.push_back(e ? e->code() : -1);
    return codes;
}

// Every seeded light and light point starts on, at brightness 240 in HS mode, so a test can tell
// which ones a command turned off.
std::shared_ptr<KXLight> makeLight(const std::string& id) {
    auto light = std::make_shared<KXLight>();
    light->setIdentifier(id);
    light->setName("Lamp " + id);
    auto state = std::make_shared<KXLightState>();
    state->setOnBool(true);
    state->setBrightness(KXNumber(240));
    state->setColormode(KXLightColorMode::HS);
    light->setLightState(state);
    return light;
}

// Registered in SetUp for LIGHTS_CACHE_UPDATED_NOTIFICATION only, so count is the number of those
// posts in one test.
struct Notifications {
    int count = 0;
    void observe(const pf::Notification&) { ++count; }
};

class KXPortalSendAPITest : public kxtest::PortalExchangeTest {
protected:
    // Serializers and tokens are in place and the cache is written before the API is created, so
    // the first command already finds all three.
    void SetUp() override {
        PortalExchangeTest::SetUp();
        serializers_.install();
        tokens_ = storeNewTokens();
        seedCache();
        notifications_ = std::make_shared<Notifications>();
        KXNotificationManager::defaultManager()->registerObject(
            notifications_, &Notifications::observe, LIGHTS_CACHE_UPDATED_NOTIFICATION);
        api_ = KXPortalSendAPI::create();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order; waitUntilStored runs before the base teardown.
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            notifications_.get());
        serializers_.uninstall();
        KXBridgeResourcesWriter::waitUntilStored();
        PortalExchangeTest::TearDown();
    }

    // Lights 1 to 3, group 7 of lights 1 and p2, and a luminaire of two light points p1, p2.
    void seedCache() {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        // Given in lower case; the request paths carry it in upper case, as in
        // "/v2/bridges/0A11224FFFE12345/...".
        configuration->setBridgeId(std::string("0a11224fffe12345"));
        cache->setBridgeConfiguration(configuration);
        cache->setLights(std::make_shared<KXLightDictionary>(KXLightDictionary{
            {"1", makeLight("1")}, {"2", makeLight("2")}, {"3", makeLight("3")}}));
        auto group = std::make_shared<KXGroup>();
        group->setIdentifier("7");
        group->setName("Room");
        // Group 7 names light "1" and the light point "p2", so a group command has to look among
        // luminaire light points as well as plain lights.
        group->setLightIdentifiers(pf::Array{"1", "p2"});
        cache->setGroups(std::make_shared<KXGroupDictionary>(KXGroupDictionary{{"7", group}}));
        auto source = std::make_shared<KXLightSource>();
        source->setIdentifier("s1");
        source->setName("Source");
        source->setGroupID(std::string("11"));
        // A null slot sits between p1 and p2; the tests still reach both points by id.
        source->setLightPoints(
            KXMultiLight::LightPoints{makeLight("p1"), nullptr, makeLight("p2")});
        auto luminaire = std::make_shared<KXFactoryLuminaire>();
        luminaire->setIdentifier("lum");
        luminaire->setName("Luminaire");
        // The luminaire's group is 10 and its source's is 11; the tests address the luminaire
        // through group 10.
        luminaire->setGroupID(std::string("10"));
        luminaire->setLightSources(KXFactoryLuminaire::LightSources{source});
        cache->setLuminaires(
            std::make_shared<KXLuminaireDictionary>(KXLuminaireDictionary{{"lum", luminaire}}));
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }

    // The cached state of a light or light point.
    static std::shared_ptr<const KXLightState> stateOf(const std::string& id) {
        // Looks among plain lights first, then among luminaire light points; null means neither
        // has the id.
        auto cache = KXBridgeResourcesReader::readBridgeResourcesCache();
        if (auto lights = cache->lights(); lights && lights->count(id))
            return lights->at(id)->lightState();
        auto point = KXBridgeSendAPI::getMultiLightLightPointForLightId(id, *cache);
        return point ? point->lightState() : nullptr;
    }

    // Turns a callback command into a blocking call: pumps until the completion runs, expects
    // exactly one call and returns that call's errors.
    Errors run(const std::function<void(KXPortalSendAPI::CompletionHandler)>& command) {
        int calls = 0;
        Errors errors;
        command([&](Errors e) {
            ++calls;
            errors = std::move(e);
        });
        EXPECT_TRUE(pump([&] { return calls > 0; }));
        EXPECT_EQ(1, calls);
        return errors;
    }

    sendapitest::FakeSerializerSet serializers_;
    kxtest::FakePortal::Tokens tokens_;
    std::shared_ptr<Notifications> notifications_;
    std::shared_ptr<KXPortalSendAPI> api_;
};

KXLightState off() {
    KXLightState state;
    state.setOnBool(false);
    return state;
}

TEST_F(KXPortalSendAPITest, AllOffReachesEveryLightAndLightPoint) {
    portal_->on("PUT", "/v2/bridges/0A11224FFFE12345/0/groups/0/action",
                FakeReply::json(R"([{"success":{"/groups/0/action/on":false}}])"));
    Errors errors = run([&](auto done) { api_->setLightStateForGroupId("0", off(), done); });
    EXPECT_FALSE(errors) << codesOf(errors).size();
    // Three lights and the two light points of the luminaire: five.
    for (const char* id : {"1", "2", "3", "p1", "p2"}) {
        SCOPED_TRACE(id);
        auto state = stateOf(id);
        ASSERT_TRUE(state);
        EXPECT_EQ(KXNumber(false), state->on());
    }
    // Five states changed, yet the cache was announced once.
    EXPECT_EQ(1, notifications_->count);
    auto requests = portal_->requests();
    ASSERT_EQ(1u, requests.size());
    // The one request carries the stored access token as bearer, and neither token shows up in the
    // log.
    EXPECT_EQ("Bearer " + tokens_.accessToken, requests[0].header("Authorization"));
    expectNoSecretLogged({tokens_.accessToken, tokens_.refreshToken});
}

TEST_F(KXPortalSendAPITest, GroupAndLightCommandsPatchWhatTheyReach) {
    // Every path gets the same success reply, so the checks below are on cache patching alone.
    portal_->setFallback(FakeReply::json(R"([{"success":{}}])"));
    // Group 7 turns off light 1 and point p2 only; light 2 and point p1 keep their on state.
    EXPECT_FALSE(run([&](auto done) { api_->setLightStateForGroupId("7", off(), done); }));
    EXPECT_EQ(KXNumber(false), stateOf("1")->on());
    EXPECT_EQ(KXNumber(false), stateOf("p2")->on());  // a light point named by the group
    EXPECT_EQ(KXNumber(true), stateOf("2")->on());
    EXPECT_EQ(KXNumber(true), stateOf("p1")->on());

    // A group standing for a luminaire (or one of its sources) reaches its light points.
    EXPECT_FALSE(run([&](auto done) { api_->setLightStateForGroupId("10", off(), done); }));
    EXPECT_EQ(KXNumber(false), stateOf("p1")->on());

    // A light command for a light point patches it inside its luminaire.
    KXLightState on;
    on.setOnBool(true);
    // p1 is patched inside its luminaire, while p2, turned off by group 7, stays off.
    EXPECT_FALSE(run([&](auto done) { api_->updateLightStateForLightId("p1", on, done); }));
    EXPECT_EQ(KXNumber(true), stateOf("p1")->on());
    EXPECT_EQ(KXNumber(false), stateOf("p2")->on());

    EXPECT_FALSE(run([&](auto done) { api_->updateLightStateForLightId("3", off(), done); }));
    EXPECT_EQ(KXNumber(false), stateOf("3")->on());
    EXPECT_EQ(KXNumber(true), stateOf("2")->on());

    // An id the cache does not know patches nothing but still announces the write.
    int before = notifications_->count;
    EXPECT_FALSE(run([&](auto done) { api_->updateLightStateForLightId("99", off(), done); }));
    EXPECT_EQ(before + 1, notifications_->count);
    // The unknown id is still sent, as given, in the light state path.
    EXPECT_EQ("/v2/bridges/0A11224FFFE12345/0/lights/99/state", portal_->requests().back().path);
}

TEST_F(KXPortalSendAPITest, RefusalsBeforeSending) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool group;
        std::int64_t code;
    } cases[] = {
        {"no access token", [] { Storage::clearPortalTokens(); }, true, 124},
        {"no access token (light)", [] { Storage::clearPortalTokens(); }, false, 124},
        {"group serializer cannot update", [&] { serializers_.switches().group.canUpdate = false; },
         true, 80},
        {"light states not updatable",
         [&] { serializers_.switches().light.canLightStateUpdate = false; }, false, 80},
        {"state refused", [&] { serializers_.switches().light.acceptsAPI = false; }, true, 92},
        {"state refused (light)", [&] { serializers_.switches().light.acceptsAPI = false; }, false,
         92},
    };
    // Over all cases, each must complete at once with exactly one error code, and no request or
    // notification may come from any of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores default switches and fresh tokens so that only this case's arrange step causes
        // the refusal.
        serializers_.switches() = {};
        storeNewTokens();
        c.arrange();
        int calls = 0;
        Errors errors;
        auto done = [&](Errors e) {
            ++calls;
            errors = std::move(e);
        };
        if (c.group) {
            api_->setLightStateForGroupId("0", off(), done);
        } else {
            api_->updateLightStateForLightId("1", off(), done);
        }
        EXPECT_EQ(1, calls);  // at once, on this thread
        EXPECT_EQ(std::vector<std::int64_t>{c.code}, codesOf(errors));
    }
    EXPECT_EQ(0u, portal_->requestCount());
    EXPECT_EQ(0, notifications_->count);
}

TEST_F(KXPortalSendAPITest, BridgeErrorsInARelayedReplyPatchNothing) {
    // The reply mixes a success with an error: the caller gets the single code 100, light 1 stays
    // on in the cache and nothing is announced.
    portal_->on("PUT", "/v2/bridges/0A11224FFFE12345/0/lights/1/state",
                FakeReply::json(R"([{"success":{"/lights/1/state/on":false}},)"
                                R"({"error":{"type":201,"description":"device is off"}}])"));
    Errors errors = run([&](auto done) { api_->updateLightStateForLightId("1", off(), done); });
    EXPECT_EQ(std::vector<std::int64_t>{100}, codesOf(errors));
    EXPECT_EQ(KXNumber(true), stateOf("1")->on());
    EXPECT_EQ(0, notifications_->count);

    // A portal error after the one refresh reaches the caller as one error.
    portal_->on("PUT", "/v2/bridges/0A11224FFFE12345/0/lights/2/state", FakeReply::json("", 500));
    // The 500 reply reaches the caller as code 130.
    EXPECT_EQ(std::vector<std::int64_t>{130},
              codesOf(run([&](auto done) { api_->updateLightStateForLightId("2", off(), done); })));
}

TEST_F(KXPortalSendAPITest, StatePatchRules) {
    // Cached state for every case: brightness 240, x 0.1, y 0.2, HS mode. An increment of 30 gives
    // 240 + 30 = 270, clipped to 254.
    auto cached = std::make_shared<KXLightState>();
    cached->setBrightness(KXNumber(240));
    cached->setX(KXNumber(0.1));
    cached->setY(KXNumber(0.2));
    cached->setColormode(KXLightColorMode::HS);
    struct Case {
        const char* name;
        std::function<void(KXLightState&)> sent;
        std::function<void(const KXLightState&)> check;
    } cases[] = {
        {"hue and ct: ct mode",
         [](auto& s) {
             // ct given with hue sets CT mode.
             s.setHue(KXNumber(10));
             s.setCt(KXNumber(300));
         },
         [](const auto& t) { EXPECT_EQ(KXLightColorMode::CT, t.colormode()); }},
        {"hue, ct, x and y: xy mode",
         [](auto& s) {
             // x and y together beat both ct and hue; the sent x 0.5 replaces the cached 0.1.
             s.setHue(KXNumber(10));
             s.setCt(KXNumber(300));
             s.setX(KXNumber(0.5));
             s.setY(KXNumber(0.4));
         },
         [](const auto& t) {
             EXPECT_EQ(KXLightColorMode::XY, t.colormode());
             EXPECT_EQ(KXNumber(0.5), t.x());
         }},
        {"x alone changes nothing", [](auto& s) { s.setX(KXNumber(0.5)); },
         [](const auto& t) {
             // x without y leaves the cached x 0.1 and HS mode as they were.
             EXPECT_EQ(KXNumber(0.1), t.x());
             EXPECT_EQ(KXLightColorMode::HS, t.colormode());
         }},
        {"brightness increment clips", [](auto& s) { s.setBrightnessIncrement(KXNumber(30)); },
         [](const auto& t) { EXPECT_EQ(KXNumber(254), t.brightness()); }},
        {"brightness wins over its increment",
         [](auto& s) {
             // The absolute brightness 5 is taken and the increment of 30 is ignored.
             s.setBrightness(KXNumber(5));
             s.setBrightnessIncrement(KXNumber(30));
         },
         [](const auto& t) { EXPECT_EQ(KXNumber(5), t.brightness()); }},
        {"xy increments",
         [](auto& s) {
             // The increments add to the cached values: 0.1 + 0.1 = 0.2 and 0.2 + 0.1 = 0.3, and
             // the mode becomes XY.
             s.setXIncrement(KXNumber(0.1));
             s.setYIncrement(KXNumber(0.1));
         },
         [](const auto& t) {
             EXPECT_NEAR(0.2, t.x()->doubleValue(), 1e-6);
             EXPECT_NEAR(0.3, t.y()->doubleValue(), 1e-6);
             EXPECT_EQ(KXLightColorMode::XY, t.colormode());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXLightState sent;
        c.sent(sent);
        // patchedLightState is static and works only from the sent and cached states, with no
        // portal or cache involved.
        auto patched = KXPortalSendAPI::patchedLightState(sent, cached.get());
        c.check(*patched);
    }
    // Without a cached state the patch starts from an empty one.
    EXPECT_EQ(KXNumber(false), KXPortalSendAPI::patchedLightState(off(), nullptr)->on());
}

TEST_F(KXPortalSendAPITest, AccountBridges) {
    portal_->on("GET", "/v2/bridges/",
                FakeReply::json(R"([{"id":"0a1122fffe000001","internalipaddress":"192.168.1.2"},)"
                                R"({"id":"0a1122fffe000002"}])"));
    // Two replies scripted on one path answer in order: the array for the first loop pass, the
    // object for the second.
    portal_->on("GET", "/v2/bridges/", FakeReply::json(R"({"id":"x"})"));
    for (bool list : {true, false}) {
        int calls = 0;
        std::optional<KXPortalSendAPI::Bridges> bridges;
        pf::ErrorPtr error;
        api_->getAccountBridgesWithCompletionHandler([&](auto b, auto e) {
            ++calls;
            bridges = std::move(b);
            error = std::move(e);
        });
        ASSERT_TRUE(pump([&] { return calls > 0; }));
        if (list) {
            EXPECT_FALSE(error);
            // Only the entry with an address appears in the expected list, and its id keeps its
            // lower case.
            EXPECT_EQ((KXPortalSendAPI::Bridges{{"0a1122fffe000001", "192.168.1.2"}}), bridges);
        } else {
            EXPECT_FALSE(bridges);
            ASSERT_TRUE(error);
            // A reply that is an object rather than a list gives no bridges and a KXParseError
            // with code 1.
            EXPECT_EQ(1, error->code());
            EXPECT_TRUE(std::dynamic_pointer_cast<const KXParseError>(error));
        }
    }
}

}  // namespace
