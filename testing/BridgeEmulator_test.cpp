/*
 * Exercises BridgeEmulator in two ways: through the SDK's send API, with a bridge configuration
 * written into a temporary container and pointing at the emulator, and directly over HTTP with an
 * httplib client. The fixture prepares defaults, the bridge version and that configuration before
 * each test, and undoes them afterwards. await() turns each asynchronous send into a blocking call
 * by driving the main run loop until the completion has run. The tests cover storing and recalling
 * a scene, bridge errors as SDK error code 100, the Silent, Down and Delayed modes, and the exact
 * JSON of raw replies.
 */
#include "testing/BridgeEmulator.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "testing/TemporaryContainer.h"

namespace {

using namespace std::chrono_literals;
using kxtest::BridgeEmulator;
using Errors = KXBridgeSendAPI::Errors;

// The emulator through the SDK's send API, as the widget reaches a bridge.
class BridgeEmulatorTest : public ::testing::Test {
protected:
    // api_ is created last, after the written configuration already names the emulator's address
    // and the default user "kxtestuser".
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-emulator", "container"));
        pf::UserDefaults::resetForTesting();
        pf::RunLoop::main();
        // "1.16.0" matches the emulator's default apiVersion option, so the SDK and the emulator
        // agree on the version.
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::nullopt, "1.16.0");
        useBridge("kxtestuser");
        api_ = KXBridgeSendAPI::create();
    }
    void TearDown() override {
        // The writer is waited for before the container is removed, so a pending cache store does
        // not outlive the container it writes into.
        KXBridgeResourcesWriter::waitUntilStored();
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        pf::UserDefaults::resetForTesting();
        container_.remove();
    }

    // Tests call this again with another user; later sends then carry that user, which the
    // emulator does not whitelist.
    void useBridge(const std::string& user) {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(bridge_.address());
        configuration->setUsername(user);
        cache->setBridgeConfiguration(configuration);
        // ASSERT_TRUE in a helper returning void ends only this helper on failure; the calling
        // test goes on.
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }

    // Runs the main loop until the completion has run; returns its errors.
    Errors await(
        const std::function<KXBridgeSendAPI::Handle(KXBridgeSendAPI::CompletionHandler)>& send) {
        bool done = false;
        Errors errors;
        send([&](Errors e) {
            errors = std::move(e);
            done = true;
        });
        // On a time-out after 20 s the expectation fails, but errors is still returned as it
        // stands, empty when the completion never ran.
        EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, 20s));
        return errors;
    }

    // An absent or empty Errors gives an empty list, which is how the tests check for success.
    static std::vector<std::int64_t> codes(const Errors& errors) {
        std::vector<std::int64_t> list;
        if (errors)
            for (const auto& e : *errors) list.push_back(e->code());
        return list;
    }

    kxtest::TemporaryContainer container_;
    BridgeEmulator bridge_;
    std::shared_ptr<KXBridgeSendAPI> api_;
};

// The scene is saved first, then one light state per light is stored into it. Light 1 must still
// be off at that point, because only the recall through group "0" applies the stored states to the
// lights.
TEST_F(BridgeEmulatorTest, StoredSceneRecalledSetsItsLights) {
    KXScene scene;
    scene.setIdentifier("relax-on-0");
    scene.setName("Relax");
    scene.setLightIdentifiers(pf::Array{"1", "2"});
    EXPECT_TRUE(codes(await([&](auto done) {
                    return api_->saveSceneWithCurrentLightStates(scene, done);
                })).empty());
    KXLightState warm;
    warm.setOnBool(true);
    warm.setBrightness(KXNumber(120));
    KXLightState cool;
    cool.setOnBool(true);
    cool.setCt(KXNumber(250));
    EXPECT_TRUE(codes(await([&](auto done) {
                    return api_->saveLightState(warm, "1", "relax-on-0", done);
                })).empty());
    EXPECT_TRUE(codes(await([&](auto done) {
                    return api_->saveLightState(cool, "2", "relax-on-0", done);
                })).empty());
    EXPECT_EQ(bridge_.lightState("1")->at("on"), false);  // stored, not shown yet

    EXPECT_TRUE(codes(await([&](auto done) {
                    return api_->activateSceneWithIdentifier("relax-on-0", "0", done);
                })).empty());
    auto one = *bridge_.lightState("1");
    auto two = *bridge_.lightState("2");
    EXPECT_EQ(one.at("on"), true);
    EXPECT_EQ(one.at("bri"), 120);
    EXPECT_EQ(two.at("ct"), 250);
    // Setting ct alone also makes the emulator report colormode "ct".
    EXPECT_EQ(two.at("colormode").stringValue(), "ct");
    EXPECT_EQ(bridge_.lightState("3")->at("on"), false);  // not in the scene
    EXPECT_EQ(bridge_.recalledScenes(), std::vector<std::string>{"relax-on-0"});

    // A group "0" action reaches every light, including light 3, which is not in the scene.
    KXLightState off;
    off.setOnBool(false);
    EXPECT_TRUE(codes(await([&](auto done) {
                    return api_->setLightStateForGroupWithId("0", off, done);
                })).empty());
    for (const char* id : {"1", "2", "3"}) EXPECT_EQ(bridge_.lightState(id)->at("on"), false);
}

// Both cases come back as SDK code 100. Only the description tells the unauthorized user apart
// from the missing scene.
TEST_F(BridgeEmulatorTest, UnknownSceneAndWrongUserAreBridgeErrors) {
    auto unknown = await(
        [&](auto done) { return api_->activateSceneWithIdentifier("nothing-on-0", "0", done); });
    EXPECT_EQ(codes(unknown), std::vector<std::int64_t>{100});

    // Rewrites the cached configuration; api_ is not recreated, yet its next send is refused.
    useBridge("stranger");
    auto refused = await(
        [&](auto done) { return api_->activateSceneWithIdentifier("nothing-on-0", "0", done); });
    ASSERT_EQ(codes(refused), std::vector<std::int64_t>{100});
    EXPECT_NE((*refused)[0]->description().find("unauthorized user"), std::string::npos);
}

TEST_F(BridgeEmulatorTest, DownDropsAndSilentNeverAnswers) {
    KXLightState off;
    off.setOnBool(false);
    bridge_.setMode(BridgeEmulator::Mode::Silent);
    // The request count is taken before sending, so the wait below ends once the silent bridge has
    // received the request.
    const std::size_t before = bridge_.requestCount();
    bool done = false;
    Errors errors;
    auto handle = api_->setLightStateForGroupWithId("0", off, [&](Errors e) {
        errors = std::move(e);
        done = true;
    });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return bridge_.requestCount() > before; }, 20s));
    // Runs any queued main-loop work, so a completion that was already posted would have set done
    // before the check.
    pf::RunLoop::main().runPending();
    EXPECT_FALSE(done);
    // Cancelling is the only way this send ends; the completion then reports code 26.
    handle->cancel();
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, 20s));
    EXPECT_EQ(codes(errors), std::vector<std::int64_t>{26});

    // A dropped connection is reported as code 21. The lights, which start off, stay unchanged.
    bridge_.setMode(BridgeEmulator::Mode::Down);
    EXPECT_EQ(
        codes(await([&](auto done) { return api_->setLightStateForGroupWithId("0", off, done); })),
        std::vector<std::int64_t>{21});
    EXPECT_EQ(bridge_.lightState("1")->at("on"), false);

    // With a 20 ms delay the answer comes well within await's 20 s, so the send succeeds.
    bridge_.setMode(BridgeEmulator::Mode::Delayed, 20ms);
    EXPECT_TRUE(codes(await([&](auto d) {
                    return api_->setLightStateForGroupWithId("0", off, d);
                })).empty());
    // The mode is Delayed at this point, so the cycle gives Down and then Answer.
    EXPECT_EQ(bridge_.cycleMode(), BridgeEmulator::Mode::Down);
    EXPECT_EQ(bridge_.cycleMode(), BridgeEmulator::Mode::Answer);
}

// Talks HTTP directly. Every case expects status 200, because bridge errors travel as entries in
// the body, not as HTTP statuses.
TEST(BridgeEmulatorRepliesTest, ErrorEntriesAndReads) {
    BridgeEmulator bridge;
    httplib::Client client(bridge.host(), bridge.port());
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string expected;  // the reply, as JSON written with sorted keys
    };
    // The fourth case shows that valid members are still applied next to rejected ones: bri 300
    // gives type 7, foo gives type 6, and on succeeds. A case with an empty expected string checks
    // only the status.
    const Case cases[] = {
        {"PUT", "/api/kxtestuser/lights/1/state", "{\"on\":",
         R"([{"error":{"address":"/lights/1/state","description":"body contains invalid json","type":2}}])"},
        {"PUT", "/api/other/lights/1/state", R"({"on":true})",
         R"([{"error":{"address":"/lights/1/state","description":"unauthorized user","type":1}}])"},
        {"PUT", "/api/kxtestuser/lights/9/state", R"({"on":true})",
         R"([{"error":{"address":"/lights/9/state","description":"resource, /lights/9, not available","type":3}}])"},
        {"PUT", "/api/kxtestuser/lights/1/state", R"({"on":true,"bri":300,"foo":1})",
         R"([{"error":{"address":"/lights/1/state/bri","description":"invalid value, 300, for parameter, bri","type":7}},)"
         R"({"error":{"address":"/lights/1/state/foo","description":"parameter, foo, not available","type":6}},)"
         R"({"success":{"/lights/1/state/on":true}}])"},
        {"GET", "/api/kxtestuser/scenes/none", "",
         R"([{"error":{"address":"/scenes/none","description":"resource, /scenes/none, not available","type":3}}])"},
        {"GET", "/api/kxtestuser/lights/1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto reply = std::string(c.method) == "PUT" ? client.Put(c.path, c.body, "application/json")
                                                    : client.Get(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        if (!c.expected.empty()) {
            EXPECT_EQ(reply->body, c.expected);
        }
    }
    // Light 1 reads as on because the fourth case's "on":true was applied despite the errors in
    // that same body.
    auto light = pf::json::read(client.Get("/api/kxtestuser/lights/1")->body);
    ASSERT_TRUE(light && light->find("state"));
    EXPECT_EQ(*light->find("state")->find("on"), true);  // the PUT above switched it on
    auto config = pf::json::read(client.Get("/api/kxtestuser/config")->body);
    ASSERT_TRUE(config && config->find("whitelist"));
    EXPECT_TRUE(config->find("whitelist")->find("kxtestuser"));
    EXPECT_EQ(*config->find("apiversion"), "1.16.0");
}

}  // namespace
