/*
 * Drives KXLocalAuthentication against a fake bridge on a virtual clock. It checks the
 * notifications the pairing posts, the requests it sends and where the new user name ends up. Each
 * test seeds the bridge resources cache with the fake bridge's address, bridge id and an old user
 * name, and stores the same old name through KXLocalAuthenticationStorage. A Recorder collects the
 * shortened names of five pairing notifications. Time moves only through the virtual clock, so
 * resends and the deadline are stepped exactly, and the main run loop is pumped to deliver replies
 * and notifications.
 */
#include "sdk/LocalAuthentication/KXLocalAuthentication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "testing/FakeBridge.h"
#include "testing/Quiet.h"
#include "testing/sdk/LocalAuthentication/PortalTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr const char* kBridgeId = "0A1122FFFE1A2B3C";
constexpr const char* kOldUser = "old-user-key";
// This is the bridge's reply when its link button has not been pressed, an error of type 101; the
// pairing answers it with a resend.
const std::string kNotPressed =
    R"([{"error":{"type":101,"address":"","description":"link button not pressed"}}])";
// This reply creates the whitelist entry "new-user-key".
const std::string kCreated = R"([{"success":{"username":"new-user-key"}}])";

// Records the pairing's notifications (shortened by "PUSHLINK_" and "_NOTIFICATION").
struct Recorder {
    Names names;
    std::vector<double> progress;
    // Assumes every name starts with the prefix and ends with the suffix. A name like
    // PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION loses 9 characters in front and 13 behind, leaving
    // BUTTON_NOT_PRESSED.
    void observe(const pf::Notification& notification) {
        std::string name = notification.name;
        name = name.substr(std::string("PUSHLINK_").size());
        name.erase(name.size() - std::string("_NOTIFICATION").size());
        names.push_back(name);
        if (notification.userInfo) {
            auto found = notification.userInfo->find("progressPercentage");
            if (found != notification.userInfo->end()) {
                // A progress value that is not a number is recorded as -1, so a wrong type shows
                // up as a mismatch rather than being skipped.
                progress.push_back(found->second.doubleValue().value_or(-1));
            }
        }
    }
};

class KXLocalAuthenticationTest : public kxtest::PortalStorageTest {
protected:
    void SetUp() override {
        PortalStorageTest::SetUp();
        pf::RunLoop::main();
        KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::string("01031131"),
                                                                   std::string("1.10.0"));
        seedCache(bridge.address());
        // The old user name is stored for the bridge so that tests can check a failed pairing
        // leaves it in place.
        KXLocalAuthenticationStorage::writeUsername(std::string(kOldUser), std::string(kBridgeId));
        for (auto name : {PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION,
                          PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION,
                          PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION,
                          PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION,
                          PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION}) {
            // The recorder is registered through its shared pointer and deregistered in TearDown
            // by its raw pointer.
            KXNotificationManager::defaultManager()->registerObject(recorder, &Recorder::observe,
                                                                    name);
        }
    }
    void TearDown() override {
        pairing.reset();
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            recorder.get());
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        // Lets pending cache writes finish before the base fixture's TearDown runs.
        KXBridgeResourcesWriter::waitUntilStored();
        PortalStorageTest::TearDown();
    }

    // Writes a cache whose only configuration holds the bridge id, the old user and the given
    // address. A missing address yields a configuration without an ip address.
    static void seedCache(const std::optional<std::string>& address) {
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(address);
        configuration->setBridgeId(std::string(kBridgeId));
        configuration->setUsername(std::string(kOldUser));
        cache->setBridgeConfiguration(configuration);
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }
    // Pumps the main run loop until `count` notifications have arrived.
    bool waitForNotifications(std::size_t count) {
        // Returns false when the 10-second limit passes first.
        return pf::RunLoop::main().runUntil([&] { return recorder->names.size() >= count; }, 10s);
    }
    std::size_t posts() const { return bridge.requestCount(); }
    // Pumps the main run loop until the bridge has received `count` requests (an exchange
    // starts from the main queue).
    bool waitForPosts(std::size_t count) {
        return pf::RunLoop::main().runUntil([&] { return posts() >= count; }, 10s);
    }
    static std::optional<std::string> cachedUsername() {
        return KXBridgeResourcesReader::readBridgeResourcesCache()
            ->bridgeConfiguration()
            ->username();
    }
    static std::optional<std::string> storedUsername() {
        return KXLocalAuthenticationStorage::readUsernameForBridgeId(std::string(kBridgeId));
    }

    // Members are built in declaration order, so useClock installs the virtual clock before the
    // fake bridge and the pairing exist. They are destroyed in reverse order, so the clock
    // outlives them.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    kxtest::FakeBridge bridge;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<KXLocalAuthentication> pairing = KXLocalAuthentication::create();
};

TEST_F(KXLocalAuthenticationTest, ResendsWhileTheButtonIsNotPressedThenStoresTheNewUser) {
    // The two replies are registered in order: the first POST gets the button-not-pressed error
    // and the resend gets the created user.
    bridge.on("POST", "/api", kxtest::FakeReply::json(kNotPressed));
    bridge.on("POST", "/api", kxtest::FakeReply::json(kCreated));

    pairing->localAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(Names{"BUTTON_NOT_PRESSED"}, recorder->names);
    EXPECT_TRUE(pairing->isRunning());
    EXPECT_EQ(1u, posts());

    clock->advance(999ms);  // the resend waits a whole second
    pf::RunLoop::main().runPending();
    // Still one request, because 999 ms falls short of the resend delay. The final millisecond
    // reaches it, so the resend goes out and meets the created reply.
    EXPECT_EQ(1u, posts());
    clock->advance(1ms);
    ASSERT_TRUE(waitForNotifications(2));
    EXPECT_EQ((Names{"BUTTON_NOT_PRESSED", "LOCAL_AUTHENTICATION_SUCCESS"}), recorder->names);
    EXPECT_EQ(2u, posts());
    EXPECT_FALSE(pairing->isRunning());
    // On success the new name reaches KXLocalAuthenticationStorage, the raw per-bridge defaults
    // key and the cache configuration, and the cache keeps the bridge's ip address.
    EXPECT_EQ("new-user-key", storedUsername());
    EXPECT_EQ("new-user-key",
              pf::UserDefaults::standard()->stringForKey(std::string(kBridgeId) + "_authUsername"));
    EXPECT_EQ("new-user-key", cachedUsername());
    EXPECT_EQ(
        bridge.address(),
        KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration()->ipaddress());

    // The request is the whitelist entry of this application and device.
    auto request = bridge.requests().front();
    auto body = pf::json::read(request.body);
    ASSERT_TRUE(body && body->find("devicetype"));
    // The devicetype text contains a '#', and the body names no user name of its own.
    EXPECT_NE(std::string::npos, body->find("devicetype")->stringValue()->find('#'));
    EXPECT_EQ(nullptr, body->find("username"));
}

TEST_F(KXLocalAuthenticationTest, ProgressAndDeadline) {
    struct Case {
        std::chrono::seconds elapsed;  // before the reply is handled
        Names names;
        double progress;  // of the one button-not-pressed notification
    };
    // Progress is the share of the 30-second deadline used when the reply is handled: 18 s gives
    // 18 / 30 × 100 = 60, and 29 s gives 96.67 as a float. At 30 s and later the pairing fails
    // instead of reporting progress.
    const Case cases[] = {
        {18s, {"BUTTON_NOT_PRESSED"}, 60.0},       {0s, {"BUTTON_NOT_PRESSED"}, 0.0},
        {29s, {"BUTTON_NOT_PRESSED"}, 96.6666641}, {30s, {"LOCAL_AUTHENTICATION_FAILED"}, 0},
        {31s, {"LOCAL_AUTHENTICATION_FAILED"}, 0},
    };
    bridge.on("POST", "/api", kxtest::FakeReply::json(kNotPressed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        recorder->names.clear();
        recorder->progress.clear();
        pairing->localAuthentication();
        // The clock moves before the run loop is pumped, so the reply is handled at the elapsed
        // time.
        clock->advance(c.elapsed);
        ASSERT_TRUE(waitForNotifications(1));
        EXPECT_EQ(c.names, recorder->names);
        if (c.names.front() == "BUTTON_NOT_PRESSED") {
            ASSERT_EQ(1u, recorder->progress.size());
            EXPECT_NEAR(c.progress, recorder->progress.front(), 1e-4);
            // Stored in single precision.
            EXPECT_EQ(static_cast<double>(static_cast<float>(recorder->progress.front())),
                      recorder->progress.front());
            EXPECT_TRUE(pairing->isRunning());
        } else {
            EXPECT_FALSE(pairing->isRunning());
        }
        // Each case ends the pairing and drains its pending work. The 0 s case after 18 s still
        // reports 0, which shows the deadline is measured from each new start.
        pairing->cancelLocalAuthentication();
        pf::RunLoop::main().runPending();
    }
    // No case reaches success, so the old user name survives all five runs.
    EXPECT_EQ(kOldUser, storedUsername());
}

TEST_F(KXLocalAuthenticationTest, ReplyCases) {
    struct Case {
        const char* name;
        kxtest::FakeReply reply;
        Names names;
    };
    // Each malformed or unexpected reply fails the pairing without touching the stored or cached
    // user name. An HTTP error status and a dropped connection report no local connection instead.
    // A failure is posted per failing element, so two bad elements give two notifications.
    const Case cases[] = {
        {"not JSON", kxtest::FakeReply::json("<html>"), {"LOCAL_AUTHENTICATION_FAILED"}},
        {"an object",
         kxtest::FakeReply::json(R"({"success":{}})"),
         {"LOCAL_AUTHENTICATION_FAILED"}},
        {"empty", kxtest::FakeReply::json("[]"), {"LOCAL_AUTHENTICATION_FAILED"}},
        {"neither member", kxtest::FakeReply::json("[{}]"), {"LOCAL_AUTHENTICATION_FAILED"}},
        {"other error",
         kxtest::FakeReply::json(R"([{"error":{"type":7}}])"),
         {"LOCAL_AUTHENTICATION_FAILED"}},
        {"success without user name",
         kxtest::FakeReply::json(R"([{"success":{}}])"),
         {"LOCAL_AUTHENTICATION_FAILED"}},
        {"user name not text",
         kxtest::FakeReply::json(R"([{"success":{"username":5}}])"),
         {"LOCAL_AUTHENTICATION_FAILED"}},
        {"status 500", kxtest::FakeReply::json(kCreated, 500), {"NO_LOCAL_CONNECTION"}},
        {"dropped", kxtest::FakeReply::closeConnection(), {"NO_LOCAL_CONNECTION"}},
        {"each element",
         kxtest::FakeReply::json(R"([{"error":{"type":7}},{}])"),
         {"LOCAL_AUTHENTICATION_FAILED", "LOCAL_AUTHENTICATION_FAILED"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::FakeBridge peer;  // a dropped exchange may be retried: one peer per case
        peer.on("POST", "/api", c.reply);
        // Points the cache at this case's peer, keeping the bridge id and the old user.
        seedCache(peer.address());
        recorder->names.clear();
        pairing->localAuthentication();
        ASSERT_TRUE(waitForNotifications(c.names.size()));
        // Runs any remaining work so that an extra notification would appear before the names are
        // compared.
        pf::RunLoop::main().runPending();
        EXPECT_EQ(c.names, recorder->names);
        EXPECT_FALSE(pairing->isRunning());
        EXPECT_EQ(kOldUser, storedUsername());
        EXPECT_EQ(kOldUser, cachedUsername());
    }
}

TEST_F(KXLocalAuthenticationTest, ButtonNotPressedEndsTheReplyEvenBeforeASuccess) {
    // An error of type 101 stops the handling of the reply, so the success after it is never seen.
    // No user name is stored, and a resend follows one second later.
    bridge.on("POST", "/api",
              kxtest::FakeReply::json(R"([{"error":{"type":101}},{"success":{"username":"x"}}])"));
    pairing->localAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    pf::RunLoop::main().runPending();
    EXPECT_EQ(Names{"BUTTON_NOT_PRESSED"}, recorder->names);
    EXPECT_EQ(kOldUser, storedUsername());
    clock->advance(1s);
    EXPECT_TRUE(waitForPosts(2));
}

TEST_F(KXLocalAuthenticationTest, NoBridgeAddressSendsNothing) {
    seedCache(std::nullopt);
    // With no address the notification is posted before localAuthentication returns, since it is
    // checked without pumping the run loop.
    pairing->localAuthentication();
    EXPECT_EQ(Names{"NO_LOCAL_BRIDGE_KNOWN"}, recorder->names);
    EXPECT_FALSE(pairing->isRunning());
    // Waits for the fake bridge to go quiet, to be sure no request was sent late.
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(0u, posts());

    // A cache without any bridge configuration is treated the same as one without an address.
    auto empty = std::make_shared<KXBridgeResourcesCache>();
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(empty, nullptr));
    pairing->localAuthentication();
    EXPECT_EQ((Names{"NO_LOCAL_BRIDGE_KNOWN", "NO_LOCAL_BRIDGE_KNOWN"}), recorder->names);
}

TEST_F(KXLocalAuthenticationTest, CancelWithAResendPendingSendsNothingMore) {
    bridge.on("POST", "/api", kxtest::FakeReply::json(kNotPressed));
    pairing->localAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    // Cancelling while the one-second resend is pending drops the timeout timer. After 5 s of
    // virtual time no second request has gone out.
    pairing->cancelLocalAuthentication();
    EXPECT_FALSE(pairing->isRunning());
    EXPECT_EQ(nullptr, pairing->timeoutTimer());
    clock->advance(5s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(1u, posts());
    EXPECT_EQ(Names{"BUTTON_NOT_PRESSED"}, recorder->names);
}

TEST_F(KXLocalAuthenticationTest, CancelDuringARequestReportsTheCancelledRequest) {
    // The silent reply keeps the request open, so cancelling interrupts it and the interrupted
    // request is reported as no local connection.
    bridge.on("POST", "/api", kxtest::FakeReply::silence());
    pairing->localAuthentication();
    ASSERT_TRUE(waitForPosts(1));
    pairing->cancelLocalAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(Names{"NO_LOCAL_CONNECTION"}, recorder->names);
    EXPECT_FALSE(pairing->isRunning());
}

TEST_F(KXLocalAuthenticationTest, RestartDuringARequestKeepsTheNewPairing) {
    bridge.on("POST", "/api", kxtest::FakeReply::silence());
    bridge.on("POST", "/api", kxtest::FakeReply::json(kNotPressed));
    pairing->localAuthentication();
    ASSERT_TRUE(waitForPosts(1));
    // Starting again while the first request hangs cancels it. Only the new pairing's notification
    // is recorded, and the new pairing keeps running.
    pairing->localAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    // Let the cancelled request's code 26 arrive too.
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(Names{"BUTTON_NOT_PRESSED"}, recorder->names);
    EXPECT_TRUE(pairing->isRunning());
    clock->advance(1s);
    // Three requests: the cancelled one, the new one that met the button-not-pressed reply, and
    // its resend after one second.
    EXPECT_TRUE(waitForPosts(3));
}

TEST_F(KXLocalAuthenticationTest, TimerDoneStopsThePairing) {
    bridge.on("POST", "/api", kxtest::FakeReply::json(kNotPressed));
    pairing->localAuthentication();
    ASSERT_TRUE(waitForNotifications(1));
    ASSERT_NE(nullptr, pairing->timeoutTimer());
    // The timeout timer is set to fire 30 s after the start; the clock has not moved yet, so now()
    // is the start time.
    EXPECT_EQ(clock->now() + 30s, pairing->timeoutTimer()->fireDate());
    // Calling timerDone directly ends the pairing as the deadline would, and the pending resend
    // never goes out.
    pairing->timerDone();
    EXPECT_FALSE(pairing->isRunning());
    clock->advance(2s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(1u, posts());
}

TEST_F(KXLocalAuthenticationTest, ParsesReplyElements) {
    using Kind = KXLocalAuthentication::ReplyElement::Kind;
    // A missing body and JSON that is not an array both parse to nothing rather than to an empty
    // list.
    EXPECT_FALSE(KXLocalAuthentication::parseWhitelistReply(std::nullopt));
    EXPECT_FALSE(KXLocalAuthentication::parseWhitelistReply(std::string("{}")));
    auto elements = KXLocalAuthentication::parseWhitelistReply(std::string(
        R"([{"success":{"username":"u"}},{"error":{"type":101}},{"error":{}},7,{"success":1}])"));
    ASSERT_TRUE(elements);
    ASSERT_EQ(5u, elements->size());
    EXPECT_EQ(Kind::Success, (*elements)[0].kind);
    EXPECT_EQ("u", (*elements)[0].username);
    EXPECT_EQ(Kind::Error, (*elements)[1].kind);
    EXPECT_EQ(101, (*elements)[1].errorType);
    EXPECT_FALSE((*elements)[2].errorType);
    EXPECT_EQ(Kind::Neither, (*elements)[3].kind);
    EXPECT_EQ(Kind::Success, (*elements)[4].kind);
    EXPECT_FALSE((*elements)[4].username);
}

}  // namespace
