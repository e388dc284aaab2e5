/*
 * Exercises KXBridgeSendAPI's request operations against a FakeBridge and an installable
 * FakeSerializerSet: what reaches the bridge, which error codes handlers get, how success replies
 * patch the resources cache, and the order of cache-updated notifications and completions. Before
 * each test the fixture seeds a cache of three lights, one group and one scene that points at the
 * bridge, and registers a Recorder for the lights, groups and scenes notifications. Handlers built
 * by handler() push "done" into that same list, so one vector shows whether a notification came
 * before its completion. Serializer switches decide whether an operation is refused at once,
 * without a request. Further tests cover reader snapshots, storage in UserDefaults, reply parsing,
 * key masking, luminaires, scenes and streaming.
 */
#include "sdk/sendapi/KXBridgeSendAPI.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileManager.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"
#include "testing/FakeBridge.h"
#include "testing/TemporaryContainer.h"
#include "testing/sdk/sendapi/FakeSerializerSet.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakeReply;
using Errors = KXBridgeSendAPI::Errors;
using Handle = KXBridgeSendAPI::Handle;

constexpr const char* kUser = "c0ffee0user0token";

// Turns the enum into the integer that KXError::code() returns, so expectations compare plain
// numbers.
std::int64_t code(KXErrorCode c) { return static_cast<std::int64_t>(c); }

// No errors gives an empty list and a null entry shows as -1; an absent vector and an empty one
// compare alike here, so callers that care check has_value apart.
std::vector<std::int64_t> codesOf(const Errors& errors) {
    std::vector<std::int64_t> codes;
    if (errors)
        for (const auto& e : *errors) codes.push_back(e ? e->code() : -1);
    return codes;
}

// Records the cache-updated notifications and completions in the order they happen.
struct Recorder {
    std::vector<std::string> events;
    void observe(const pf::Notification& note) { events.push_back(note.name); }
};

// Records, at each notification, the cache readers get and the one stored.
struct CacheWatcher {
    std::vector<std::shared_ptr<const KXBridgeResourcesCache>> read;
    std::vector<std::shared_ptr<KXBridgeResourcesCache>> stored;
    // Takes what readers see, then waits for the writer and unarchives the stored data, so each
    // pair shows memory and disk at the same notification; the cache classes are registered before
    // unarchiving, and a missing key records nullptr.
    void observe(const pf::Notification&) {
        read.push_back(KXBridgeResourcesReader::readBridgeResourcesCache());
        KXBridgeResourcesWriter::waitUntilStored();
        registerBridgeResourcesCacheClasses();
        auto data = pf::UserDefaults::standard()->dataForKey(kKXBridgeResourcesCacheDefaultsKey);
        stored.push_back(data
                             ? pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
                                   "KXBridgeResourcesCache", *data)
                             : nullptr);
    }
};

// These state values are the baseline later tests compare against: on, bri 100, hue 1000, ct 300,
// HS mode; SuccessKeysChooseWhatTheCachedStatesTake checks that unpatched fields keep them and
// that 100 + 200 clips to 254.
std::shared_ptr<KXLight> makeLight(const std::string& id) {
    auto light = std::make_shared<KXLight>();
    light->setIdentifier(id);
    light->setName("Lamp " + id);
    auto state = std::make_shared<KXLightState>();
    state->setOnBool(true);
    state->setBrightness(KXNumber(100));
    state->setHue(KXNumber(1000));
    state->setSaturation(KXNumber(100));
    state->setCt(KXNumber(300));
    state->setX(KXNumber(0.3));
    state->setY(KXNumber(0.3));
    state->setColormode(KXLightColorMode::HS);
    light->setLightState(state);
    return light;
}

std::shared_ptr<KXGroup> makeGroup(const std::string& id, pf::Array lights) {
    auto group = std::make_shared<KXGroup>();
    group->setIdentifier(id);
    group->setName("Room " + id);
    group->setLightIdentifiers(std::move(lights));
    return group;
}

std::shared_ptr<KXScene> makeScene(const std::string& id) {
    auto scene = std::make_shared<KXScene>();
    scene->setIdentifier(id);
    scene->setName("Scene " + id);
    scene->setTransitionTime(KXNumber(4));
    return scene;
}

class KXBridgeSendAPITest : public ::testing::Test {
protected:
    // container_ is static, so every test of the suite shares one container, created once and
    // removed after the last test once the writer has finished storing.
    static void SetUpTestSuite() {
        ASSERT_TRUE(container_.create("kx-sendapi", "container"));
        pf::UserDefaults::resetForTesting();
    }
    static void TearDownTestSuite() {
        KXBridgeResourcesWriter::waitUntilStored();
        container_.remove();
    }

    void SetUp() override {
        pf::RunLoop::main();
        // Serializers are installed before the cache is seeded and before the API exists, so every
        // operation sees them.
        serializers_.install();
        seedCache();
        recorder_ = std::make_shared<Recorder>();
        for (auto name : {LIGHTS_CACHE_UPDATED_NOTIFICATION, GROUPS_CACHE_UPDATED_NOTIFICATION,
                          SCENES_CACHE_UPDATED_NOTIFICATION})
            KXNotificationManager::defaultManager()->registerObject(recorder_, &Recorder::observe,
                                                                    name);
        api_ = KXBridgeSendAPI::create();
    }
    void TearDown() override {
        // Deregistering keeps this test's recorder from hearing the next test's notifications.
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            recorder_.get());
        serializers_.uninstall();
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
    }

    // Lights 1 to 3, group 1 of lights 1 and 2, scene s1, and the fake bridge's address.
    void seedCache(std::optional<std::string> address = std::nullopt) {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(address ? *address : bridge_.address());
        configuration->setUsername(std::string(kUser));
        cache->setBridgeConfiguration(configuration);
        cache->setLights(std::make_shared<KXLightDictionary>(KXLightDictionary{
            {"1", makeLight("1")}, {"2", makeLight("2")}, {"3", makeLight("3")}}));
        cache->setGroups(std::make_shared<KXGroupDictionary>(
            KXGroupDictionary{{"1", makeGroup("1", pf::Array{"1", "2"})}}));
        cache->setScenes(
            std::make_shared<KXSceneDictionary>(KXSceneDictionary{{"s1", makeScene("s1")}}));
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }

    static std::shared_ptr<const KXBridgeResourcesCache> cache() {
        return KXBridgeResourcesReader::readBridgeResourcesCache();
    }
    // Gives nullptr when the cache has no light list or lacks the identifier; removal checks rely
    // on nullptr for a deleted light.
    static std::shared_ptr<const KXLight> light(const std::string& id) {
        auto lights = cache()->lights();
        if (!lights) return nullptr;
        auto found = lights->find(id);
        return found == lights->end() ? nullptr : found->second;
    }

    // An errors-only handler that records its call after the notifications before it.
    KXBridgeSendAPI::CompletionHandler handler(int& calls, Errors& errors) {
        // calls and errors are captured by reference and must outlive the reply; the recorder is
        // shared so "done" lands in the list the notifications fill.
        return [&calls, &errors, recorder = recorder_](Errors e) {
            ++calls;
            errors = std::move(e);
            recorder->events.push_back("done");
        };
    }
    // After the first call it runs whatever is still pending on the main queue, so a second call
    // or a late notification would show in the counts checked next.
    static void waitFor(const int& calls) {
        ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return calls > 0; }, 20s));
        pf::RunLoop::main().runPending();
    }

    std::string path(const std::string& rest) const { return std::string("/api/") + kUser + rest; }

    static inline kxtest::TemporaryContainer container_;
    FakeBridge bridge_;
    sendapitest::FakeSerializerSet serializers_;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<KXBridgeSendAPI> api_;
};

KXLightState stateOff() {
    KXLightState state;
    state.setOnBool(false);
    return state;
}

// The reply cases against the three completion shapes that carry the widget's road.
TEST_F(KXBridgeSendAPITest, ReplyCasesGiveErrorsCacheAndNotificationInOrder) {
    // One success entry; the reply bodies below repeat it and bridgeError to build each case.
    const std::string success = R"({"success":{"/groups/1/action/on":false}})";
    const std::string bridgeError =
        R"({"error":{"type":1,"address":"/","description":"unauthorized user"}})";
    // Update sets group 1's state and patches lights 1 and 2; Plain recalls a scene and never
    // touches the cache; Removal deletes light 3.
    enum class Shape { Update, Plain, Removal };
    struct Expect {
        std::vector<std::int64_t> codes;
        bool cacheChanged;
    };
    struct Case {
        const char* what;
        std::function<FakeReply()> reply;
        Expect update, plain, removal;
        bool cancel = false;
        std::int64_t timeout = 0;  // seconds; 0 keeps the default
    };
    const auto c100 = code(KXErrorCode::BridgeError);
    const auto c21 = code(KXErrorCode::TransportError);
    const auto c1 = code(KXErrorCode::ParseError);
    const auto c26 = code(KXErrorCode::Cancelled);
    // Where the shapes differ: a mixed reply still patches for Update but not for Removal, an
    // empty array counts as a removal yet patches nothing for Update, and a 500 with an error
    // entry reports 100 only for Update while the others report 21.
    const Case cases[] = {
        {"all success",
         [&] { return FakeReply::json("[" + success + "," + success + "]"); },
         {{}, true},
         {{}, false},
         {{}, true}},
        {"mixed success and error",
         [&] { return FakeReply::json("[" + success + "," + bridgeError + "]"); },
         {{c100}, true},
         {{c100}, false},
         {{c100}, false}},
        {"all error",
         [&] { return FakeReply::json("[" + bridgeError + "," + bridgeError + "]"); },
         {{c100, c100}, false},
         {{c100, c100}, false},
         {{c100, c100}, false}},
        {"empty array", [] { return FakeReply::json("[]"); }, {{}, false}, {{}, false}, {{}, true}},
        {"not an array",
         [] { return FakeReply::json(R"({"success":{"/x/on":false}})"); },
         {{c1}, false},
         {{c1}, false},
         {{c1}, false}},
        {"an element of another kind",
         [&] { return FakeReply::json("[" + success + ",3]"); },
         {{c1}, false},
         {{c1}, false},
         {{c1}, false}},
        {"no JSON",
         [] { return FakeReply::json("<html>"); },
         {{c1}, false},
         {{c1}, false},
         {{c1}, false}},
        {"status 500 with successes",
         [&] { return FakeReply::json("[" + success + "]", 500); },
         {{c21}, false},
         {{c21}, false},
         {{c21}, false}},
        {"status 500 with an error entry",
         [&] { return FakeReply::json("[" + success + "," + bridgeError + "]", 500); },
         {{c100}, false},
         {{c21}, false},
         {{c21}, false}},
        {"silence",
         [] { return FakeReply::silence(); },
         {{c21}, false},
         {{c21}, false},
         {{c21}, false},
         false,
         1},
        {"cancel",
         [] { return FakeReply::silence(); },
         {{c26}, false},
         {{c26}, false},
         {{c26}, false},
         true},
    };
    for (const Case& c : cases) {
        for (Shape shape : {Shape::Update, Shape::Plain, Shape::Removal}) {
            SCOPED_TRACE(std::string(c.what) + " / shape " + std::to_string(int(shape)));
            // A bridge of its own: silent handlers hold their server thread until it stops.
            FakeBridge bridge;
            // The cache is reseeded for every case, so each starts with light 1 on and light 3
            // present.
            seedCache(bridge.address());
            recorder_->events.clear();
            bridge.setFallback(c.reply());
            // The global timeout is set only around the call and restored straight after, while
            // the silence case still expects its 1-second value to end the request with 21.
            const std::int64_t savedTimeout = DEFAULT_HTTP_TIMEOUT;
            if (c.timeout) DEFAULT_HTTP_TIMEOUT = c.timeout;
            int calls = 0;
            Errors errors;
            Handle handle;
            const Expect* expect = nullptr;
            switch (shape) {
                case Shape::Update:
                    handle =
                        api_->setLightStateForGroupWithId("1", stateOff(), handler(calls, errors));
                    expect = &c.update;
                    break;
                case Shape::Plain:
                    handle = api_->activateSceneWithIdentifier("s1", "0", handler(calls, errors));
                    expect = &c.plain;
                    break;
                case Shape::Removal:
                    handle = api_->removeLightWithId("3", handler(calls, errors));
                    expect = &c.removal;
                    break;
            }
            DEFAULT_HTTP_TIMEOUT = savedTimeout;
            // Every case, failing or not, gets a handle, because each request is sent.
            ASSERT_TRUE(handle);
            EXPECT_EQ(0, calls);  // replies arrive on the main queue, never within the call
            if (c.cancel) {
                // The exchange starts from the main queue; cancel once the bridge has it.
                ASSERT_TRUE(
                    pf::RunLoop::main().runUntil([&] { return bridge.requestCount() > 0; }, 20s));
                handle->cancel();
            }
            waitFor(calls);
            EXPECT_EQ(1, calls);
            EXPECT_EQ(expect->codes, codesOf(errors));
            // Without errors the vector is absent, not empty.
            EXPECT_EQ(expect->codes.empty(), !errors.has_value());
            const std::vector<std::string> events =
                expect->cacheChanged
                    ? std::vector<std::string>{std::string(LIGHTS_CACHE_UPDATED_NOTIFICATION),
                                               "done"}
                    : std::vector<std::string>{"done"};
            EXPECT_EQ(events, recorder_->events);
            // Light 1 was seeded on, so it reads off only if the cache was patched; a removal
            // shows as light 3 being gone.
            const bool changed = shape == Shape::Removal
                                     ? light("3") == nullptr
                                     : !light("1")->lightState()->on()->boolValue();
            EXPECT_EQ(expect->cacheChanged, changed);
            // Light 2 is in group 1 and follows light 1; light 3 is not and keeps its state.
            if (shape == Shape::Update && expect->cacheChanged) {
                EXPECT_FALSE(light("2")->lightState()->on()->boolValue());
                EXPECT_TRUE(light("3")->lightState()->on()->boolValue());  // not in the group
            }
            // The bridge's own element, with its type, is kept in userInfo under the
            // localized-description key.
            if (c.what == std::string("all error")) {
                EXPECT_THAT((*errors)[0]->description(), ::testing::HasSubstr("unauthorized user"));
                const pf::Value* element = (*errors)[0]
                                               ->userInfo()
                                               .at(std::string(pf::kLocalizedDescriptionKey))
                                               .find("error");
                ASSERT_TRUE(element);
                EXPECT_EQ(1, element->find("type")->integerValue());
            }
        }
    }
}

// The widget's three requests, as the bridge receives them, with a real serializer set.
TEST_F(KXBridgeSendAPITest, WidgetRequestsReachTheBridgeExactly) {
    // The fake serializers give way to the real set for this API version, so the bodies below are
    // the ones the real serializers build.
    serializers_.uninstall();
    KXBridgeVersionManager::sharedInstance()->setBridgeVersion(
        std::nullopt, std::string(sendapitest::kRealApiVersion));
    // The fallback answers all three requests with the same success reply.
    bridge_.setFallback(FakeReply::json(R"([{"success":{"/groups/0/action/on":false}}])"));
    KXLightState state;
    state.setOnBool(true);
    state.setBrightness(KXNumber(200));
    state.setX(KXNumber(0.4));
    state.setY(KXNumber(0.5));
    int calls = 0;
    Errors errors;
    // The three requests are in flight together and may reach the bridge in any order, hence the
    // sort by target below.
    ASSERT_TRUE(api_->activateSceneWithIdentifier("abc-on-0", "0", handler(calls, errors)));
    ASSERT_TRUE(api_->setLightStateForGroupWithId("0", stateOff(), handler(calls, errors)));
    ASSERT_TRUE(api_->updateLightStateForId("3", state.copy(), handler(calls, errors)));
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return calls == 3; }, 20s));
    auto log = bridge_.requests();
    ASSERT_EQ(3u, log.size());
    std::sort(log.begin(), log.end(), [](auto& a, auto& b) { return a.target < b.target; });
    EXPECT_EQ("PUT", log[0].method);
    EXPECT_EQ(path("/groups/0/action"), log[0].target);
    EXPECT_EQ("PUT", log[1].method);
    EXPECT_EQ(path("/groups/0/action"), log[1].target);
    EXPECT_EQ("PUT", log[2].method);
    EXPECT_EQ(path("/lights/3/state"), log[2].target);
    // The two bodies on the same target are sorted as strings: {"on" sorts before {"scene".
    std::vector<std::string> actions{log[0].body, log[1].body};
    std::sort(actions.begin(), actions.end());
    EXPECT_EQ(JSONString(pf::Dictionary{{"on", false}}), actions[0]);
    EXPECT_EQ(JSONString(pf::Dictionary{{"scene", "abc-on-0"}}), actions[1]);
    // Only the fields that were set are sent, x and y joined as xy; comparing parsed values
    // ignores key order.
    EXPECT_EQ(pf::Value(pf::Dictionary{{"on", true}, {"bri", 200}, {"xy", pf::Array{0.4, 0.5}}}),
              objectFromJSONString(log[2].body));
}

// Each case clears the switches, applies one change and reinstalls; a refusal returns no handle
// and calls the handler once before returning.
TEST_F(KXBridgeSendAPITest, GatesRefuseAtOnceInOrderAndSendNothing) {
    using S = sendapitest::SerializerSwitches;
    using Op = std::function<Handle(KXBridgeSendAPI&, KXBridgeSendAPI::CompletionHandler)>;
    KXLightState outOfRange;
    outOfRange.setBrightness(KXNumber(1000));
    const auto c80 = code(KXErrorCode::NotSupportedByBridge);
    const auto c92 = code(KXErrorCode::RejectedBySerializer);
    const auto c91 = code(KXErrorCode::InvalidLightState);
    // The operations keep fixed arguments so that only the serializer switch differs between
    // cases.
    const Op groupState = [](KXBridgeSendAPI& a, auto h) {
        return a.setLightStateForGroupWithId("1", stateOff(), h);
    };
    const Op lightState = [](KXBridgeSendAPI& a, auto h) {
        return a.updateLightStateForId("1", std::make_shared<KXLightState>(stateOff()), h);
    };
    const Op scene = [](KXBridgeSendAPI& a, auto h) {
        return a.activateSceneWithIdentifier("s1", "1", h);
    };
    const Op updateLight = [](KXBridgeSendAPI& a, auto h) {
        return a.updateLightWithLight(*makeLight("1"), h);
    };
    const Op removeLight = [](KXBridgeSendAPI& a, auto h) { return a.removeLightWithId("1", h); };
    const Op updateGroup = [](KXBridgeSendAPI& a, auto h) {
        return a.updateGroupWithGroup(*makeGroup("1", {}), h);
    };
    const Op removeGroup = [](KXBridgeSendAPI& a, auto h) { return a.removeGroupWithId("1", h); };
    const Op saveScene = [](KXBridgeSendAPI& a, auto h) {
        return a.saveSceneWithCurrentLightStates(*makeScene("s2"), h);
    };
    const Op saveLightState = [](KXBridgeSendAPI& a, auto h) {
        return a.saveLightState(stateOff(), "1", "s1", h);
    };
    struct Case {
        const char* what;
        Op op;
        std::function<void(S&)> change;
        std::vector<std::int64_t> codes;
    };
    const Case cases[] = {
        {"group state: no group serializer",
         groupState,
         [](S& s) { s.group.present = false; },
         {c80}},
        {"group state: group cannot update",
         groupState,
         [](S& s) { s.group.canUpdate = false; },
         {c80}},
        {"group state: 80 before 92",
         groupState,
         [](S& s) {
             s.group.canUpdate = false;
             s.light.acceptsAPI = false;
         },
         {c80}},
        {"group state: light serializer refuses",
         groupState,
         [](S& s) { s.light.acceptsAPI = false; },
         {c92}},
        {"group state: no light serializer",
         groupState,
         [](S& s) { s.light.present = false; },
         {c92}},
        {"group state: out of range",
         [&](KXBridgeSendAPI& a, auto h) {
             return a.setLightStateForGroupWithId("1", outOfRange, h);
         },
         [](S&) {},
         {c91}},
        {"light state: cannot update states",
         lightState,
         [](S& s) { s.light.canLightStateUpdate = false; },
         {c80}},
        {"light state: refused", lightState, [](S& s) { s.light.acceptsAPI = false; }, {c92}},
        {"light state: out of range",
         [&](KXBridgeSendAPI& a, auto h) {
             return a.updateLightStateForId("1", outOfRange.copy(), h);
         },
         [](S&) {},
         {c91}},
        {"scene recall: no scene serializer", scene, [](S& s) { s.scene.present = false; }, {c80}},
        {"update light: cannot update",
         updateLight,
         [](S& s) { s.light.canUpdate = false; },
         {c80}},
        {"update light: refused", updateLight, [](S& s) { s.light.acceptsAPI = false; }, {c92}},
        {"remove light: cannot delete",
         removeLight,
         [](S& s) { s.light.canDelete = false; },
         {c80}},
        {"update group: refused", updateGroup, [](S& s) { s.group.acceptsAPI = false; }, {c92}},
        {"remove group: cannot delete",
         removeGroup,
         [](S& s) { s.group.canDelete = false; },
         {c80}},
        {"save scene: cannot create", saveScene, [](S& s) { s.scene.canCreate = false; }, {c80}},
        {"save scene: refused", saveScene, [](S& s) { s.scene.acceptsAPI = false; }, {c92}},
        {"scene light state: no light serializer",
         saveLightState,
         [](S& s) { s.light.present = false; },
         {c80}},
        {"scene light state: refused",
         saveLightState,
         [](S& s) { s.light.acceptsAPI = false; },
         {c92}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serializers_.switches() = {};
        c.change(serializers_.switches());
        serializers_.install();
        int calls = 0;
        Errors errors;
        Handle handle = c.op(*api_, handler(calls, errors));
        EXPECT_FALSE(handle);
        EXPECT_EQ(1, calls);  // at once, on this thread
        std::vector<std::int64_t> codes = codesOf(errors);
        // 91 may come with further errors, so only the first code is compared.
        if (c.codes == std::vector<std::int64_t>{c91}) {
            ASSERT_FALSE(codes.empty());
            codes.resize(1);
        }
        EXPECT_EQ(c.codes, codes);
        // The gate errors 80 and 92 carry an empty userInfo; 91 is left unchecked.
        if (!codes.empty() && codes[0] != c91) {
            EXPECT_TRUE((*errors)[0]->userInfo().empty());
        }
    }
    // A missing handler is never called, and refusals never touch the bridge.
    serializers_.switches().group.canUpdate = false;
    // With no handler the refusal still returns no handle, and there is nothing to call.
    EXPECT_FALSE(api_->setLightStateForGroupWithId("1", stateOff(), nullptr));
    pf::RunLoop::main().runPending();
    EXPECT_EQ(0u, bridge_.requestCount());
    // Each also holds for an empty list; either way no notification was recorded.
    EXPECT_THAT(recorder_->events, ::testing::Each(std::string("done")));  // nothing posted
}

TEST_F(KXBridgeSendAPITest, ResultHandlersGetNoResultAndTheRefusal) {
    // Handlers that carry a result get none, together with the refusal's 80.
    serializers_.switches().group.canCreate = false;
    serializers_.switches().scene.canRead = false;
    std::vector<std::int64_t> created;
    std::vector<std::int64_t> read;
    EXPECT_FALSE(api_->createGroupWithName("A", {"1"}, [&](auto id, Errors e) {
        EXPECT_FALSE(id);
        created = codesOf(e);
    }));
    EXPECT_FALSE(api_->getAllScenesWithCompletionHandler([&](auto scenes, Errors e) {
        EXPECT_FALSE(scenes);
        read = codesOf(e);
    }));
    EXPECT_EQ(std::vector{code(KXErrorCode::NotSupportedByBridge)}, created);
    EXPECT_EQ(std::vector{code(KXErrorCode::NotSupportedByBridge)}, read);
}

// The light-state patch of the group and single-light operations.
TEST_F(KXBridgeSendAPITest, SuccessKeysChooseWhatTheCachedStatesTake) {
    // Builds one success entry, {"success":{key:value}}, with the value "1" unless given.
    auto success = [](const std::string& key, const std::string& value = "1") {
        return R"({"success":{")" + key + R"(":)" + value + "}}";
    };
    KXLightState warm;
    warm.setOnBool(false);
    warm.setBrightness(KXNumber(20));
    warm.setHue(KXNumber(5000));
    warm.setSaturation(KXNumber(50));
    warm.setCt(KXNumber(400));
    warm.setX(KXNumber(0.5));
    warm.setY(KXNumber(0.4));
    KXLightState increments;
    increments.setBrightnessIncrement(KXNumber(200));
    increments.setHueIncrement(KXNumber(-2000));
    struct Case {
        const char* what;
        bool group;
        const KXLightState* sent;
        std::vector<std::string> successes;
        std::function<void(const KXLightState&)> check;
    };
    // Group "0" reaches every light, so each check runs on light 1 and on light 3, which is
    // outside group 1.
    const Case cases[] = {
        {"on and bri keep the colour mode",
         true,
         &warm,
         {success("/groups/0/action/on", "false"), success("/groups/0/action/bri", "20")},
         [](const KXLightState& s) {
             EXPECT_FALSE(s.on()->boolValue());
             EXPECT_EQ(20, s.brightness()->integerValue());
             EXPECT_EQ(1000, s.hue()->integerValue());
             EXPECT_EQ(KXLightColorMode::HS, s.colormode());
         }},
        {"hue with xy gives xy",
         true,
         &warm,
         {success("/groups/0/action/xy", "[0.5,0.4]"), success("/groups/0/action/hue")},
         [](const KXLightState& s) {
             EXPECT_EQ(5000, s.hue()->integerValue());
             EXPECT_DOUBLE_EQ(0.5, s.x()->doubleValue());
             EXPECT_DOUBLE_EQ(0.4, s.y()->doubleValue());
             EXPECT_EQ(KXLightColorMode::XY, s.colormode());
         }},
        {"sat with ct gives ct",
         true,
         &warm,
         {success("/groups/0/action/ct"), success("/groups/0/action/sat")},
         [](const KXLightState& s) {
             EXPECT_EQ(50, s.saturation()->integerValue());
             EXPECT_EQ(400, s.ct()->integerValue());
             EXPECT_EQ(KXLightColorMode::CT, s.colormode());
         }},
        {"increments add and clip",
         true,
         &increments,
         {success("/groups/0/action/bri_inc"), success("/groups/0/action/hue_inc")},
         [](const KXLightState& s) {
             EXPECT_EQ(254, s.brightness()->integerValue());  // 100 + 200, clipped
             EXPECT_EQ(KXLightColorMode::HS, s.colormode());
         }},
        {"single light ignores _inc keys",
         false,
         &increments,
         {success("/lights/1/state/bri_inc")},
         [](const KXLightState& s) { EXPECT_EQ(100, s.brightness()->integerValue()); }},
        {"single light takes plain keys",
         false,
         &warm,
         {success("/lights/1/state/ct")},
         [](const KXLightState& s) {
             EXPECT_EQ(400, s.ct()->integerValue());
             EXPECT_EQ(KXLightColorMode::CT, s.colormode());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedCache();
        recorder_->events.clear();
        std::string reply = "[";
        // A comma is added only once something follows "[", since the size is then above 1.
        for (const auto& s : c.successes) reply += (reply.size() > 1 ? "," : "") + s;
        bridge_.setFallback(FakeReply::json(reply + "]"));
        int calls = 0;
        Errors errors;
        ASSERT_TRUE(c.group
                        ? api_->setLightStateForGroupWithId("0", *c.sent, handler(calls, errors))
                        : api_->updateLightStateForId("1", c.sent->copy(), handler(calls, errors)));
        waitFor(calls);
        EXPECT_FALSE(errors);
        EXPECT_EQ(
            (std::vector<std::string>{std::string(LIGHTS_CACHE_UPDATED_NOTIFICATION), "done"}),
            recorder_->events);
        c.check(*light("1")->lightState());
        // Light 3 is outside group 1, so its patch shows that group 0 reached every cached light.
        if (c.group) c.check(*light("3")->lightState());
    }
}

TEST_F(KXBridgeSendAPITest, UnknownTargetsAndDisabledUpdatesChangeNothing) {
    bridge_.setFallback(FakeReply::json(R"([{"success":{"/groups/9/action/on":false}}])"));
    int calls = 0;
    Errors errors;
    // A group that neither the cache nor a luminaire knows: nothing patched, still notified.
    ASSERT_TRUE(api_->setLightStateForGroupWithId("9", stateOff(), handler(calls, errors)));
    waitFor(calls);
    EXPECT_EQ((std::vector<std::string>{std::string(LIGHTS_CACHE_UPDATED_NOTIFICATION), "done"}),
              recorder_->events);
    EXPECT_TRUE(light("1")->lightState()->on()->boolValue());

    recorder_->events.clear();
    calls = 0;
    // Turning cache updates off stops both the patch and the notification; the handler still runs
    // without errors.
    api_->setCacheUpdateAfterSuccessResponseEnabled(false);
    EXPECT_TRUE(api_->cacheUpdateDisabled());
    ASSERT_TRUE(api_->setLightStateForGroupWithId("0", stateOff(), handler(calls, errors)));
    waitFor(calls);
    EXPECT_FALSE(errors);
    EXPECT_EQ(std::vector<std::string>{"done"}, recorder_->events);
    EXPECT_TRUE(light("1")->lightState()->on()->boolValue());
}

TEST_F(KXBridgeSendAPITest, PatchIsStoredBeforeItIsAnnouncedAndReadersKeepTheirSnapshot) {
    bridge_.on("PUT", path("/groups/0/action"),
               FakeReply::json(R"([{"success":{"/groups/0/action/on":false}}])"));
    bridge_.on("DELETE", path("/lights/3"),
               FakeReply::json(R"([{"success":"/lights/3 deleted"}])"));
    // The watcher hears each lights notification of the two operations below: group 0 off, then
    // light 3 removed.
    auto watcher = std::make_shared<CacheWatcher>();
    KXNotificationManager::defaultManager()->registerObject(watcher, &CacheWatcher::observe,
                                                            LIGHTS_CACHE_UPDATED_NOTIFICATION);
    // Held to show that later patches build new snapshots instead of changing this one.
    auto before = cache();
    auto beforeLight1 = before->lights()->at("1");
    int calls = 0;
    Errors errors;
    ASSERT_TRUE(api_->setLightStateForGroupWithId("0", stateOff(), handler(calls, errors)));
    waitFor(calls);
    calls = 0;
    ASSERT_TRUE(api_->removeLightWithId("3", handler(calls, errors)));
    waitFor(calls);
    KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(watcher.get());

    // The reader's snapshot is as it was.
    EXPECT_EQ(before->lights()->size(), 3u);
    EXPECT_EQ(before->lights()->at("1"), beforeLight1);
    EXPECT_TRUE(beforeLight1->lightState()->on()->boolValue());
    // Each notification found its patch installed and stored.
    ASSERT_EQ(watcher->read.size(), 2u);
    EXPECT_FALSE(watcher->read[0]->lights()->at("1")->lightState()->on()->boolValue());
    // The groups dictionary is the same object in both snapshots because the patch changed only
    // lights.
    EXPECT_EQ(watcher->read[0]->groups(), before->groups());  // unchanged: shared
    EXPECT_EQ(watcher->read[1]->lights()->count("3"), 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(watcher->stored[i]);
        // At each notification the stored cache equals the one readers get: the patch is stored
        // before it is announced.
        EXPECT_TRUE(watcher->stored[i]->isEqual(*watcher->read[i]));
    }
}

TEST_F(KXBridgeSendAPITest, RefusedPatchLeavesMemoryAndDiskOnTheLastGoodCache) {
    // The bridge confirms the rename, so only the cache's own refusal of the patched light keeps
    // it out.
    bridge_.on("PUT", path("/lights/2"),
               FakeReply::json(R"([{"success":{"/lights/2/name":"x"}}])"));
    struct Case {
        const char* what;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"no name: the light would not validate", std::nullopt},
        {"a zero character: the archive could not carry it", std::string("De\0sk", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedCache();
        KXBridgeResourcesWriter::waitUntilStored();
        auto storedBefore =
            pf::UserDefaults::standard()->objectForKey(kKXBridgeResourcesCacheDefaultsKey);
        auto readBefore = cache();
        recorder_->events.clear();
        auto renamed = makeLight("2");
        renamed->setName(c.name);
        int calls = 0;
        Errors errors;
        ASSERT_TRUE(api_->updateLightWithLight(*renamed, handler(calls, errors)));
        waitFor(calls);
        // A refused patch is not reported to the caller as an error.
        EXPECT_FALSE(errors);
        EXPECT_EQ(std::vector<std::string>{"done"}, recorder_->events);  // nothing announced
        // The same snapshot object: nothing was replaced in memory.
        EXPECT_EQ(cache(), readBefore);
        EXPECT_EQ("Lamp 2", light("2")->name());
        KXBridgeResourcesWriter::waitUntilStored();
        // Comparing the stored object shows the disk kept the last good cache too.
        EXPECT_EQ(pf::UserDefaults::standard()->objectForKey(kKXBridgeResourcesCacheDefaultsKey),
                  storedBefore);
    }
}

// Under ThreadSanitizer (make tsan) this shows that readers on other threads never see a
// snapshot change under them while patches land on the main queue.
TEST_F(KXBridgeSendAPITest, ReadersOnOtherThreadsWalkSnapshotsWhilePatchesLand) {
    bridge_.on("PUT", path("/groups/0/action"),
               FakeReply::json(R"([{"success":{"/groups/0/action/on":true}},)"
                               R"({"success":{"/groups/0/action/bri":7}}])"));
    bridge_.on("PUT", path("/lights/2"),
               FakeReply::json(R"([{"success":{"/lights/2/name":"Desk"}}])"));
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::vector<std::thread> readers;
    // Three threads keep reading snapshots and walking every light while the main thread applies
    // patches; an empty name total or an invalid snapshot fails the test.
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                auto snapshot = KXBridgeResourcesReader::readBridgeResourcesCache();
                std::size_t names = 0;
                for (const auto& [id, light] : *snapshot->lights()) {
                    if (light->name()) names += light->name()->size();
                    if (light->lightState()) (void)light->lightState()->brightness();
                }
                EXPECT_TRUE(snapshot->isValid());
                EXPECT_GT(names, 0u);
                ++walks;
            }
        });
    }
    KXLightState state;
    state.setOnBool(true);
    for (int i = 0; i < 20; ++i) {
        state.setBrightness(KXNumber(i % 2 ? 200 : 7));
        int calls = 0;
        Errors errors;
        // Every fourth step (i = 3, 7, 11, 15, 19) updates light 2; the others set group 0's
        // state, bri 7 on even steps and 200 on odd ones.
        ASSERT_TRUE(i % 4 == 3
                        ? api_->updateLightWithLight(*makeLight("2"), handler(calls, errors))
                        : api_->setLightStateForGroupWithId("0", state, handler(calls, errors)));
        waitFor(calls);
        EXPECT_FALSE(errors);
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_GT(walks.load(), 0);
    // The last group update is i = 18, even, so bri 7; i = 19 touches light 2 only, so light 1
    // keeps 7.
    EXPECT_EQ(KXNumber(7), light("1")->lightState()->brightness());
}

// An address the REST client refuses ends the call before any exchange: the handler runs at once
// with 21, the handle has no requester, and cancelling it calls nothing again.
TEST_F(KXBridgeSendAPITest, RestClientRefusalCompletesAtOnceWithAHandleOfNoExchange) {
    seedCache("bad/address");
    int calls = 0;
    Errors errors;
    Handle handle = api_->activateSceneWithIdentifier("s1", "0", handler(calls, errors));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(std::vector{code(KXErrorCode::TransportError)}, codesOf(errors));
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->httpRequester());
    handle->cancel();
    EXPECT_EQ(1, calls);
}

TEST_F(KXBridgeSendAPITest, ClipWrapperFollowsTheCachedBridge) {
    // The same client object is handed out each time and follows the cached bridge's address; when
    // the cache has no configuration it keeps its last bridge.
    auto client = api_->clipWrapper();
    EXPECT_EQ(bridge_.address(), client->bridge()->ipaddress());
    seedCache("10.0.0.7");
    EXPECT_EQ(client, api_->clipWrapper());
    EXPECT_EQ("10.0.0.7", client->bridge()->ipaddress());
    auto bare = cache()->copy();
    bare->setBridgeConfiguration(nullptr);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(bare, nullptr));
    EXPECT_EQ("10.0.0.7", api_->clipWrapper()->bridge()->ipaddress());  // keeps its bridge
}

// Each call starts from errors {5} and successes {"kept"}, showing which lists parseResponse
// replaces: a list that comes out empty keeps its previous contents, and a malformed reply returns
// false.
TEST_F(KXBridgeSendAPITest, ReplySplitKeepsSlotsForEmptyListsAndTellsMalformedReplies) {
    auto preset = std::make_shared<KXError>("x", 5);
    struct Case {
        std::optional<std::string> text;
        bool wellFormed;
        std::vector<std::int64_t> codes;
        std::size_t successes;
    };
    const Case cases[] = {
        {std::nullopt, false, {5}, 1},
        {"[]", true, {5}, 1},
        {R"([{"success":{"a":1}},{"success":{"b":2}}])", true, {5}, 2},
        {R"([{"error":{"type":3}},{"success":{"a":1},"error":{"type":4}}])", true, {100, 100}, 1},
        {R"({"error":{"type":3}})", false, {5}, 1},
        {R"([{"other":1},{"error":{}}])", false, {100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        Errors errors = std::vector<pf::ErrorPtr>{preset};
        KXBridgeSendAPI::Successes successes = pf::Array{pf::Value("kept")};
        EXPECT_EQ(c.wellFormed, KXBridgeSendAPI::parseResponse(c.text, errors, successes));
        EXPECT_EQ(c.codes, codesOf(errors));
        EXPECT_EQ(c.successes, successes->size());
    }
}

// The key inside an error's path is replaced by eight asterisks, the whitelist entry's key too,
// while type and the rest of the path stay.
TEST_F(KXBridgeSendAPITest, BridgeErrorsHandedToCallersMaskTheKeyInTheirPaths) {
    const std::string reply =
        R"([{"error":{"type":7,"address":"/api/key0\"x/lights/1/state",)"
        R"("description":"invalid value, /api/key0\"x/lights/1/state, for parameter, address"}},)"
        R"({"error":{"type":3,"address":"/config/whitelist/other0key","description":"gone"}}])";
    Errors errors;
    KXBridgeSendAPI::Successes successes;
    EXPECT_TRUE(KXBridgeSendAPI::parseResponse(reply, errors, successes));
    ASSERT_TRUE(errors);
    ASSERT_EQ(2u, errors->size());
    const pf::Value* first =
        (*errors)[0]->userInfo().at(std::string(pf::kLocalizedDescriptionKey)).find("error");
    ASSERT_TRUE(first);
    EXPECT_EQ(pf::Value("/api/********/lights/1/state"), *first->find("address"));
    EXPECT_EQ(pf::Value(7), *first->find("type"));
    for (const auto& error : *errors) {
        // The whole userInfo is rendered as text so a key fragment anywhere in it would be found.
        const std::string text = pf::Value(error->userInfo()).description();
        SCOPED_TRACE(text);
        EXPECT_EQ(std::string::npos, text.find("key0"));
        EXPECT_EQ(std::string::npos, text.find("other0key"));
    }
}

TEST_F(KXBridgeSendAPITest, SendApiDroppedBeforeTheReplyStillCompletes) {
    // The reply is delayed 20 ms so the API is dropped while the exchange is pending; the handler
    // still runs and the cache is still patched.
    bridge_.setFallback(
        FakeReply::json(R"([{"success":{"/groups/1/action/on":false}}])").after(20ms));
    int calls = 0;
    Errors errors;
    Handle handle = api_->setLightStateForGroupWithId("1", stateOff(), handler(calls, errors));
    api_.reset();
    waitFor(calls);
    EXPECT_FALSE(errors);
    EXPECT_FALSE(light("1")->lightState()->on()->boolValue());
}

// Lights, groups and scenes.

TEST_F(KXBridgeSendAPITest, LightAndGroupChangesPatchTheCache) {
    bridge_.on("PUT", path("/lights/2"),
               FakeReply::json(R"([{"success":{"/lights/2/name":"Desk"}}])"));
    // The group's lights and name are taken from the confirmed success keys.
    bridge_.on("PUT", path("/groups/1"),
               FakeReply::json(R"([{"success":{"/groups/1/lights":["3"]}},)"
                               R"({"success":{"/groups/1/name":"Hall"}}])"));
    bridge_.on("DELETE", path("/groups/1"),
               FakeReply::json(R"([{"success":"/groups/1 deleted"}])"));
    auto renamed = makeLight("2");
    renamed->setName("Desk");
    auto group = makeGroup("1", pf::Array{"3"});
    group->setName("Hall");
    int calls = 0;
    Errors errors;
    ASSERT_TRUE(api_->updateLightWithLight(*renamed, handler(calls, errors)));
    waitFor(calls);
    EXPECT_EQ("Desk", light("2")->name());
    calls = 0;
    ASSERT_TRUE(api_->updateGroupWithGroup(*group, handler(calls, errors)));
    waitFor(calls);
    auto cached = cache()->groups()->at("1");
    EXPECT_EQ("Hall", cached->name());
    EXPECT_EQ(pf::Array{"3"}, cached->lightIdentifiers());
    calls = 0;
    ASSERT_TRUE(api_->removeGroupWithId("1", handler(calls, errors)));
    waitFor(calls);
    EXPECT_FALSE(errors);
    EXPECT_TRUE(cache()->groups()->empty());
    EXPECT_EQ((std::vector<std::string>{std::string(LIGHTS_CACHE_UPDATED_NOTIFICATION), "done",
                                        std::string(GROUPS_CACHE_UPDATED_NOTIFICATION), "done",
                                        std::string(GROUPS_CACHE_UPDATED_NOTIFICATION), "done"}),
              recorder_->events);
}

// Two luminaires that share the identifier "N/A" (groups 40 and 41), each with one source of
// light points that the cache's light list does not hold (5 and 6; 7).
void seedLuminaires() {
    // Starts from a copy of the current cache so the seeded lights, groups and scenes stay.
    auto cache = KXBridgeResourcesReader::readBridgeResourcesCache()->copy();
    std::vector<std::shared_ptr<KXFactoryLuminaire>> luminaires;
    const std::vector<std::vector<const char*>> points{{"5", "6"}, {"7"}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string groupID = std::to_string(40 + i);
        KXMultiLight::LightPoints lights;
        for (const char* id : points[i]) lights.push_back(makeLight(id));
        auto source = std::make_shared<KXLightSource>();
        source->setIdentifier("N/A.1");
        source->setName("Source " + groupID);
        // The source's group appends "1" to its luminaire's group, giving 401 and 411.
        source->setGroupID(groupID + "1");
        source->setLightPoints(std::move(lights));
        auto luminaire = std::make_shared<KXFactoryLuminaire>();
        luminaire->setIdentifier("N/A");
        luminaire->setName("Fixture " + groupID);
        luminaire->setGroupID(groupID);
        luminaire->setIsComplete(true);
        luminaire->setLightSources(KXFactoryLuminaire::LightSources{source});
        luminaires.push_back(luminaire);
    }
    // The two luminaires share one identifier; the tests read them back as "N/A" and "N/A@41".
    auto keyed = luminairesByIdentifier(luminaires);
    cache->setLuminaires(std::make_shared<KXLuminaireDictionary>(keyed.begin(), keyed.end()));
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
}

// Group 0 turns off every light point of both luminaires, although the cache's light list does not
// hold those points.
TEST_F(KXBridgeSendAPITest, LuminairesArePatchedThroughTheirLightPoints) {
    seedLuminaires();
    auto luminaire = [](const std::string& key) {
        return KXBridgeResourcesReader::readBridgeResourcesCache()->luminaires()->at(key);
    };
    auto before = luminaire("N/A");
    bridge_.on("PUT", path("/groups/0/action"),
               FakeReply::json(R"([{"success":{"/groups/0/action/on":false}}])"));
    int calls = 0;
    Errors errors;
    ASSERT_TRUE(api_->setLightStateForGroupWithId("0", stateOff(), handler(calls, errors)));
    waitFor(calls);
    EXPECT_FALSE(errors);
    for (const char* key : {"N/A", "N/A@41"}) {
        for (const auto& point : luminaire(key)->lightPoints()) {
            SCOPED_TRACE(*point->identifier());
            EXPECT_FALSE(point->lightState()->on()->boolValue());
        }
    }
    // The snapshot read before the patch still holds the old light points.
    EXPECT_TRUE(before->lightPoints()[0]->lightState()->on()->boolValue());

    // A group action on a light-source group reaches its light points only.
    bridge_.on("PUT", path("/groups/411/action"),
               FakeReply::json(R"([{"success":{"/groups/411/action/bri":10}}])"));
    KXLightState dim;
    dim.setBrightness(KXNumber(10));
    calls = 0;
    ASSERT_TRUE(api_->setLightStateForGroupWithId("411", dim, handler(calls, errors)));
    waitFor(calls);
    // Only group 41's luminaire has a source in group 411, so its point alone takes bri 10.
    EXPECT_EQ(luminaire("N/A@41")->lightPoints()[0]->lightState()->brightness(), KXNumber(10));
    EXPECT_NE(luminaire("N/A")->lightPoints()[0]->lightState()->brightness(), KXNumber(10));

    // A deleted light leaves its luminaire incomplete; the other luminaire is untouched.
    bridge_.on("DELETE", path("/lights/6"),
               FakeReply::json(R"([{"success":"/lights/6 deleted"}])"));
    calls = 0;
    ASSERT_TRUE(api_->removeLightWithId("6", handler(calls, errors)));
    waitFor(calls);
    // Removing light 6 drops that point from luminaire 40, leaving one point and marking it
    // incomplete.
    EXPECT_FALSE(luminaire("N/A")->isComplete());
    EXPECT_EQ(luminaire("N/A")->lightPoints().size(), 1u);
    EXPECT_TRUE(luminaire("N/A@41")->isComplete());

    // Renaming by identifier also compares the group: only the luminaire of group 41 changes.
    bridge_.on("PUT", path("/groups/41"),
               FakeReply::json(R"([{"success":{"/groups/41/name":"Porch"}}])"));
    auto renamed = luminaire("N/A@41")->copy();
    renamed->setName("Porch");
    calls = 0;
    ASSERT_TRUE(api_->updateMultiLightWithMultiLight(*renamed, handler(calls, errors)));
    waitFor(calls);
    EXPECT_EQ(luminaire("N/A@41")->name(), "Porch");
    EXPECT_EQ(luminaire("N/A")->name(), "Fixture 40");
}

// The last identifier in the reply wins: "/groups/8" is cut to "8" and a bare "9" is taken; a
// reply without an id, or with any error entry, gives none. A created group enters the cache with
// the requested name and lights, with one groups notification; the handler here records no "done".
TEST_F(KXBridgeSendAPITest, GroupCreationTakesTheLastIdentifier) {
    struct Case {
        const char* reply;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {R"([{"success":{"id":"/groups/7"}},{"success":{"id":"/groups/8"}}])", "8"},
        {R"([{"success":{"id":"9"}}])", "9"},
        {R"([{"success":{"/groups/1/name":"A"}}])", std::nullopt},
        {R"([{"error":{"type":301}},{"success":{"id":"/groups/7"}}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        seedCache();
        recorder_->events.clear();
        // The log is cleared so each case counts exactly its own POST.
        bridge_.clearLog();
        bridge_.setFallback(FakeReply::json(c.reply));
        int calls = 0;
        std::optional<std::string> identifier;
        ASSERT_TRUE(api_->createGroupWithName("Kitchen", {"1", "3"}, [&](auto id, Errors) {
            ++calls;
            identifier = id;
        }));
        waitFor(calls);
        EXPECT_EQ(c.identifier, identifier);
        auto groups = cache()->groups();
        if (c.identifier) {
            ASSERT_EQ(2u, groups->size());
            auto created = groups->at(*c.identifier);
            EXPECT_EQ("Kitchen", created->name());
            EXPECT_EQ((pf::Array{"1", "3"}), created->lightIdentifiers());
            EXPECT_EQ(std::vector<std::string>{std::string(GROUPS_CACHE_UPDATED_NOTIFICATION)},
                      recorder_->events);
        } else {
            EXPECT_EQ(1u, groups->size());
            EXPECT_TRUE(recorder_->events.empty());
        }
        auto log = bridge_.requests();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ("POST", log[0].method);
        EXPECT_EQ(path("/groups"), log[0].target);
    }
}

TEST_F(KXBridgeSendAPITest, ScenesAreStoredAndReadWhole) {
    auto scene = makeScene("s2");
    bridge_.on("PUT", path("/scenes/s2"), FakeReply::json(R"([{"success":{"id":"s2"}}])"));
    int calls = 0;
    Errors errors;
    // The cache keeps the saved scene without its transition time, while the caller's scene keeps
    // it, so the cache holds a copy.
    ASSERT_TRUE(api_->saveSceneWithCurrentLightStates(*scene, handler(calls, errors)));
    waitFor(calls);
    EXPECT_FALSE(errors);
    EXPECT_FALSE(cache()->scenes()->at("s2")->transitionTime());
    EXPECT_TRUE(scene->transitionTime());  // the caller's scene is left as it was

    struct Case {
        const char* what;
        std::string reply;
        std::vector<std::string> ids;  // of the scenes handed over, and then cached
        std::vector<std::int64_t> codes;
        bool cacheReplaced;
    };
    const auto c1 = code(KXErrorCode::ParseError);
    // A readable list replaces the cached scenes even when one entry is broken, handing over the
    // valid entries together with 1; error entries and a reply that is not an object leave s1
    // cached.
    const Case cases[] = {
        {"whole list", R"({"s3":{"name":"Read","lights":["1"]}})", {"s3"}, {}, true},
        {"one broken", R"({"s3":{"name":"Read","lights":["1"]},"s4":5})", {"s3"}, {c1}, true},
        {"error entries", R"([{"error":{"type":1}}])", {}, {code(KXErrorCode::BridgeError)}, false},
        {"not a list", R"("x")", {}, {c1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedCache();
        bridge_.setFallback(FakeReply::json(c.reply));
        calls = 0;
        std::shared_ptr<const KXSceneDictionary> scenes;
        ASSERT_TRUE(api_->getAllScenesWithCompletionHandler([&](auto s, Errors e) {
            ++calls;
            scenes = s;
            errors = e;
        }));
        waitFor(calls);
        EXPECT_EQ(c.codes, codesOf(errors));
        std::vector<std::string> ids;
        if (scenes)
            for (const auto& [id, s] : *scenes) ids.push_back(id);
        EXPECT_EQ(c.ids, ids);
        // Seeded scene s1 is gone only when the cached scenes were replaced.
        EXPECT_EQ(c.cacheReplaced, cache()->scenes()->count("s1") == 0);
        if (c.cacheReplaced) {
            // The dictionary handed over is the one now in the cache.
            EXPECT_EQ(scenes, cache()->scenes());
        }
        bridge_.clearLog();
    }
}

// The state is PUT on the scene's light path with only the fields that were set, and the cache and
// notifications are left alone.
TEST_F(KXBridgeSendAPITest, SceneLightStateIsPutOnTheSceneLight) {
    bridge_.setFallback(FakeReply::json(R"([{"success":{"/scenes/s1/lights/2/state/on":false}}])"));
    int calls = 0;
    Errors errors;
    ASSERT_TRUE(api_->saveLightState(stateOff(), "2", "s1", handler(calls, errors)));
    waitFor(calls);
    EXPECT_FALSE(errors);
    auto log = bridge_.requests();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(path("/scenes/s1/lights/2/state"), log[0].target);
    EXPECT_EQ(pf::Value(pf::Dictionary{{"on", false}}), objectFromJSONString(log[0].body));
    EXPECT_EQ(std::vector<std::string>{"done"}, recorder_->events);  // no cache change
}

}  // namespace

namespace {

// Records which queue method was called and for which identifier.
struct RecordingDelegate : KXBridgeSendAPI::StreamingDelegate {
    std::vector<std::string> calls;
    void queueUpdateLight(const std::string& lightId,
                          std::shared_ptr<const KXLightState>) override {
        calls.push_back("light " + lightId);
    }
    void queueUpdateGroup(const std::optional<std::string>& groupId,
                          std::shared_ptr<const KXLightState>) override {
        calls.push_back("group " + groupId.value_or("(none)"));
    }
};

// A multi-light without a group hands its state to queueUpdateGroup with no group id; with a null
// delegate nothing is queued and the bridge receives no request.
TEST_F(KXBridgeSendAPITest, StreamingHandsStatesToTheDelegateAndSendsNothing) {
    KXMultiLight multiLight;
    multiLight.setIdentifier("lum-1");
    auto state = std::make_shared<KXLightState>(stateOff());
    RecordingDelegate delegate;
    api_->updateLightStateForMultilight(multiLight, state, false, &delegate);
    EXPECT_EQ(std::vector<std::string>{"group (none)"}, delegate.calls);
    api_->updateLightStateForMultilight(multiLight, state, false, nullptr);
    pf::RunLoop::main().runPending();
    EXPECT_EQ(0u, bridge_.requestCount());
}

}  // namespace
