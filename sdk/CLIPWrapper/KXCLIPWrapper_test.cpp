/*
 * Runs KXCLIPWrapper against a local FakeBridge on the main run loop. Each test binds a
 * KXBridgeConfiguration that points at the fake, starts REST operations with an Outcome's handler,
 * and pumps the loop until the completion lands. It then checks the requests the fake recorded and
 * the text and error handed back. Refusals must complete synchronously, return no requester and
 * send nothing; accepted calls must return a requester and complete only later. Further tests
 * cover bridge-address checks, authority building, status mapping, cancellation, the three-step
 * whitelist replacement, jsonDecimalFix, and masking of user keys in log lines and in error user
 * info.
 */
#include "sdk/CLIPWrapper/KXCLIPWrapper.h"

#include <gtest/gtest.h>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXError.h"
#include "sdk/model/SecretMasking.h"
#include "testing/FakeBridge.h"
#include "testing/logging/RecordingLogger.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakeReply;
using H = KXCLIPWrapper::CompletionHandler;
using R = KXCLIPWrapper::Requester;

// The bound user name. Expected targets are built from it, and the logging tests search every
// captured line for it to show it was masked.
constexpr const char* kUser = "c0ffee0user0token";

// Records what one completion delivered. The call count lets a test tell a synchronous completion
// (already 1 right after the call) from an asynchronous one (still 0 until waitFor), and shows
// that a second completion never arrives.
struct Outcome {
    int calls = 0;
    std::optional<std::string> text;
    pf::ErrorPtr error;
    H handler() {
        // The handler captures this Outcome by pointer, so it must outlive the request it is
        // handed to. The authority test keeps its outcomes in a vector that is sized once and
        // never resized, so their addresses stay fixed.
        return [this](std::optional<std::string> t, pf::ErrorPtr e) {
            ++calls;
            text = std::move(t);
            error = std::move(e);
        };
    }
    // Yields 0 when there is no error. A comparison against a KXErrorCode value therefore also
    // fails when a call that should fail unexpectedly succeeded.
    std::int64_t code() const { return error ? error->code() : 0; }
};

class KXCLIPWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main run loop is set up before the fake and the client are used. Completions arrive
        // on the main queue, and waitFor and runPending pump this loop.
        pf::RunLoop::main();
        // Answers every method and path that has no rule of its own. The first test expects
        // exactly this text back from every operation, so a case that reached a wrong path would
        // still succeed at the transport level; the recorded target is what catches it.
        bridge_.setFallback(FakeReply::json(R"([{"success":{"/lights/3/state/on":true}}])"));
        client_.setBridge(configuration(bridge_.address()));
    }

    // The address may be absent, so refusal cases can bind a configuration without one. The result
    // is non-const so a test can swap the user name before binding it.
    static std::shared_ptr<KXBridgeConfiguration> configuration(std::optional<std::string> ip) {
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(std::move(ip));
        configuration->setUsername(std::string(kUser));
        return configuration;
    }

    // Pumps the main loop until the outcome has been called, giving up after 20 seconds.
    // runPending then drains work queued in the same turn, so a duplicate completion would show up
    // in a later count check. ASSERT_TRUE inside this void helper only returns from waitFor; the
    // test keeps running.
    void waitFor(const Outcome& outcome) {
        ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return outcome.calls > 0; }, 20s));
        pf::RunLoop::main().runPending();
    }

    FakeBridge bridge_;
    KXCLIPWrapper client_;
};

// Expected bodies are built with JSONString from this same dictionary. The comparison therefore
// checks that the body is passed through unchanged, whatever that serializer emits for the slash
// in "a/b".
const pf::Dictionary kBody{{"on", true}, {"name", "a/b"}};

TEST_F(KXCLIPWrapperTest, EveryRestCallSendsItsMethodPathAndBody) {
    using C = KXCLIPWrapper;
    // Holds a seven-decimal number so the decimal fix visibly changes the schedule body. For
    // example, 0.1234567 is nine characters with seven decimals, so it becomes 0.12346; the
    // assertion checks this before the table relies on fixedSchedule.
    const pf::Dictionary schedule{{"name", "wake"}, {"x", 0.1234567}};
    const std::string body = JSONString(kBody);
    const std::string fixedSchedule = C::jsonDecimalFix(JSONString(schedule));
    ASSERT_NE(std::string::npos, fixedSchedule.find("0.12346"));
    // The prefix of every per-user path. Calls that do not start with the user name go to a bare
    // "/api" instead.
    const std::string u = std::string("/api/") + kUser;
    struct Case {
        const char* name;
        std::function<R(C&, H)> call;
        const char* method;
        std::string target;
        std::string body;
    };
    // Expected targets show that identifiers are percent-encoded into a single segment. A blank
    // becomes %20. In the hostile identifier "../x?y#z", the dot, slash, question mark and hash
    // are all encoded, giving %2E%2E%2Fx%3Fy%23z, so it cannot climb the path or start a query or
    // fragment. A missing identifier is sent as "(null)", encoded as %28null%29. An empty expected
    // body means the request carried no bytes.
    const Case cases[] = {
        {"getApi", [](C& c, H h) { return c.getApiWithCompletionHandler(h); }, "GET", u, ""},
        {"postApi",
         [](C& c, H h) {
             // All three keys appear in the expected body. The next case shows that a missing
             // application name drops its key rather than sending a null.
             return c.postApiWithDeviceType(std::string("kx#phone"), std::string("newuser"),
                                            std::string("kx"), h);
         },
         "POST", "/api",
         JSONString(pf::Dictionary{
             {"devicetype", "kx#phone"}, {"username", "newuser"}, {"applicationname", "kx"}})},
        {"postApi without application name",
         [](C& c, H h) {
             return c.postApiWithDeviceType(std::string("d"), std::string("n"), std::nullopt, h);
         },
         "POST", "/api", JSONString(pf::Dictionary{{"devicetype", "d"}, {"username", "n"}})},
        {"postWhitelistEntry", [&](C& c, H h) { return c.postWhitelistEntryWithBody(kBody, h); },
         "POST", "/api", body},
        {"postWhitelistEntry without body",
         [](C& c, H h) { return c.postWhitelistEntryWithBody(std::nullopt, h); }, "POST", "/api",
         ""},
        {"deleteWhitelistEntry",
         [](C& c, H h) { return c.deleteWhitelistEntryWithUsername(std::string("old user"), h); },
         "DELETE", u + "/config/whitelist/old%20user", ""},
        {"deleteConfigWhitelist",
         [](C& c, H h) { return c.deleteConfigWhitelistWithUsername(std::string("old"), h); },
         "DELETE", u + "/config/whitelist/old", ""},
        {"getConfig", [](C& c, H h) { return c.getConfigWithCompletionHandler(h); }, "GET",
         u + "/config", ""},
        {"putConfig", [&](C& c, H h) { return c.putConfigWithBody(kBody, h); }, "PUT",
         u + "/config", body},
        {"getLights", [](C& c, H h) { return c.getLightsWithCompletionHandler(h); }, "GET",
         u + "/lights", ""},
        {"getLightsNew", [](C& c, H h) { return c.getLightsNewWithCompletionHandler(h); }, "GET",
         u + "/lights/new", ""},
        {"postLight", [](C& c, H h) { return c.postLightWithCompletionHandler(h); }, "POST",
         u + "/lights", ""},
        {"postLightWithDeviceIds", [&](C& c, H h) { return c.postLightWithDeviceIds(kBody, h); },
         "POST", u + "/lights", body},
        {"postLightWithDeviceIds without body",
         [](C& c, H h) { return c.postLightWithDeviceIds(std::nullopt, h); }, "POST", u + "/lights",
         ""},
        {"getLight", [](C& c, H h) { return c.getLightWithId(std::string("3"), h); }, "GET",
         u + "/lights/3", ""},
        {"putLight", [&](C& c, H h) { return c.putLightWithId(std::string("3"), kBody, h); }, "PUT",
         u + "/lights/3", body},
        {"deleteLight", [](C& c, H h) { return c.deleteLightWithId(std::string("3"), h); },
         "DELETE", u + "/lights/3", ""},
        {"putLightState",
         [&](C& c, H h) { return c.putLightStateWithId(std::string("3"), kBody, h); }, "PUT",
         u + "/lights/3/state", body},
        {"putLightState with a hostile identifier",
         [&](C& c, H h) { return c.putLightStateWithId(std::string("../x?y#z"), kBody, h); }, "PUT",
         u + "/lights/%2E%2E%2Fx%3Fy%23z/state", body},
        {"putLightState without identifier",
         [&](C& c, H h) { return c.putLightStateWithId(std::nullopt, kBody, h); }, "PUT",
         u + "/lights/%28null%29/state", body},
        {"putLightConfig",
         [&](C& c, H h) { return c.putLightConfigWithId(std::string("3"), kBody, h); }, "PUT",
         u + "/lights/3/config", body},
        {"putLightStartupState",
         [&](C& c, H h) { return c.putLightStartupStateWithId(std::string("3"), kBody, h); }, "PUT",
         u + "/lights/3/config/startupstate", body},
        {"getGroups", [](C& c, H h) { return c.getGroupsWithCompletionHandler(h); }, "GET",
         u + "/groups", ""},
        {"postGroup", [&](C& c, H h) { return c.postGroupWithBody(kBody, h); }, "POST",
         u + "/groups", body},
        {"getGroup", [](C& c, H h) { return c.getGroupWithId(std::string("0"), h); }, "GET",
         u + "/groups/0", ""},
        {"putGroup", [&](C& c, H h) { return c.putGroupWithId(std::string("2"), kBody, h); }, "PUT",
         u + "/groups/2", body},
        {"deleteGroup", [](C& c, H h) { return c.deleteGroupWithId(std::string("2"), h); },
         "DELETE", u + "/groups/2", ""},
        {"putGroupAction",
         [&](C& c, H h) { return c.putGroupActionWithId(std::string("0"), kBody, h); }, "PUT",
         u + "/groups/0/action", body},
        {"getSchedules", [](C& c, H h) { return c.getSchedulesWithCompletionHandler(h); }, "GET",
         u + "/schedules", ""},
        {"postSchedule", [&](C& c, H h) { return c.postScheduleWithBody(schedule, h); }, "POST",
         u + "/schedules", fixedSchedule},
        {"getSchedule", [](C& c, H h) { return c.getScheduleWithId(std::string("4"), h); }, "GET",
         u + "/schedules/4", ""},
        {"putSchedule",
         [&](C& c, H h) { return c.putScheduleWithId(std::string("4"), schedule, h); }, "PUT",
         u + "/schedules/4", fixedSchedule},
        {"deleteSchedule", [](C& c, H h) { return c.deleteScheduleWithId(std::string("4"), h); },
         "DELETE", u + "/schedules/4", ""},
        {"getScenes", [](C& c, H h) { return c.getScenesWithCompletionHandler(h); }, "GET",
         u + "/scenes", ""},
        {"putScene", [&](C& c, H h) { return c.putSceneWithId(std::string("7"), kBody, h); }, "PUT",
         u + "/scenes/7", body},
        {"putSceneOnLight",
         [&](C& c, H h) {
             // The light comes first among the arguments, but the scene comes first in the path:
             // light 5 and scene 7 give scenes/7/lights/5/state.
             return c.putSceneOnLightWithId(std::string("5"), std::string("7"), kBody, h);
         },
         "PUT", u + "/scenes/7/lights/5/state", body},
        {"getSensors", [](C& c, H h) { return c.getSensorsWithCompletionHandler(h); }, "GET",
         u + "/sensors", ""},
        {"getSensorsNew", [](C& c, H h) { return c.getSensorsNewWithCompletionHandler(h); }, "GET",
         u + "/sensors/new", ""},
        {"postSensor", [&](C& c, H h) { return c.postSensorWithBody(kBody, h); }, "POST",
         u + "/sensors", body},
        {"postSensor without body", [](C& c, H h) { return c.postSensorWithBody(std::nullopt, h); },
         "POST", u + "/sensors", ""},
        {"getSensor", [](C& c, H h) { return c.getSensorWithId(std::string("8"), h); }, "GET",
         u + "/sensors/8", ""},
        {"putSensor", [&](C& c, H h) { return c.putSensorWithId(std::string("8"), kBody, h); },
         "PUT", u + "/sensors/8", body},
        {"deleteSensor", [](C& c, H h) { return c.deleteSensorWithId(std::string("8"), h); },
         "DELETE", u + "/sensors/8", ""},
        {"putSensorState",
         [&](C& c, H h) { return c.putSensorStateWithId(std::string("8"), kBody, h); }, "PUT",
         u + "/sensors/8/state", body},
        {"putSensorConfig",
         [&](C& c, H h) { return c.putSensorConfigWithId(std::string("8"), kBody, h); }, "PUT",
         u + "/sensors/8/config", body},
        {"getRules", [](C& c, H h) { return c.getRulesWithCompletionHandler(h); }, "GET",
         u + "/rules", ""},
        {"getRule", [](C& c, H h) { return c.getRuleWithId(std::string("6"), h); }, "GET",
         u + "/rules/6", ""},
        {"postRule", [&](C& c, H h) { return c.postRuleWithBody(kBody, h); }, "POST", u + "/rules",
         body},
        {"putRule", [&](C& c, H h) { return c.putRuleWithId(std::string("6"), kBody, h); }, "PUT",
         u + "/rules/6", body},
        {"deleteRule", [](C& c, H h) { return c.deleteRuleWithId(std::string("6"), h); }, "DELETE",
         u + "/rules/6", ""},
        {"getTimeZones", [](C& c, H h) { return c.getTimeZonesWithCompletionHandler(h); }, "GET",
         u + "/info/timezones", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fake's log so the count and the front request belong to this case alone.
        bridge_.clearLog();
        Outcome outcome;
        // A returned requester and a count still at 0 show that the call was accepted and that its
        // completion is deferred to the run loop.
        R requester = c.call(client_, outcome.handler());
        ASSERT_TRUE(requester);
        EXPECT_EQ(0, outcome.calls);
        waitFor(outcome);
        EXPECT_EQ(1, outcome.calls);
        EXPECT_FALSE(outcome.error);
        // The reply text is handed back byte for byte, as the fallback reply sent it.
        EXPECT_EQ(R"([{"success":{"/lights/3/state/on":true}}])", outcome.text);
        // Exactly one request per operation, and the front entry is that request.
        ASSERT_EQ(1u, bridge_.requestCount());
        auto received = bridge_.requests().front();
        EXPECT_EQ(c.method, received.method);
        EXPECT_EQ(c.target, received.target);
        EXPECT_EQ(c.body, received.body);
    }
}

// Each refusal here is decided from the arguments alone, before any URL is built or any requester
// exists.
TEST_F(KXCLIPWrapperTest, RefusalsCompleteAtOnceWithoutRequest) {
    using C = KXCLIPWrapper;
    struct Case {
        const char* name;
        std::function<R(C&, H)> call;
        KXErrorCode code;
    };
    const Case cases[] = {
        {"body missing",
         [](C& c, H h) { return c.putLightStateWithId(std::string("3"), std::nullopt, h); },
         KXErrorCode::MissingArgument},
        {"schedule body missing", [](C& c, H h) { return c.postScheduleWithBody(std::nullopt, h); },
         KXErrorCode::MissingArgument},
        {"scene light missing",
         [](C& c, H h) {
             return c.putSceneOnLightWithId(std::nullopt, std::string("7"), kBody, h);
         },
         KXErrorCode::MissingArgument},
        {"device type missing",
         [](C& c, H h) {
             return c.postApiWithDeviceType(std::nullopt, std::string("u"), std::nullopt, h);
         },
         KXErrorCode::MissingArgument},
        {"user name missing",
         [](C& c, H h) {
             return c.postApiWithDeviceType(std::string("d"), std::nullopt, std::nullopt, h);
         },
         KXErrorCode::MissingArgument},
        {"sensor search with serials",
         [](C& c, H h) { return c.postSensorsWithDeviceIds(kBody, h); },
         KXErrorCode::NotSupportedByBridge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        // No requester is returned, and the count is already 1 without pumping the loop: the
        // completion ran on the caller's thread.
        EXPECT_FALSE(c.call(client_, outcome.handler()));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(static_cast<std::int64_t>(c.code), outcome.code());
        // A refusal's error carries the SDK domain and empty user info, and no reply text is
        // given.
        EXPECT_EQ(KXErrorDomain, outcome.error->domain());
        EXPECT_TRUE(outcome.error->userInfo().empty());
        EXPECT_FALSE(outcome.text);
    }
    // A call without completion reports nothing and still refuses.
    EXPECT_FALSE(client_.putLightStateWithId(std::string("3"), std::nullopt, nullptr));
    // Drains the loop before counting. No refusal, including the one made without a completion,
    // may have queued a request.
    pf::RunLoop::main().runPending();
    EXPECT_EQ(0u, bridge_.requestCount());
}

TEST_F(KXCLIPWrapperTest, RefusesBridgeAddressesThatAreNoHost) {
    // Each address fails as a bare host or host:port. The entries cover: none, empty, a path, user
    // info, a query, a fragment, an inner blank, a port above 65535, an empty port, an unclosed
    // bracket, text after a bracket, hyphens at label ends, an IPv6 zone, an empty label, a port
    // followed by a path, and CR LF.
    const std::optional<std::string> refused[] = {
        std::nullopt,  "",           "10.0.0.1/evil", "user@10.0.0.1",
        "10.0.0.1?x",  "10.0.0.1#x", "10.0.0 .1",     "bridge:99999",
        "bridge:",     "[::1",       "[::1]x",        "-bad-.lan",
        "fe80::1%en0", "a..b",       "10.0.0.1:80/x", "host\r\nX: y"};
    for (const auto& address : refused) {
        SCOPED_TRACE(address.value_or("<none>"));
        client_.setBridge(configuration(address));
        Outcome outcome;
        // Bad addresses are refused with a transport error that completes at once, before any
        // request exists.
        EXPECT_FALSE(client_.getLightsWithCompletionHandler(outcome.handler()));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), outcome.code());
    }
    // Unbinding the bridge is refused the same way as a bad address.
    client_.setBridge(nullptr);
    Outcome unbound;
    EXPECT_FALSE(client_.getLightsWithCompletionHandler(unbound.handler()));
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), unbound.code());
    pf::RunLoop::main().runPending();
    EXPECT_EQ(0u, bridge_.requestCount());

    // A host name with a port is accepted (a test override resolves it to the fake).
    std::string hostAndPort = "bridge.kx-test:" + std::to_string(bridge_.port());
    // Maps this host:port to the loopback address so the named host reaches the fake. The override
    // is removed again before the assertions so it does not outlive the test.
    pf::URLSession::addResolveOverride(hostAndPort + ":127.0.0.1");
    client_.setBridge(configuration(hostAndPort));
    Outcome named;
    EXPECT_TRUE(client_.getLightsWithCompletionHandler(named.handler()));
    waitFor(named);
    pf::URLSession::removeResolveOverride(hostAndPort + ":127.0.0.1");
    EXPECT_FALSE(named.error);
    // Every earlier refusal left the log empty, so this single request is the named-host call.
    EXPECT_EQ(1u, bridge_.requestCount());
}

// Each accepted shape of bridge address becomes the URL's authority; the requests are cancelled
// before they leave (nothing but the fake bridge may be reached).
TEST_F(KXCLIPWrapperTest, BuildsTheAuthorityOfEveryAcceptedAddressShape) {
    struct Case {
        const char* address;
        const char* authority;
    };
    // IPv4 addresses and host names pass through verbatim, with or without a port. A bare IPv6
    // address gets brackets, while a bracketed one, with or without a port, is kept as given.
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"10.0.0.1:8080", "10.0.0.1:8080"},
        {"bridge.lan", "bridge.lan"},
        {"bridge-2.lan:81", "bridge-2.lan:81"},
        {"::1", "[::1]"},
        {"1::", "[1::]"},
        {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]"},
        {"fe80:0:0:0:0:0:0:2", "[fe80:0:0:0:0:0:0:2]"},
        {"[fe80::2]", "[fe80::2]"},
        {"[fe80::2]:8080", "[fe80::2]:8080"},
    };
    // Sized up front so each Outcome stays at a fixed address while its requester is pending.
    std::vector<Outcome> outcomes(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].address);
        client_.setBridge(configuration(std::string(cases[i].address)));
        auto requester = client_.getLightWithId(std::string("1"), outcomes[i].handler());
        ASSERT_TRUE(requester);
        // The scheme is http, and no port is added when the address has none.
        EXPECT_EQ(std::string("http://") + cases[i].authority + "/api/" + kUser + "/lights/1",
                  requester->url());
        // Cancelled right away, so no request can reach a real address. The loop below then waits
        // for each cancellation to complete with the Cancelled code.
        requester->cancelRequest();
    }
    for (const Outcome& outcome : outcomes) {
        waitFor(outcome);
        EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::Cancelled), outcome.code());
    }
}

TEST_F(KXCLIPWrapperTest, StatusOtherThan200IsCode21WithTheReplyText) {
    // A 500 reply with a body, a 201 with no bytes, a 200 whose JSON holds bridge error entries,
    // and a dropped connection together show how status and body map to the error and the text.
    bridge_.on("GET", std::string("/api/") + kUser + "/lights",
               FakeReply::json(R"({"error":"boom"})", 500));
    bridge_.on("GET", std::string("/api/") + kUser + "/groups", FakeReply::json("", 201));
    bridge_.on("GET", std::string("/api/") + kUser + "/config",
               FakeReply::json(R"([{"error":{"type":1}}])"));
    bridge_.on("GET", std::string("/api/") + kUser + "/rules", FakeReply::closeConnection());
    // All four requests are in flight together, and each outcome is then awaited in turn.
    Outcome failed, created, errorEntries, dropped;
    client_.getLightsWithCompletionHandler(failed.handler());
    client_.getGroupsWithCompletionHandler(created.handler());
    client_.getConfigWithCompletionHandler(errorEntries.handler());
    client_.getRulesWithCompletionHandler(dropped.handler());
    for (Outcome* o : {&failed, &created, &errorEntries, &dropped}) waitFor(*o);
    // Any status other than 200 is a transport error. The reply text is still handed over, and the
    // error's user info stays empty.
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), failed.code());
    EXPECT_EQ(R"({"error":"boom"})", failed.text);
    EXPECT_TRUE(failed.error->userInfo().empty());
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), created.code());
    // With a non-200 status and no bytes, the text is absent.
    EXPECT_FALSE(created.text);  // no bytes
    // Status 200 counts as success even when the JSON holds error entries; the wrapper hands the
    // text on without looking inside it.
    EXPECT_FALSE(errorEntries.error);
    EXPECT_EQ(R"([{"error":{"type":1}}])", errorEntries.text);
    // A dropped connection gives a transport error and no text.
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), dropped.code());
    EXPECT_FALSE(dropped.text);
}

TEST_F(KXCLIPWrapperTest, CancelThroughTheRequesterGivesCode26) {
    // The fake never answers this path, so only the cancel can end the request.
    bridge_.on("GET", std::string("/api/") + kUser + "/lights", FakeReply::silence());
    Outcome outcome;
    auto requester = client_.getLightsWithCompletionHandler(outcome.handler());
    requester->cancelRequest();
    waitFor(outcome);
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::Cancelled), outcome.code());
    EXPECT_FALSE(outcome.text);
}

// Only the POST to "/api" has its own rule. The PUT to config and the DELETE get the fallback
// success, which lets the chain run through to its third step.
TEST_F(KXCLIPWrapperTest, WhitelistReplacementRunsThreeStepsAndStopsAtAFailure) {
    const pf::Dictionary entry{{"devicetype", "kx#phone"}, {"username", "renewed"}};
    const std::string u = std::string("/api/") + kUser;
    bridge_.on("POST", "/api", FakeReply::json(R"([{"success":{"username":"renewed"}}])"));
    Outcome outcome;
    client_.putWhitelistEntryWithBody(pf::Value(entry), outcome.handler());
    // None of the three steps completes synchronously.
    EXPECT_EQ(0, outcome.calls);
    waitFor(outcome);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(R"([{"success":{"username":"renewed"}}])", outcome.text);
    auto log = bridge_.requests();
    // The three requests arrive strictly in order, because each step starts from the completion of
    // the one before.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("PUT", log[0].method);
    EXPECT_EQ(u + "/config", log[0].target);
    // The bridge's own key and type (a number is refused).
    EXPECT_EQ(JSONString(pf::Dictionary{{"linkbutton", true}}), log[0].body);
    // Reading the sent body back and writing it again shows the value is the JSON literal true.
    EXPECT_EQ(R"({"linkbutton":true})", pf::json::write(*pf::json::read(log[0].body)));
    EXPECT_EQ("DELETE", log[1].method);
    // The deleted whitelist entry is the "username" value taken from the body, "renewed" here.
    EXPECT_EQ(u + "/config/whitelist/renewed", log[1].target);
    EXPECT_EQ("POST", log[2].method);
    EXPECT_EQ("/api", log[2].target);
    // The final POST carries the whole entry, username included, as JSONString writes it.
    EXPECT_EQ(JSONString(entry), log[2].body);

    bridge_.clearLog();
    // The first step now fails with status 500.
    bridge_.on("PUT", u + "/config", FakeReply::json("[]", 500));
    Outcome failed;
    client_.putWhitelistEntryWithBody(pf::Value(entry), failed.handler());
    waitFor(failed);
    // The chain ends at the failed step with a transport error. Unlike a single call with status
    // 500, which keeps the reply text, the chain's completion carries no text here.
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), failed.code());
    EXPECT_FALSE(failed.text);
    // Only the failed PUT was sent; the DELETE and POST never start.
    EXPECT_EQ(1u, bridge_.requestCount());
}

TEST(KXCLIPWrapperDecimalFixTest, ShortensLongDecimalsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "0.123456" is eight characters with six decimals, so it becomes 0.12346. "-0.12345" has only
    // five decimals and stays. "+1.1234567" loses its plus sign because the number is reprinted
    // with "%.5f". Numbers inside JSON strings are rewritten too. In "1.1234567.1234567" the first
    // match consumes its point, so the tail has no leading digit and stays. "--0.1234567" keeps
    // one minus sign outside the match. The non-ASCII bytes around a number are left alone.
    const Case cases[] = {
        {"0.123456", "0.12346"},
        {"-0.12345", "-0.12345"},
        {"+1.1234567", "1.12346"},
        {"12.5", "12.5"},
        {"0.5", "0.5"},
        {"-0.1234567", "-0.12346"},
        {"1234.123", "1234.123"},  // 8 characters but only 3 decimals
        {R"({"a": 0.1234567, "b": "x 12.3456789 y", "c": 0.5})",
         R"({"a": 0.12346, "b": "x 12.34568 y", "c": 0.5})"},
        {"\xc3\xa4 0.1234567 \xc3\xb6", "\xc3\xa4 0.12346 \xc3\xb6"},
        {"no numbers", "no numbers"},
        {"1.1234567.1234567", "1.12346.1234567"},
        {"--0.1234567", "--0.12346"},
        // Digits of another script match the pattern but stay, and so does the whole match.
        {"\xd9\xa3"
         "1.1234567",
         "\xd9\xa3"
         "1.1234567"},
        {"1.123456\xd9\xa3", "1.123456\xd9\xa3"},
        {"0.1234567\xd9\xa3 0.1234567", "0.1234567\xd9\xa3 0.12346"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, KXCLIPWrapper::jsonDecimalFix(c.in));
    }
    // A long run of digits without a point, and one with a point far behind it.
    const std::string digits(40000, '7');
    // A run of digits with no point never matches, however long it is.
    EXPECT_EQ(digits, KXCLIPWrapper::jsonDecimalFix(digits));
    // A long fraction still matches; its value, seven, is printed with five decimals.
    EXPECT_EQ("7.00000", KXCLIPWrapper::jsonDecimalFix("7." + std::string(40000, '0')));
}

TEST_F(KXCLIPWrapperTest, LogLinesNeverShowUserNames) {
    auto logger = std::make_shared<kxtest::RecordingLogger>();
    // The recording logger only sees lines written while it is attached. flushLog around adding
    // and removing it pushes queued lines out at those points.
    LGLog::addLogger(logger);
    LGLog::flushLog();
    // Raises the log level so that request and reply lines are written; it is set back to 0 before
    // the logger is removed.
    KXLogging::setLogLevel(7);
    const std::string u = std::string("/api/") + kUser;
    // The reply holds another app's key as a whitelist member name and the bound key inside a
    // string value, so masking must reach reply content, not only the URL.
    bridge_.on("GET", u + "/config",
               FakeReply::json(std::string(R"({"name":"b","whitelist":{"otherapp0token":{}},)") +
                               R"("address":"/api/)" + kUser + R"(/lights"})"));
    bridge_.on("POST", "/api", FakeReply::json(R"([{"success":{"username":"fresh0token"}}])"));
    Outcome config, created, removed;
    client_.getConfigWithCompletionHandler(config.handler());
    // The new user name travels in the body and comes back in the reply.
    client_.postApiWithDeviceType(std::string("kx"), std::string("fresh0token"), std::nullopt,
                                  created.handler());
    // This key travels in the URL path.
    client_.deleteWhitelistEntryWithUsername(std::string("gone0token"), removed.handler());
    for (Outcome* o : {&config, &created, &removed}) waitFor(*o);
    // A failed exchange logs through the requester.
    bridge_.on("GET", u + "/lights", FakeReply::closeConnection());
    Outcome failed;
    client_.getLightsWithCompletionHandler(failed.handler());
    waitFor(failed);
    KXLogging::setLogLevel(0);
    LGLog::flushLog();
    LGLog::removeLogger(logger);
    LGLog::flushLog();

    auto texts = logger->lines();
    // At least seven lines: a request and a reply line for each of the three successful calls,
    // plus the failure.
    ASSERT_GE(texts.size(), 7u);
    bool sawMask = false, sawFailure = false;
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // None of the four keys may appear in any captured line.
        for (const char* secret : {kUser, "otherapp0token", "fresh0token", "gone0token"}) {
            EXPECT_EQ(std::string::npos, text.find(secret));
        }
        // At least one line must show the mask, so the test cannot pass just because nothing was
        // logged.
        sawMask = sawMask || text.find("********") != std::string::npos;
        sawFailure = sawFailure || text.find("HTTPConnection failed") != std::string::npos;
    }
    EXPECT_TRUE(sawMask);
    EXPECT_TRUE(sawFailure);
}

// The request goes out with logging off (the default), so its log text is never built; logging
// turned on before the reply lands must still mask every spelling of the key in the reply's line.
TEST_F(KXCLIPWrapperTest, ReplyLineMasksKeysWhenLoggingStartsMidRequest) {
    // A user name with a quote and a backslash, so its JSON-escaped spelling differs from its raw
    // one.
    const std::string user = "we\"ird\\user\"0";
    auto bound = configuration(bridge_.address());
    bound->setUsername(user);
    client_.setBridge(bound);
    // The reply echoes the key both as a plain value and inside a path string.
    bridge_.setFallback(FakeReply::json(
        *pf::json::write(pf::Value::makeDictionary({{"echo", user}, {"path", "/x/" + user}}))));
    auto logger = std::make_shared<kxtest::RecordingLogger>();
    LGLog::addLogger(logger);
    LGLog::flushLog();
    // Logging is off while the request is sent.
    KXLogging::setLogLevel(0);
    Outcome outcome;
    client_.putGroupActionWithId(std::string("0"), pf::Value(pf::Dictionary{{"scene", "s"}}),
                                 outcome.handler());
    // Logging is turned on after the call returns but before waitFor pumps the loop, so the reply
    // arrives with logging on.
    KXLogging::setLogLevel(7);
    waitFor(outcome);
    KXLogging::setLogLevel(0);
    LGLog::flushLog();
    LGLog::removeLogger(logger);
    LGLog::flushLog();

    const std::vector<std::string> lines = logger->lines();
    // Only the reply line is logged; with logging off at send time, no request line appears.
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("HTTP Response:\nURL: http://"));
    EXPECT_NE(std::string::npos, lines[0].find("/api/********/groups/0/action"));
    // Each spelling that secretSpellings gives for the key must be absent from the line.
    for (const std::string& spelling : secretSpellings(user)) {
        EXPECT_EQ(std::string::npos, lines[0].find(spelling)) << spelling;
    }
}

// Bound user names of several shapes, other users' keys in "owner" members, in a whitelist and
// in a schedule's command address: no spelling of any key (as it is, JSON- or
// description-escaped, percent-encoded) may show in a log line or an error handed to a caller.
TEST_F(KXCLIPWrapperTest, LogsAndErrorsShowNoKeyOfAnyShape) {
    // Each shape is bound in turn. The list covers quotes and backslashes, text that is already
    // percent-encoded, and a blank with a slash.
    const std::vector<std::string> shapes = {
        "c0ffee0user0token",  // plain
        "we\"ird\\user\"0",   // quotes and backslashes
        "pct%2Fuser%200",     // percent-encoded
        "a user/with slash",  // blank and slash
    };
    // Keys of other users, placed in an "owner" member, a whitelist member name and a schedule
    // command's address.
    const std::string owner = "owner0\"key\\9", white = "white0key0x", commandKey = "cmd0key0y";
    auto logger = std::make_shared<kxtest::RecordingLogger>();
    LGLog::addLogger(logger);
    LGLog::flushLog();
    KXLogging::setLogLevel(7);
    std::vector<std::string> errorTexts;
    for (const std::string& user : shapes) {
        SCOPED_TRACE(user);
        // A fresh client for each shape, bound to the fake with that shape's user name.
        KXCLIPWrapper client;
        auto bound = configuration(bridge_.address());
        bound->setUsername(user);
        client.setBridge(bound);
        // One reply serves every call for this shape and carries all the foreign keys and an echo
        // of the bound one.
        pf::Value reply = pf::Value::makeDictionary({
            {"1", pf::Value::makeDictionary(
                      {{"name", "Wake"},
                       {"owner", owner},
                       {"command", pf::Value::makeDictionary(
                                       {{"address", "/api/" + commandKey + "/groups/0/action"},
                                        {"method", "PUT"}})}})},
            {"config",
             pf::Value::makeDictionary(
                 {{"whitelist", pf::Value::makeDictionary(
                                    {{white, pf::Value::makeDictionary({{"name", "app"}})}})}})},
            {"echo", user},
        });
        bridge_.setFallback(FakeReply::json(*pf::json::write(reply)));
        Outcome schedules, scene, removed, created;
        client.getSchedulesWithCompletionHandler(schedules.handler());
        // The scene body itself carries the owner key, so request bodies must be masked too.
        client.putSceneOnLightWithId(std::string("5"), std::string("7"),
                                     pf::Value(pf::Dictionary{{"owner", owner}, {"on", true}}),
                                     scene.handler());
        client.deleteWhitelistEntryWithUsername(white, removed.handler());
        client.postApiWithDeviceType(std::string("kx"), user, std::nullopt, created.handler());
        for (Outcome* o : {&schedules, &scene, &removed, &created}) waitFor(*o);

        // Every path now drops the connection, so the next call fails and its error's user info
        // can be inspected.
        bridge_.setFallback(FakeReply::closeConnection());
        Outcome failed;
        client.getLightsWithCompletionHandler(failed.handler());
        waitFor(failed);
        ASSERT_TRUE(failed.error);
        // Keeps the description of the error's user info for the same spelling check as the log
        // lines.
        errorTexts.push_back(pf::Value(failed.error->userInfo()).description());
    }
    KXLogging::setLogLevel(0);
    LGLog::flushLog();
    LGLog::removeLogger(logger);
    LGLog::flushLog();

    std::vector<std::string> spellings;
    for (const std::string& key : shapes) {
        for (auto& s : secretSpellings(key)) spellings.push_back(s);
    }
    for (const std::string& key : {owner, white, commandKey}) {
        for (auto& s : secretSpellings(key)) spellings.push_back(s);
    }
    std::vector<std::string> captures = logger->lines();
    // At least four lines per shape, one or more for each of the four successful calls.
    ASSERT_GE(captures.size(), 4 * shapes.size());
    bool sawFailingUrl = false;
    // At least one error must name the failing URL with the key masked, which shows that the user
    // info carries the URL without the key.
    for (const std::string& text : errorTexts) {
        sawFailingUrl = sawFailingUrl || text.find("/api/********/lights") != std::string::npos;
    }
    EXPECT_TRUE(sawFailingUrl);
    // The error texts join the log lines so that one loop checks every spelling against both.
    captures.insert(captures.end(), errorTexts.begin(), errorTexts.end());
    for (const std::string& text : captures) {
        SCOPED_TRACE(text);
        for (const std::string& spelling : spellings) {
            EXPECT_EQ(std::string::npos, text.find(spelling)) << spelling;
        }
    }
}

}  // namespace
