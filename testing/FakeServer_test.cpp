/*
 * Checks FakeServer through FakeBridge with a plain HTTP client on 127.0.0.1. Scripted replies are
 * taken in order and the last one repeats, and unscripted paths get the 404 fallback. The log
 * keeps method, path, target, body and headers. Silent and delayed replies end when stop() runs,
 * and a dropped connection leaves the client no body.
 */
#include "testing/FakeServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include "testing/FakeBridge.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakeReply;

// The ten-second read timeout bounds a hang, so a broken silence or delay fails the test instead
// of blocking it.
httplib::Client client(const FakeBridge& bridge) {
    httplib::Client c("127.0.0.1", bridge.port());
    c.set_read_timeout(10s);
    return c;
}

TEST(FakeServerTest, AnswersFromTheScriptInOrderAndLogsRequests) {
    FakeBridge bridge;
    bridge.on("PUT", "/api/u/lights/1/state", FakeReply::json("first"));
    bridge.on("PUT", "/api/u/lights/1/state",
              FakeReply::json("second", 201).withHeader("X-Step", "2"));
    auto c = client(bridge);
    httplib::Headers headers = {{"X-Client", "test"}};
    std::vector<std::string> bodies;
    // Three PUTs against two scripted replies give "first", then "second". The third also gets
    // "second", because nextReply keeps a path's last reply.
    for (int i = 0; i < 3; ++i) {
        auto result = c.Put("/api/u/lights/1/state", headers, "{\"on\":true}", "application/json");
        ASSERT_TRUE(result);
        bodies.push_back(result->body);
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "second"}), bodies);
    // The query is ignored when the script is looked up but kept in the target; with no script for
    // the path, the fallback gives 404.
    auto unscripted = c.Get("/api/u/other?x=1");
    ASSERT_TRUE(unscripted);
    EXPECT_EQ(404, unscripted->status);

    auto log = bridge.requests();
    // Four entries: the three PUTs plus the GET.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("PUT", log[0].method);
    EXPECT_EQ("{\"on\":true}", log[0].body);
    // The lowercase name still finds X-Client, because header() ignores case.
    EXPECT_EQ("test", log[0].header("x-client"));
    EXPECT_EQ("/api/u/other", log[3].path);
    EXPECT_EQ("/api/u/other?x=1", log[3].target);
    bridge.clearLog();
    EXPECT_EQ(0u, bridge.requestCount());
}

TEST(FakeServerTest, BridgeRefusesABooleanConfigFieldOfAnotherTypeAsARealBridge) {
    FakeBridge bridge;
    bridge.on("PUT", "/api/u/config", FakeReply::json("scripted"));
    auto c = client(bridge);
    struct Case {
        const char* body;
        const char* reply;
    } cases[] = {
        {R"({"linkbutton":true})", "scripted"},
        {R"({"linkbutton":1})",
         R"([{"error":{"address":"/config/linkbutton","description":"invalid value, 1, for )"
         R"(parameter, linkbutton","type":7}}])"},
        {R"({"dhcp":"no","name":"b"})",
         R"([{"error":{"address":"/config/dhcp","description":"invalid value, no, for )"
         R"(parameter, dhcp","type":7}},{"success":{"/config/name":"b"}}])"},
        {R"({"name":"b"})", "scripted"},
        {"not json", "scripted"},
    };
    // Every case expects status 200. A linkbutton of 1 and a dhcp of "no" get error entries, and
    // the dhcp case also gets a success entry for name. Bodies without such a field, or not JSON,
    // get the scripted reply.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        auto result = c.Put("/api/u/config", k.body, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(200, result->status);
        EXPECT_EQ(k.reply, result->body);
    }
}

TEST(FakeServerTest, SilenceHoldsTheRequestUntilStop) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    // An hour's delay that only stop() can cut short within the test.
    bridge.on("GET", "/late", FakeReply::json("late").after(1h));
    auto silent = std::async(std::launch::async, [&] { return client(bridge).Get("/silent"); });
    auto late = std::async(std::launch::async, [&] { return client(bridge).Get("/late"); });
    ASSERT_TRUE(bridge.waitForRequests(2));
    // A zero wait checks without blocking that the silent request has no answer yet.
    EXPECT_EQ(std::future_status::timeout, silent.wait_for(0s));
    bridge.stop();  // must not wait for the hour
    auto silentResult = silent.get();
    auto lateResult = late.get();
    // A dropped connection may reach the client as an error or as a status line with no body, so
    // either is accepted.
    EXPECT_TRUE(!silentResult || silentResult->body.empty());
    EXPECT_TRUE(!lateResult || lateResult->body.empty());
    // A second stop() does nothing, and neither does the destructor's.
    bridge.stop();
}

TEST(FakeServerTest, CloseConnectionGivesTheClientNoBody) {
    FakeBridge bridge;
    bridge.on("GET", "/drop", FakeReply::closeConnection());
    auto result = client(bridge).Get("/drop");
    EXPECT_TRUE(!result || result->body.empty());
    // The dropped request is still logged.
    EXPECT_EQ(1u, bridge.requestCount());
}

}  // namespace
