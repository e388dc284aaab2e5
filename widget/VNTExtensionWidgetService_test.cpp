/*
 * Exercises the widget service's scene activation against a fake bridge and portal, or a stateful
 * bridge emulator, with a virtual clock in place of real time. Every table case tears the fixture
 * down and sets it up again, so the singletons, shared settings and fake servers start clean. It
 * then arranges replies, calls activateScene, pumps the main run loop until the completion has
 * fired and both fakes are quiet, and compares the errors, the requests each server saw and the
 * reported events. Separate tests cover a refusal before sending, late completions of an earlier
 * activation, SDK configuration with token retention, and event naming.
 */
#include "widget/VNTExtensionWidgetService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/Http/KXTrustedCertificateStore.h"
#include "sdk/KXQoraSDK.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "testing/BridgeEmulator.h"
#include "testing/FakeBridge.h"
#include "testing/FakePortal.h"
#include "testing/Quiet.h"
#include "testing/TemporaryContainer.h"
#include "testing/sdk/sendapi/FakeSerializerSet.h"
#include "testing/widget/WidgetTestSupport.h"
#include "widget/VNTRecordingReportingSDK.h"
#include "widget/VNTReportingManager.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

using kxtest::FakeReply;
using Errors = VNTExtensionWidgetService::Errors;

// The bridge id also forms part of every portal path: see kPortalPrefix.
constexpr const char* kBridgeId = "0A11224FFFE12345";
constexpr const char* kUser = "widgetuser";
// The group "0" action under the test user, where both the scene recall and the all-off action go.
constexpr const char* kRecallPath = "/api/widgetuser/groups/0/action";
// Stripped from portal request paths, so portal expectations read like bridge paths (for example
// "/lights/1/state").
constexpr const char* kPortalPrefix = "/v2/bridges/0A11224FFFE12345/0";

// By default a light is on at brightness 200 with x 0.5, y 0.4 and no ct, so its command carries
// bri, on and xy. Giving ct 366 makes it carry ct in place of xy. Giving mslGroupId turns its
// fallback command into a group action: light 3 with group 3 goes to groups/3/action.
struct LightSpec {
    LightSpec(std::string id, std::optional<bool> on = true,
              std::optional<std::int64_t> brightness = 200, std::optional<std::int64_t> ct = {},
              std::optional<double> x = 0.5, std::optional<double> y = 0.4,
              std::optional<std::int64_t> mslGroupId = {})
        : identifier(std::move(id)),
          on(on),
          brightness(brightness),
          ct(ct),
          x(x),
          y(y),
          mslGroupId(mslGroupId) {}
    std::string identifier;
    std::optional<bool> on;
    std::optional<std::int64_t> brightness;
    std::optional<std::int64_t> ct;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::int64_t> mslGroupId;
};

// Per the expected events, type 0 reports as "scene", 1 as "allOff" and 7 as "lightRecipe".
std::shared_ptr<WidgetScene> makeScene(const std::string& identifier, std::int64_t type,
                                       const std::vector<LightSpec>& lights) {
    auto scene = std::make_shared<WidgetScene>();
    scene->setIdentifier(identifier);
    scene->setName("Scene " + identifier);
    scene->setSceneType(type);
    for (const auto& spec : lights) {
        auto light = std::make_shared<WidgetLight>();
        light->setIdentifier(spec.identifier);
        light->setOn(spec.on);
        light->setBrightness(spec.brightness);
        light->setCt(spec.ct);
        light->setX(spec.x);
        light->setY(spec.y);
        light->setMslGroupId(spec.mslGroupId);
        // The loop keeps no pointer to the light; it is tied to the scene only through this call.
        light->setScene(scene);
    }
    return scene;
}

// Lets requests that go out together be compared without regard to their order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Turns a result into short text. No list gives "none" and an empty list gives "empty". Otherwise
// it joins the codes with commas and prefixes "widget " for the widget's own domain. For example,
// two bridge errors of code 100 give "100,100", and a widget error of code 0 gives "widget 0".
std::string errorText(const Errors& errors) {
    if (!errors) return "none";
    std::string text;
    for (const auto& error : *errors) {
        if (!text.empty()) text += ",";
        // This literal must match kWidgetErrorDomain.
        text += error->domain() == "qora.widget" ? "widget " : "";
        text += std::to_string(error->code());
    }
    return text.empty() ? "empty" : text;
}

class VNTExtensionWidgetServiceTest : public ::testing::Test {
public:
    // The shared settings are written last, before any service exists. That way the first
    // service() call starts from a fully set-up bridge and a portal token.
    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-widget-service", "container"));
        resetSingletons();
        bridge_ = std::make_unique<kxtest::FakeBridge>();
        // Any bridge request with no reply arranged gets a single success entry.
        bridge_->setFallback(FakeReply::json(R"([{"success":{"/lights/x/state/on":true}}])"));
        portal_ = std::make_unique<kxtest::FakePortal>();
        portal_->enableOAuth("client", "secret");
        portal_->setFallback(FakeReply::json(R"([{"success":{}}])"));
        // Registers the fake portal's CA with the SDK's certificate store under the fake's host
        // pattern, so its HTTPS replies can be verified.
        KXTrustedCertificateStore::sharedInstance()->addCertificate(
            std::string(kxtest::FakePortal::kPattern), portal_->ca().derBase64());
        KXPortalConfig::sharedInstance()->setPortalUrl(portal_->url(""));
        // The fake portal issues this pair for the bridge id. The same pair goes into the
        // settings, and portalRequests checks each request's bearer against its access token.
        tokens_ = portal_->issueTokens(kBridgeId);
        // A read-write handle on the same shared store the service reads, standing in for the
        // companion app that writes the settings.
        settings_ =
            std::make_unique<VNTExtensionService>(VNTCoreDataManager::StoreAccess::ReadWrite);
        settings_->setBridgeId(std::string(kBridgeId));
        settings_->setBridgeIpAddress(bridge_->address());
        settings_->setBridgeUsername(std::string(kUser));
        settings_->setBridgeApiVersion(std::string("1.10.0"));
        settings_->setPortalToken(tokens_.accessToken);
        settings_->setPortalRefreshToken(tokens_.refreshToken);
    }
    // The service goes first and the singletons are reset after it, so the next sharedInstance()
    // builds a new one. The container is removed last.
    void TearDown() override {
        service_.reset();
        settings_.reset();
        portal_.reset();
        bridge_.reset();
        resetSingletons();
        container_.remove();
    }
    static void resetSingletons() { widgettest::resetWidgetSingletons(); }
    // Makes the service lazily, on first use. Creating it runs init against whatever the settings
    // hold at that moment. The call log is cleared so that events() holds only what follows.
    VNTExtensionWidgetService& service() {
        if (!service_) {
            service_ = VNTExtensionWidgetService::sharedInstance();
            // Log type 1 selects the "Widget_" event names.
            service_->setDeviceLogType(1);
            VNTReportingManager::defaultCallLog()->clear();
        }
        return *service_;
    }
    // Counts completions, so a test can require exactly one.
    struct Outcome {
        int calls = 0;
        Errors errors;
    };
    // The handler holds the outcome through a shared pointer. A completion arriving after the
    // caller has let go of it still writes to live memory.
    std::shared_ptr<Outcome> activate(const std::shared_ptr<WidgetScene>& scene, bool off = false,
                                      bool doubleTap = false) {
        auto outcome = std::make_shared<Outcome>();
        service().activateScene(scene, off, doubleTap, [outcome](Errors errors) {
            ++outcome->calls;
            outcome->errors = std::move(errors);
        });
        return outcome;
    }
    // Runs the main loop until done() holds. It returns false if the 20-second limit passes first.
    static bool pump(const std::function<bool()>& done) {
        return pf::RunLoop::main().runUntil(done, std::chrono::seconds(20));
    }
    // Moves the virtual clock forward, then runs whatever became due, such as the 2-second
    // activation time-out.
    void advance(double seconds) {
        clock_->advance(std::chrono::duration_cast<pf::Clock::Duration>(
            std::chrono::duration<double>(seconds)));
        pf::RunLoop::main().runPending();
    }
    // Waits for the end of the activation, then until late completions have arrived.
    void settle(const std::shared_ptr<Outcome>& outcome) {
        EXPECT_TRUE(pump([&] { return outcome->calls > 0; }));
        ASSERT_TRUE(kxtest::waitForQuiet({bridge_.get(), portal_.get()}));
    }
    // One line per request, in the form "METHOD path compact-body".
    std::vector<std::string> bridgeRequests() const {
        std::vector<std::string> lines;
        for (const auto& r : bridge_->requests())
            lines.push_back(r.method + " " + r.path + " " + widgettest::compactJson(r.body));
        return lines;
    }
    // Only paths under "/v2/" count. The prefix is removed, and " (no bearer)" is appended when
    // the Authorization header is not the issued access token.
    std::vector<std::string> portalRequests() const {
        std::vector<std::string> lines;
        for (const auto& r : portal_->requests()) {
            if (r.path.rfind("/v2/", 0) != 0) continue;
            lines.push_back(r.method + " " + r.path.substr(std::string(kPortalPrefix).size()) +
                            " " + widgettest::compactJson(r.body) +
                            (r.header("Authorization") == "Bearer " + tokens_.accessToken
                                 ? ""
                                 : " (no bearer)"));
        }
        return lines;
    }
    // Drops everything up to the first ": " of each logged call, leaving the event name and its
    // parameters.
    static std::vector<std::string> events() {
        std::vector<std::string> lines;
        for (const auto& call : VNTReportingManager::defaultCallLog()->calls()) {
            lines.push_back(call.substr(call.find(": ") + 2));
        }
        return lines;
    }

    kxtest::TemporaryContainer container_;
    // Declared before useClock_ so that it already exists when the scoped clock installs it.
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    // Keeps the virtual clock installed for the fixture's whole life, so the service's timer
    // counts virtual time.
    pf::ScopedClock useClock_{clock_};
    std::unique_ptr<kxtest::FakeBridge> bridge_;
    std::unique_ptr<kxtest::FakePortal> portal_;
    kxtest::FakePortal::Tokens tokens_;
    std::unique_ptr<VNTExtensionService> settings_;
    std::shared_ptr<VNTExtensionWidgetService> service_;
};

// Light 2 carries ct 366 at brightness 100. Its portal command is therefore
// {"bri":100,"ct":366,"on":true}.
const std::vector<LightSpec> kTwoLights = {{"1"}, {"2", true, 100, 366}};
// A single error of type 3. In the table it never sends the activation to the portal.
const std::string kErrorMissing =
    R"([{"error":{"type":3,"address":"/scenes/x","description":"resource, /scenes/x, not available"}}])";
// Two errors of type 1. They start one portal route together; without a portal token they come
// back as codes 100,100.
const std::string kErrorUnauthorized =
    R"([{"error":{"type":1,"address":"/groups/0/action","description":"unauthorized user"}},)"
    R"({"error":{"type":1,"address":"/groups/0","description":"unauthorized user"}}])";

TEST_F(VNTExtensionWidgetServiceTest, ActivationTable) {
    struct Case {
        const char* name;
        std::function<void(VNTExtensionWidgetServiceTest&)> arrange;
        std::shared_ptr<WidgetScene> scene;
        bool off = false;
        bool doubleTap = false;
        double advanceSeconds = 0;
        std::string errors;
        std::vector<std::string> bridge;
        std::vector<std::string> portal;
        std::vector<std::string> events;
    };
    const auto none = [](VNTExtensionWidgetServiceTest&) {};
    const Case cases[] = {
        {"recall on the local bridge",
         none,
         makeScene("s1", 0, kTwoLights),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"s1-on-0"})"},
         {},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=local}"}},
        {"switch-off: the tag of the sorted lights",
         none,
         makeScene("s1", 0, {{"b"}, {"A"}, {"c"}}),
         true,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"cf7c7ea5f-off-0"})"},
         {},
         {"Widget_OffRecalled", "Widget_SceneActivated {connection=local}"}},
        {"double tap",
         none,
         makeScene("s1", 2, {{"1"}}),
         true,
         true,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"c4ca4238a-off-0"})"},
         {},
         {"Widget_DoubleTapped", "Widget_SceneActivated {connection=local}"}},
        // The fallback sends each light; refused lights still count as done.
        {"unknown bridge scene: lights one by one on the bridge",
         [](VNTExtensionWidgetServiceTest& t) {
             // The recall is refused, so the fallback sends each light. Light 2's refusal still
             // ends the activation, with an empty list rather than none.
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorMissing));
             t.bridge_->on("PUT", "/api/widgetuser/lights/2/state", FakeReply::json(kErrorMissing));
         },
         makeScene("s1", 0, {{"1"}, {"2", false, 100, 366}, {"3", true, 50, 0, 0.1, 0.2, 3}}),
         false,
         false,
         0,
         "empty",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"s1-on-0"})",
          R"(PUT /api/widgetuser/lights/1/state {"bri":200,"on":true,"xy":[0.5,0.4]})",
          R"(PUT /api/widgetuser/lights/2/state {"ct":366,"on":false})",
          R"(PUT /api/widgetuser/groups/3/action {"bri":50,"on":true,"xy":[0.1,0.2]})"},
         {},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=local}"}},
        {"off-scene fallback sends only on=false",
         [](VNTExtensionWidgetServiceTest& t) {
             // On a switch-off, the fallback's command is only {"on":false}, whatever the stored
             // state.
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorMissing));
         },
         makeScene("s1", 0, {{"1"}}),
         true,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"c4ca4238a-off-0"})",
          R"(PUT /api/widgetuser/lights/1/state {"on":false})"},
         {},
         {"Widget_OffRecalled", "Widget_SceneActivated {connection=local}"}},
        // Two qualifying errors start one portal route: each light once.
        {"unauthorized user: the lights through the portal",
         [](VNTExtensionWidgetServiceTest& t) {
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorUnauthorized));
         },
         makeScene("s1", 0, kTwoLights),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"s1-on-0"})"},
         {R"(PUT /lights/1/state {"bri":200,"on":true,"xy":[0.5,0.4]})",
          R"(PUT /lights/2/state {"bri":100,"ct":366,"on":true})"},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=localPortal}"}},
        {"unauthorized user without a portal token ends with the bridge's errors",
         [](VNTExtensionWidgetServiceTest& t) {
             // With no portal token the portal route is not set up, so the bridge's own two errors
             // end the activation.
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorUnauthorized));
             t.settings_->setPortalToken(std::string());
         },
         makeScene("s1", 0, kTwoLights),
         false,
         false,
         0,
         "100,100",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"s1-on-0"})"},
         {},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=localFail}"}},
        // The SDK keeps the configuration of an earlier start.
        {"no local connection: straight to the portal",
         [](VNTExtensionWidgetServiceTest& t) {
             // The service is made while the bridge address is still set, so its SDK keeps that
             // configuration. Only then is the address cleared, and the activation skips the
             // bridge entirely.
             t.service();
             t.settings_->setBridgeIpAddress(std::string());
         },
         makeScene("s1", 0, {{"1"}}),
         false,
         false,
         0,
         "none",
         {},
         {R"(PUT /lights/1/state {"bri":200,"on":true,"xy":[0.5,0.4]})"},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=portal}"}},
        {"portal route without a token: the widget's error, nothing sent",
         [](VNTExtensionWidgetServiceTest& t) {
             // Both routes are missing here. The service is made with neither, so nothing is sent
             // and the widget's own error ends the activation.
             t.settings_->setBridgeIpAddress(std::string());
             t.settings_->setPortalToken(std::string());
         },
         makeScene("s1", 0, kTwoLights),
         false,
         false,
         0,
         "widget 0",
         {},
         {},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=localFail}"}},
        // The cancelled request's own completion (26) changes nothing.
        {"silent bridge: after 2 s each light through the portal",
         [](VNTExtensionWidgetServiceTest& t) {
             // The recall gets no answer, so only the advance of 2 seconds ends the local attempt.
             t.bridge_->on("PUT", kRecallPath, FakeReply::silence());
         },
         makeScene("s1", 0, kTwoLights),
         false,
         false,
         2.0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"s1-on-0"})"},
         {R"(PUT /lights/1/state {"bri":200,"on":true,"xy":[0.5,0.4]})",
          R"(PUT /lights/2/state {"bri":100,"ct":366,"on":true})"},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=localPortal}"}},
        {"all-off on the local bridge",
         none,
         makeScene("off", 1, {}),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"on":false})"},
         {},
         {"Widget_SceneRecalled {type=allOff}", "Widget_SceneActivated {connection=local}"}},
        {"all-off refused for another reason counts as done",
         [](VNTExtensionWidgetServiceTest& t) {
             // A type 3 refusal of the all-off ends the activation with no errors, but the event
             // still reports localFail.
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorMissing));
         },
         makeScene("off", 1, {}),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"on":false})"},
         {},
         {"Widget_SceneRecalled {type=allOff}", "Widget_SceneActivated {connection=localFail}"}},
        {"all-off unauthorized: one group action through the portal",
         [](VNTExtensionWidgetServiceTest& t) {
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorUnauthorized));
         },
         makeScene("off", 1, {}),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"on":false})"},
         {R"(PUT /groups/0/action {"on":false})"},
         {"Widget_SceneRecalled {type=allOff}", "Widget_SceneActivated {connection=localPortal}"}},
        {"a scene without lights: the fallback sends nothing and ends at once",
         [](VNTExtensionWidgetServiceTest& t) {
             // The fallback has no lights to send, so it ends the activation straight away, with
             // no errors.
             t.bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorMissing));
         },
         makeScene("empty", 0, {}),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"empty-on-0"})"},
         {},
         {"Widget_SceneRecalled {type=scene}", "Widget_SceneActivated {connection=local}"}},
        {"switching off a scene without lights sends nothing",
         none,
         makeScene("empty", 0, {}),
         true,
         false,
         0,
         "none",
         {},
         {},
         {"Widget_OffRecalled"}},
        {"light recipe type",
         none,
         makeScene("r", 7, {{"1"}}),
         false,
         false,
         0,
         "none",
         {std::string("PUT ") + kRecallPath + R"( {"scene":"r-on-0"})"},
         {},
         {"Widget_SceneRecalled {type=lightRecipe}", "Widget_SceneActivated {connection=local}"}},
    };
    // Each case rebuilds the fixture. The first iteration also tears down the fixture that gtest
    // itself set up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        auto outcome = activate(c.scene, c.off, c.doubleTap);
        if (c.advanceSeconds > 0) {
            // The recall must have reached the bridge first, so the time-out is already running
            // when the clock moves.
            ASSERT_TRUE(pump([&] { return bridge_->requestCount() > 0; }));
            advance(c.advanceSeconds);
        }
        settle(outcome);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(errorText(outcome->errors), c.errors);
        // The lights of a fallback go out together: their order is not kept.
        EXPECT_EQ(sorted(bridgeRequests()), sorted(c.bridge));
        EXPECT_EQ(sorted(portalRequests()), sorted(c.portal));
        EXPECT_EQ(events(), c.events);
        // After the single completion, no activation may be left in progress.
        EXPECT_FALSE(service().isActivationInProgress());
    }
}

// The same road against the stateful bridge emulator: what the lights end up as.
TEST_F(VNTExtensionWidgetServiceTest, ActivationsAgainstTheBridgeEmulator) {
    using Mode = kxtest::BridgeEmulator::Mode;
    // The state the emulator's stored scene applies to both lights.
    const pf::Dictionary warm{{"on", true}, {"bri", 200}, {"ct", 366}};
    struct Case {
        const char* name;
        std::function<void(VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator&)> arrange;
        std::shared_ptr<WidgetScene> scene;
        bool off = false;
        double advanceSeconds = 0;
        std::string errors;
        // "<light> <on> <bri>" of lights 1 and 2 afterwards.
        std::vector<std::string> lights;
        std::size_t portalPuts = 0;
        std::string connection;
    };
    // The emulator stores the scene under "s1-on-0", the id the recall of scene s1 uses, as the
    // first table case shows.
    const auto stored = [warm](VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator& bridge) {
        bridge.setScene("s1-on-0", "s1", {{"1", warm}, {"2", warm}});
    };
    const Case cases[] = {
        {"a stored scene sets its lights",
         stored,
         makeScene("s1", 0, kTwoLights),
         false,
         0,
         "none",
         {"1 on 200", "2 on 200"},
         0,
         "local"},
        {"a scene the bridge lacks: each light on its own",
         [](VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator&) {},
         makeScene("s1", 0, {{"1", true, 120}, {"2", false, 90, 366}}),
         false,
         0,
         "none",
         {"1 on 120", "2 off 254"},
         0,
         "local"},
        {"a switch-off of a scene the bridge lacks",
         [warm](VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator& bridge) {
             bridge.setLight("1", "Light 1", warm);
             bridge.setLight("2", "Light 2", warm);
         },
         makeScene("s1", 0, kTwoLights),
         true,
         0,
         "none",
         {"1 off 200", "2 off 200"},
         0,
         "local"},
        {"all-off: one group action",
         [warm](VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator& bridge) {
             bridge.setLight("1", "Light 1", warm);
             bridge.setLight("2", "Light 2", warm);
         },
         makeScene("off", 1, {}),
         false,
         0,
         "none",
         {"1 off 200", "2 off 200"},
         0,
         "local"},
        {"a user the bridge does not know: the lights through the portal",
         [](VNTExtensionWidgetServiceTest& t, kxtest::BridgeEmulator&) {
             t.settings_->setBridgeUsername(std::string("stranger"));
         },
         makeScene("s1", 0, kTwoLights),
         false,
         0,
         "none",
         {"1 off 254", "2 off 254"},
         2,
         "localPortal"},
        // The cancelled recall's own completion (26) changes nothing.
        {"a silent bridge: after 2 s the lights through the portal",
         [](VNTExtensionWidgetServiceTest&, kxtest::BridgeEmulator& bridge) {
             bridge.setMode(Mode::Silent);
         },
         makeScene("s1", 0, kTwoLights),
         false,
         2.0,
         "none",
         {"1 off 254", "2 off 254"},
         2,
         "localPortal"},
        {"a bridge that is down and no portal token: the transport error",
         [](VNTExtensionWidgetServiceTest& t, kxtest::BridgeEmulator& bridge) {
             bridge.setMode(Mode::Down);
             t.settings_->setPortalToken(std::string());
         },
         makeScene("s1", 0, kTwoLights),
         false,
         0,
         "21",
         {"1 off 254", "2 off 254"},
         0,
         "localFail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A new emulator for each case, pointed at by the settings before arrange runs. The
        // service is made later, in activate, unless arrange makes it.
        kxtest::BridgeEmulator::Options options;
        options.user = kUser;
        options.bridgeId = kBridgeId;
        kxtest::BridgeEmulator bridge(options);
        settings_->setBridgeIpAddress(bridge.address());
        c.arrange(*this, bridge);
        auto outcome = activate(c.scene, c.off);
        if (c.advanceSeconds > 0) {
            ASSERT_TRUE(pump([&] { return bridge.requestCount() > 0; }));
            advance(c.advanceSeconds);
        }
        settle(outcome);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(errorText(outcome->errors), c.errors);
        std::vector<std::string> lights;
        for (const char* id : {"1", "2"}) {
            auto state = bridge.lightState(id);
            ASSERT_TRUE(state);
            lights.push_back(std::string(id) +
                             (state->at("on") == pf::Value(true) ? " on " : " off ") +
                             std::to_string(state->at("bri").integerValue().value_or(-1)));
        }
        EXPECT_EQ(lights, c.lights);
        EXPECT_EQ(portalRequests().size(), c.portalPuts);
        ASSERT_FALSE(events().empty());
        EXPECT_EQ(events().back(), "Widget_SceneActivated {connection=" + c.connection + "}");
        // Stopped before the emulator leaves scope at the end of the iteration.
        bridge.stop();
    }
}

TEST_F(VNTExtensionWidgetServiceTest, ARefusalBeforeSendingStartsNoTimeOut) {
    // The service is made before the serializers are swapped in.
    service();
    sendapitest::FakeSerializerSet serializers;
    // With the scene serializer missing, the recall is refused before any request is sent.
    serializers.switches().scene.present = false;  // the recall is refused with 80
    serializers.install();
    auto outcome = activate(makeScene("s1", 0, {{"1"}}));
    settle(outcome);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(errorText(outcome->errors), "none");  // the per-light fallback did it
    EXPECT_EQ(bridgeRequests(),
              (std::vector<std::string>{
                  R"(PUT /api/widgetuser/lights/1/state {"bri":200,"on":true,"xy":[0.5,0.4]})"}));
    // Moving 5 seconds past the 2-second time-out sends nothing to the portal, which shows the
    // refusal started no timer.
    advance(5.0);
    ASSERT_TRUE(kxtest::waitForQuiet({bridge_.get(), portal_.get()}));
    EXPECT_TRUE(portalRequests().empty());
    serializers.uninstall();
}

TEST_F(VNTExtensionWidgetServiceTest, ALateCompletionDoesNotEndTheNextActivation) {
    // The two replies for the recall path are registered in turn: the first answers the first
    // activation, the second the second.
    bridge_->on("PUT", kRecallPath, FakeReply::json(kErrorUnauthorized));
    bridge_->on("PUT", kRecallPath, FakeReply::silence());  // for the second activation
    // The first activation's portal reply is held back 300 ms, so it arrives after that activation
    // has already ended.
    portal_->on("PUT", std::string(kPortalPrefix) + "/lights/1/state",
                FakeReply::json(R"([{"success":{}}])").after(std::chrono::milliseconds(300)));
    auto first = activate(makeScene("s1", 0, {{"1"}}));
    ASSERT_TRUE(pump([&] { return portal_->requestCount() > 0; }));
    // The first activation ends early (as a reply that beat its time-out would end it),
    // while its portal request is still out.
    service().callCompletionHanderWithErrors(std::nullopt);
    EXPECT_EQ(first->calls, 1);
    auto second = activate(makeScene("s2", 0, {{"2"}}));
    // Until the clock moves, the second activation cannot reach the portal. A logged localPortal
    // event here therefore comes from the first activation's late reply.
    ASSERT_TRUE(pump([&] {
        auto calls = VNTReportingManager::defaultCallLog()->calls();
        return !calls.empty() && calls.back().find("localPortal") != std::string::npos;
    }));
    // That late reply leaves the first completion at one call and does not end the second
    // activation.
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 0);
    EXPECT_TRUE(service().isActivationInProgress());
    bridge_->stop();
    // The bridge is stopped first, so the second activation reaches the portal at its time-out, 2
    // seconds later.
    advance(2.0);  // the second one goes on to the portal and ends there
    settle(second);
    EXPECT_EQ(second->calls, 1);
}

TEST_F(VNTExtensionWidgetServiceTest, ConfiguresTheSdkAndKeepsTokensItRefreshed) {
    auto& s = service();
    auto config = KXPortalConfig::sharedInstance();
    // The portal settings that init puts into the shared portal config, compared as literals.
    EXPECT_EQ(config->portalTokenEncryptionKey(), "7a3e09b5c41d82f6");
    EXPECT_EQ(config->portalClientId(), "Rw4pXnE8cK2sV7qLm9TzHa3dGf6YbJ1u");
    EXPECT_EQ(config->portalAppId(), "qora_gen_1_ios_app");
    EXPECT_EQ(config->portalRedirectUrl(), "kxiosappl://");
    EXPECT_NE(config->portalDigestFunctionPointer(), nullptr);
    // The key went in before the tokens, so they could be stored.
    EXPECT_EQ(s.sdk()->decryptedPortalAccessToken(), tokens_.accessToken);
    EXPECT_EQ(s.sdk()->decryptedPortalRefreshToken(), tokens_.refreshToken);
    auto cached = s.bridgeSendAPI()->getBridgeResourcesCache()->bridgeConfiguration();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->ipaddress(), bridge_->address());

    // The SDK refreshed its pair: laying out again keeps it.
    ASSERT_TRUE(s.sdk()->setUnencryptedPortalAccessToken(std::string("fresh-access")));
    ASSERT_TRUE(s.sdk()->setUnencryptedPortalRefreshToken(std::string("fresh-refresh")));
    // The settings' token pair has not changed since it was installed, so the SDK's refreshed pair
    // stays.
    s.updateSDKConfiguration();
    EXPECT_EQ(s.sdk()->decryptedPortalAccessToken(), "fresh-access");
    // The companion shared a new pair: it goes in.
    settings_->setPortalToken(std::string("shared-access"));
    // A new shared access token changes the pair. The settings' pair is installed again, which
    // brings back the original refresh token alongside the new access token.
    s.updateSDKConfiguration();
    EXPECT_EQ(s.sdk()->decryptedPortalAccessToken(), "shared-access");
    EXPECT_EQ(s.sdk()->decryptedPortalRefreshToken(), tokens_.refreshToken);
}

TEST_F(VNTExtensionWidgetServiceTest, EventNamesFollowTheDeviceLogType) {
    auto& s = service();
    // Under log type 0 the scene recall has no event name and shows as "(no name)". The double tap
    // is still logged under its widget name.
    s.setDeviceLogType(0);
    s.tallyLogSceneRecall(*makeScene("s", 0, {}));
    s.tallyLogDoubleTap();
    // Under log type 2 the switch-off takes the "Watch_" name. The long press keeps its widget
    // name.
    s.setDeviceLogType(2);
    s.tallyLogOffRecall();
    s.tallyLogLongPress();
    EXPECT_EQ(events(), (std::vector<std::string>{"(no name) {type=scene}", "Widget_DoubleTapped",
                                                  "Watch_OffRecalled", "Widget_LongPressed"}));
    struct Row {
        int local, localPortal, portal;
        const char* connection;
    } rows[] = {{0, 0, 0, "unknown"},         {1, 0, 0, "local"},      {2, 0, 0, "localFail"},
                {0, 0, 1, "portal"},          {0, 0, 2, "portalFail"}, {2, 1, 0, "localPortal"},
                {2, 2, 0, "localPortalFail"}, {1, 0, 2, "portalFail"}, {2, 1, 2, "localPortal"}};
    for (const Row& r : rows) {
        EXPECT_EQ(VNTExtensionWidgetService::connectionValue(r.local, r.localPortal, r.portal),
                  r.connection);
    }
    // The identifiers are sorted as text: "1", "10", "2".
    EXPECT_EQ(VNTExtensionWidgetService::sceneTagForOffSceneWithLights({"2", "10", "1"}),
              "c2ce21b35");  // sorted as text: 1, 10, 2
    EXPECT_EQ(VNTExtensionWidgetService::sceneTagForOffSceneWithLights({}), std::nullopt);
}

}  // namespace
