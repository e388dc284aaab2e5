/*
 * Drives KXHeartbeatProcessingPortal against a fake portal and records, in order, each
 * notification it posts. Tests check the sequence of names, the resulting cache and the requests
 * the portal saw. SetUp seeds a cache naming a bridge with a version, stores a user name and
 * portal tokens for it, and scripts the bridge's GET to answer with a full-state fixture.
 * heartbeat() starts one run, pumps until Recorder sees a final notification, then runs pending
 * main-loop work before returning the names. TearDown deregisters the recorder, restores the
 * default bridge version and waits for cache writes.
 */
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingPortal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/HeartbeatProcessing/HeartbeatFullStateFixture.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "testing/sdk/PortalRequest/PortalFakeSupport.h"

namespace {

using kxtest::FakeReply;
using Names = std::vector<std::string>;

// This user name is expected in the cached configuration after a heartbeat and must never appear
// in logs.
constexpr const char* kUser = "b2c3d4e5f6a7";

// Records the SDK's notifications of one sender in order, shortened by "_NOTIFICATION".
struct Recorder {
    // Only notifications from this sender are kept, so other senders on the shared default manager
    // are ignored.
    const void* sender = nullptr;
    Names names;
    std::vector<pf::Notification> all;
    bool finished = false;
    void observe(const pf::Notification& notification) {
        if (notification.object != sender) return;
        std::string name = notification.name;
        // The suffix length is cut from the end, so LIGHTS_CACHE_UPDATED_NOTIFICATION is stored as
        // LIGHTS_CACHE_UPDATED.
        name.erase(name.size() - std::string("_NOTIFICATION").size());
        names.push_back(name);
        all.push_back(notification);
        // These names end a heartbeat; seeing any of them sets finished, which heartbeat() polls.
        for (auto last : {"PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL", "NO_PORTAL_CONNECTION",
                          "NO_PORTAL_TOKEN_KNOWN", "NO_PORTAL_BRIDGE_KNOWN",
                          "PORTAL_AUTHENTICATION_FAILED", "PORTAL_TOKEN_BRIDGE_MISMATCH"}) {
            if (name == last) finished = true;
        }
    }
    // finished is reset too, so the next run waits for its own final notification.
    void clear() {
        names.clear();
        all.clear();
        finished = false;
    }
};

// This is the order when every cache changes: connection first, one notification per cache
// written, success last.
const Names kFirstHeartbeat = {"PORTAL_CONNECTION",
                               "LIGHTS_CACHE_UPDATED",
                               "SENSOR_CACHE_UPDATED",
                               "RULES_CACHE_UPDATED",
                               "GROUPS_CACHE_UPDATED",
                               "SCHEDULES_CACHE_UPDATED",
                               "SCENES_CACHE_UPDATED",
                               "BRIDGE_CONFIGURATION_CACHE_UPDATED",
                               "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL"};
// When the state matches the cache, nothing is rewritten and only the two framing notifications
// remain.
const Names kUnchanged = {"PORTAL_CONNECTION", "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL"};

class HeartbeatPortalTest : public kxtest::PortalExchangeTest {
protected:
    void SetUp() override {
        PortalExchangeTest::SetUp();
        // create() with no manager posts through the default manager, which is why the recorder
        // registers there.
        processing = KXHeartbeatProcessingPortal::create();
        recorder = std::make_shared<Recorder>();
        recorder->sender = KXHeartbeatProcessing::senderOf(processing.get());
        // The recorder registers for every SDK notification name and filters by sender itself.
        for (auto name : KXNotificationManager::kNotificationNames) {
            KXNotificationManager::defaultManager()->registerObject(recorder, &Recorder::observe,
                                                                    name);
        }
        tokens = useBridge(kBridgeId);
        // A GET for the bridge answers with the fixture's full state as JSON.
        portal_->on("GET", bridgePath(kBridgeId), FakeReply::json(state.text()));
    }
    void TearDown() override {
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            recorder.get());
        // Heartbeats set the bridge version, so it is reset here before the next test.
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        // Pending cache writes finish before the next test seeds or reads the cache.
        KXBridgeResourcesWriter::waitUntilStored();
        PortalExchangeTest::TearDown();
    }

    static std::string bridgePath(const std::string& bridgeId) {
        return "/v2/bridges/" + bridgeId + "/0";
    }
    // Makes the cache name this bridge (with a version), pairs a user name with it and stores
    // portal tokens for it.
    kxtest::FakePortal::Tokens useBridge(const std::string& bridgeId) {
        // The configuration carries an IP address, the bridge id and both versions, which a
        // heartbeat reads to set the bridge version.
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto configuration = std::make_shared<KXBridgeConfiguration>();
        configuration->setIpaddress(std::string("192.168.1.20"));
        configuration->setBridgeId(bridgeId);
        configuration->setSwversion(std::string("01031131"));
        configuration->setApiversion(std::string("1.10.0"));
        cache->setBridgeConfiguration(configuration);
        EXPECT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
        KXLocalAuthenticationStorage::writeUsername(std::string(kUser), bridgeId);
        return storeNewTokens(bridgeId);
    }
    // Runs one heartbeat to its last notification.
    Names heartbeat() {
        recorder->clear();
        processing->doHeartbeatProcessingForAllResources();
        // The test fails if pump reports that no final notification arrived; the names seen so far
        // are still returned.
        EXPECT_TRUE(pump([&] { return recorder->finished; }));
        // Main-queue work already queued runs before the names are read.
        pf::RunLoop::main().runPending();
        return recorder->names;
    }
    static std::shared_ptr<const KXBridgeResourcesCache> cache() {
        return KXBridgeResourcesReader::readBridgeResourcesCache();
    }

    // The fixture's config names the test bridge, so the reply matches the cached bridge id.
    kxtest::HeartbeatFullState state = [] {
        kxtest::HeartbeatFullState s("192.168.1.20");
        s.config["bridgeid"] = kBridgeId;
        return s;
    }();
    std::shared_ptr<KXHeartbeatProcessingPortal> processing;
    std::shared_ptr<Recorder> recorder;
    kxtest::FakePortal::Tokens tokens;
};

TEST_F(HeartbeatPortalTest, HeartbeatReplacesTheCacheAndASecondOfTheSameStateChangesNothing) {
    EXPECT_EQ(kFirstHeartbeat, heartbeat());
    auto first = cache();
    ASSERT_TRUE(first->lights() && first->groups() && first->luminaires() && first->scenes() &&
                first->schedules() && first->sensors() && first->rules());
    // All counts come from the fixture state; light 4 is expected to be absent after parsing.
    EXPECT_EQ(60u, first->lights()->size());
    EXPECT_EQ(0u, first->lights()->count("4"));
    EXPECT_EQ(61u, first->groups()->size());
    EXPECT_EQ(1u, first->luminaires()->size());
    EXPECT_EQ(200u, first->scenes()->size());
    EXPECT_EQ(100u, first->schedules()->size());
    EXPECT_EQ(60u, first->sensors()->size());
    EXPECT_EQ(50u, first->rules()->size());
    ASSERT_TRUE(first->bridgeConfiguration());
    EXPECT_EQ(std::optional<std::string>(kUser), first->bridgeConfiguration()->username());
    EXPECT_EQ(std::optional<std::string>(kBridgeId), first->bridgeConfiguration()->bridgeId());

    // The same state again writes no cache.
    EXPECT_EQ(kUnchanged, heartbeat());
    auto requests = portal_->requests();
    // Two requests span both heartbeats; the second carries the stored access token as a bearer
    // token.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("GET", requests[1].method);
    EXPECT_EQ(bridgePath(kBridgeId), requests[1].path);
    EXPECT_EQ("Bearer " + tokens.accessToken, requests[1].header("Authorization"));
    ASSERT_TRUE(processing->activeHttpRequester());
    // Neither token nor the user name may appear in any log line.
    expectNoSecretLogged({tokens.accessToken, tokens.refreshToken, kUser});
}

TEST_F(HeartbeatPortalTest, FailureTable) {
    // This builds two bad full states: one without the schedules member, and one whose light 7 is
    // a string instead of an object.
    pf::Dictionary withoutSchedules = state.all();
    withoutSchedules.erase("schedules");
    pf::Dictionary oneBadLight = state.all();
    pf::Dictionary lights = state.lights;
    lights["7"] = "not a light";
    oneBadLight["lights"] = lights;
    auto text = [](const pf::Dictionary& d) { return pf::json::write(pf::Value(d)).value(); };
    struct Case {
        const char* name;
        FakeReply reply;
        Names expected;
        bool cacheTouched;
    };
    // Each case lists the exact notification order and whether the cache object was replaced. Only
    // the partial-parse case writes. Text that is not JSON posts no parse error, and the table
    // expects a 405 reply to end as NO_PORTAL_CONNECTION.
    const std::vector<Case> cases = {
        {"without schedules",
         FakeReply::json(text(withoutSchedules)),
         {"NO_PORTAL_CONNECTION", "HEARTBEAT_PARSE_ERROR"},
         false},
        {"an array",
         FakeReply::json("[1]"),
         {"NO_PORTAL_CONNECTION", "HEARTBEAT_PARSE_ERROR"},
         false},
        {"not JSON", FakeReply::json("<html>"), {"NO_PORTAL_CONNECTION"}, false},
        {"token of another bridge (120)",
         FakeReply::json(R"({"code":102})", 401),
         {"PORTAL_TOKEN_BRIDGE_MISMATCH"},
         false},
        {"method not allowed (116)", FakeReply::json("", 405), {"NO_PORTAL_CONNECTION"}, false},
        {"one light does not parse",
         FakeReply::json(text(oneBadLight)),
         {"PORTAL_CONNECTION", "HEARTBEAT_PARSE_ERROR", "LIGHTS_CACHE_UPDATED",
          "SENSOR_CACHE_UPDATED", "RULES_CACHE_UPDATED", "GROUPS_CACHE_UPDATED",
          "SCHEDULES_CACHE_UPDATED", "SCENES_CACHE_UPDATED", "BRIDGE_CONFIGURATION_CACHE_UPDATED",
          "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL"},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bridge of its own per case, so each case has its own script.
        const std::string bridgeId = "0A11224FFFE1000" + std::to_string(++n);
        useBridge(bridgeId);
        portal_->on("GET", bridgePath(bridgeId), c.reply);
        auto before = cache();
        EXPECT_EQ(c.expected, heartbeat());
        // This is a pointer comparison: the cache counts as touched only when the reader returns a
        // different object.
        EXPECT_EQ(c.cacheTouched, cache() != before);
        for (const auto& notification : recorder->all) {
            if (notification.userInfo) {
                // The parse value leaves out the whitelist.
                EXPECT_EQ(std::string::npos,
                          pf::Value(*notification.userInfo).description().find("whitelist"));
            }
        }
    }
    // What parsed is cached; the light that did not is absent.
    EXPECT_EQ(0u, cache()->lights()->count("7"));
    // After the last case the cache holds the partial parse: the fixture's 60 lights minus light 7
    // leaves 59.
    EXPECT_EQ(59u, cache()->lights()->size());
}

TEST_F(HeartbeatPortalTest, NoTokenOrNoBridgeStopsBeforeAnyRequest) {
    portal_->clearLog();
    // First no tokens at all, then an empty stored token; both must be treated as no token.
    KXPortalAuthenticationStorage::clearPortalTokens();
    EXPECT_EQ(Names{"NO_PORTAL_TOKEN_KNOWN"}, heartbeat());
    ASSERT_TRUE(KXPortalAuthenticationStorage::encryptAndWriteAccessToken(std::string()));
    EXPECT_EQ(Names{"NO_PORTAL_TOKEN_KNOWN"}, heartbeat());
    // With tokens back, the empty cache has no bridge configuration and so no bridge id.
    storeNewTokens();
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(
        std::make_shared<KXBridgeResourcesCache>(), nullptr));
    EXPECT_EQ(Names{"NO_PORTAL_BRIDGE_KNOWN"}, heartbeat());
    // clearLog at the start limits the count to these three runs, and none of them reached the
    // portal.
    EXPECT_EQ(0u, portal_->requestCount());
}

TEST_F(HeartbeatPortalTest, RequestErrorsMapToTheirNotification) {
    const std::vector<std::pair<std::vector<std::int64_t>, Names>> table = {
        {{113, 114, 115, 117, 118, 119, 124, 125, 126}, {"PORTAL_AUTHENTICATION_FAILED"}},
        {{120}, {"PORTAL_TOKEN_BRIDGE_MISMATCH"}},
        {{127, 21, 116, 121, 122, 129, 130, 110, 111, 112, 123, 128, 0}, {"NO_PORTAL_CONNECTION"}},
        {{26}, {}},
    };
    for (const auto& [codes, expected] : table) {
        for (std::int64_t code : codes) {
            SCOPED_TRACE(code);
            recorder->clear();
            // The mapper is called directly with each code, so no request is involved; 0 and other
            // unlisted codes take the default branch.
            processing->checkErrorAndSendNotificationOnError(pf::Error("KXErrorDomain", code));
            EXPECT_EQ(expected, recorder->names);
        }
    }
}

TEST_F(HeartbeatPortalTest, CancelledHeartbeatPostsNothing) {
    const std::string silentBridge = "0A11224FFFE19999";
    useBridge(silentBridge);
    // silence keeps the request pending, so the cancel arrives while it is in flight.
    portal_->on("GET", bridgePath(silentBridge), FakeReply::silence());
    portal_->clearLog();
    recorder->clear();
    processing->doHeartbeatProcessingForAllResources();
    // The test waits until the request reaches the portal, so the cancel acts on a started
    // heartbeat.
    ASSERT_TRUE(pump([&] { return portal_->requestCount() >= 1; }));
    processing->cancelHeartbeatProcessing();

    // The next heartbeat's notifications are all that is posted.
    tokens = useBridge(kBridgeId);
    // heartbeat() clears the recorder first. A late post from the cancelled run during this pump
    // would therefore break the exact match.
    EXPECT_EQ(kFirstHeartbeat, heartbeat());
}

TEST_F(HeartbeatPortalTest, DisabledCacheUpdateLeavesTheCacheAlone) {
    auto before = cache();
    // The seeded cache holds none of the fixture's resources. Only the framing notifications
    // appear because the write step is skipped, and the reader returns the same object.
    processing->setDisableCacheUpdate(true);
    EXPECT_EQ(kUnchanged, heartbeat());
    EXPECT_EQ(before, cache());
}

TEST_F(HeartbeatPortalTest, AVersionChangeInConfigParsesWithTheNewVersion) {
    // The cache names a version without multi-light luminaires; the reply's own has them.
    auto seeded = std::make_shared<KXBridgeResourcesCache>();
    // The seeded configuration is copied and given older versions.
    auto configuration = cache()->bridgeConfiguration()->copy();
    configuration->setSwversion(std::string("01020844"));
    configuration->setApiversion(std::string("1.6.0"));
    seeded->setBridgeConfiguration(configuration);
    ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(seeded, nullptr));
    // The full notification set and one luminaire show that parsing used the reply's version,
    // which also becomes the current API version.
    EXPECT_EQ(kFirstHeartbeat, heartbeat());
    EXPECT_EQ(60u, cache()->lights()->size());
    EXPECT_EQ(1u, cache()->luminaires()->size());
    EXPECT_EQ("1.10.0", KXBridgeVersionManager::sharedInstance()->currentAPIVersion());
}

}  // namespace
