/*
 * Tests the SDK entry object against a fake bridge that answers every request with a 404, under a
 * virtual clock installed for the life of each test. The fixture writes a resource cache holding
 * one light and no bridge configuration before each test. TearDown stops the SDK and resets the
 * process-wide state the tests change: the log level, the bridge version, the rule serializers'
 * cache provider and any pending cache write. Polling tests run the virtual clock forward with
 * advance() and wait on the main run loop until the fake bridge has seen enough requests or has
 * gone quiet.
 */
#include "sdk/KXQoraSDK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "logging/LGTTYLogger.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/Heartbeat/KXHeartbeat.h"
#include "sdk/LocalAuthentication/KXLocalAuthentication.h"
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"
#include "sdk/ResourceSerializers/KXRuleSerializer1.h"
#include "sdk/model/KXError.h"
#include "testing/FakeBridge.h"
#include "testing/Quiet.h"
#include "testing/sdk/LocalAuthentication/PortalTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Text = std::optional<std::string>;

// Bridge id and user name that useFakeBridge and several cases write, and that the assertions
// compare the stored configuration against.
constexpr const char* kBridgeId = "0A1122FFFE1A2B3C";
constexpr const char* kUser = "user-key-1";

// Members are built in declaration order, so the virtual clock is already installed when the SDK
// object is created, and it stays installed until the fixture is destroyed.
class KXQoraSDKTest : public kxtest::PortalStorageTest {
protected:
    void SetUp() override {
        PortalStorageTest::SetUp();
        pf::RunLoop::main();
        // Every poll fails at once: each ends with NO_LOCAL_CONNECTION_NOTIFICATION.
        bridge.setFallback(kxtest::FakeReply::json("", 404));
        // A cache with one light named "Lamp" and no bridge configuration, so every test starts
        // with resources but no known bridge; TheSameFiveValuesWriteTheCacheOnce checks that the
        // light survives a configuration write.
        auto cache = std::make_shared<KXBridgeResourcesCache>();
        auto light = std::make_shared<KXLight>();
        light->setIdentifier(std::string("1"));
        light->setName(std::string("Lamp"));
        cache->setLights(std::make_shared<KXLightDictionary>(
            KXLightDictionary{{"1", std::shared_ptr<const KXLight>(light)}}));
        ASSERT_TRUE(KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr));
    }
    // Stops the SDK before dropping it, then waits for pending cache writes before the base class
    // tears the portal storage down, so no write is still in progress at that point.
    void TearDown() override {
        sdk->stopSDK();
        sdk.reset();
        KXLogging::setLogLevel(0);
        KXBridgeVersionManager::sharedInstance()->setDefaultBridgeVersion();
        KXRuleSerializer1::setBridgeResourcesCacheProvider(nullptr);
        KXBridgeResourcesWriter::waitUntilStored();
        PortalStorageTest::TearDown();
    }
    // Tests compare the returned pointers: the same pointer means the cache was not rewritten, and
    // a different one means a new cache was written.
    static std::shared_ptr<const KXBridgeResourcesCache> cache() {
        return KXBridgeResourcesReader::readBridgeResourcesCache();
    }
    void useFakeBridge() {
        sdk->setBridgeToUseWithId(std::string(kBridgeId), bridge.address(), std::string(kUser),
                                  std::string("01031131"), std::string("1.10.0"));
    }
    // Lets the virtual clock run on by whole timeslots, serving the main run loop meanwhile.
    void advance(std::chrono::milliseconds time) {
        // Steps in 250 ms slots and rounds up to whole slots, so advance(5s) takes 20 steps and
        // advance(600ms) takes 3 steps, which is 750 ms. The loop is run before and after each
        // step so that work queued by a timer firing is served in the same slot.
        for (auto spent = 0ms; spent < time; spent += 250ms) {
            pf::RunLoop::main().runPending();
            clock->advance(250ms);
            pf::RunLoop::main().runPending();
        }
    }
    // False when the fake bridge has not reached count requests before the 10 s limit, so callers
    // wrap it in ASSERT_TRUE.
    bool waitForRequests(std::size_t count) {
        return pf::RunLoop::main().runUntil([&] { return bridge.requestCount() >= count; }, 10s);
    }

    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    kxtest::FakeBridge bridge;
    std::shared_ptr<KXQoraSDK> sdk = KXQoraSDK::create();
};

// Before start-up there is no heartbeat, every interval reads as zero and enabling does nothing.
// Start-up creates the parts, registers the TTY logger and hands the live cache to the rule
// serializers; stopping removes the heartbeat and the logger but keeps both authentication
// objects.
TEST_F(KXQoraSDKTest, StartUpCreatesWhatItOwnsAndStartsNoHeartbeat) {
    EXPECT_FALSE(sdk->kxHeartbeat());
    EXPECT_FALSE(sdk->connectsLocal());
    EXPECT_EQ(0.0F, sdk->getLocalHeartbeatIntervalForResourceType(0));
    EXPECT_EQ(0, sdk->getPortalHeartbeatInterval());
    sdk->enableLocalConnectionUsingInterval(5);  // nothing to enable yet
    EXPECT_FALSE(KXRuleSerializer1().getBridgeResourcesCache());

    sdk->startUpSDK();
    ASSERT_TRUE(sdk->kxHeartbeat() && sdk->kxLocalAuthentication() && sdk->portalAuthentication() &&
                sdk->notificationManager());
    EXPECT_FALSE(sdk->connectsLocal());
    EXPECT_FALSE(sdk->connectsPortal());
    EXPECT_FALSE(sdk->kxHeartbeat()->localScheduler()->scheduleIsRunning());
    auto loggers = LGLog::allLoggers();
    EXPECT_NE(loggers.end(), std::find(loggers.begin(), loggers.end(),
                                       std::shared_ptr<LGLogger>(LGTTYLogger::sharedInstance())));
    // The rule serializers read the live cache.
    EXPECT_EQ(cache(), KXRuleSerializer1().getBridgeResourcesCache());

    sdk->stopSDK();
    loggers = LGLog::allLoggers();
    EXPECT_EQ(loggers.end(), std::find(loggers.begin(), loggers.end(),
                                       std::shared_ptr<LGLogger>(LGTTYLogger::sharedInstance())));
    EXPECT_FALSE(sdk->kxHeartbeat());
    EXPECT_TRUE(sdk->kxLocalAuthentication() && sdk->portalAuthentication());
}

// Repeating the same five values must leave both the cache pointer and the version manager's
// serializer selection untouched.
TEST_F(KXQoraSDKTest, TheSameFiveValuesWriteTheCacheOnce) {
    auto versions = KXBridgeVersionManager::sharedInstance();
    sdk->setBridgeToUseWithId(std::string(kBridgeId), std::string("10.0.0.2"), std::string(kUser),
                              std::string("01031131"), std::string("1.10.0"));
    auto first = cache();
    ASSERT_TRUE(first->bridgeConfiguration());
    EXPECT_EQ("10.0.0.2", first->bridgeConfiguration()->ipaddress());
    EXPECT_EQ(kBridgeId, first->bridgeConfiguration()->bridgeId());
    EXPECT_EQ(kUser, first->bridgeConfiguration()->username());
    EXPECT_EQ("01031131", first->bridgeConfiguration()->swversion());
    EXPECT_EQ("1.10.0", first->bridgeConfiguration()->apiversion());
    EXPECT_EQ("1.10.0", versions->currentAPIVersion());
    EXPECT_EQ(kUser, KXLocalAuthenticationStorage::readUsernameForBridgeId(std::string(kBridgeId)));
    ASSERT_TRUE(first->lights());  // the resources stay
    EXPECT_EQ(1u, first->lights()->size());

    auto selection = versions->currentSelection();
    sdk->setBridgeToUseWithId(std::string(kBridgeId), std::string("10.0.0.2"), std::string(kUser),
                              std::string("01031131"), std::string("1.10.0"));
    EXPECT_EQ(first, cache());
    EXPECT_EQ(selection, versions->currentSelection());

    // Any value that differs makes a new configuration.
    struct Case {
        const char* name;
        Text bridgeId, ip, user, sw, api;
    };
    // Each case is checked against the cache the previous case left behind. The software version
    // is the one value that no case changes, so every rewrite comes from the changed fields.
    const Case cases[] = {
        {"bridge", std::string("0A1122FFFE000000"), std::string("10.0.0.2"), std::string(kUser),
         std::string("01031131"), std::string("1.10.0")},
        {"address", std::string(kBridgeId), std::string("10.0.0.3"), std::string(kUser),
         std::string("01031131"), std::string("1.10.0")},
        {"user", std::string(kBridgeId), std::string("10.0.0.3"), std::string("other"),
         std::string("01031131"), std::string("1.10.0")},
        {"api", std::string(kBridgeId), std::string("10.0.0.3"), std::string("other"),
         std::string("01031131"), std::string("1.2.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = cache();
        sdk->setBridgeToUseWithId(c.bridgeId, c.ip, c.user, c.sw, c.api);
        EXPECT_NE(before, cache());
        EXPECT_EQ(c.ip, cache()->bridgeConfiguration()->ipaddress());
    }
}

// Without a software version the repeated call is not recognised as a repeat: each of the three
// calls writes a new cache, and the selection made by setBridgeVersion beforehand is kept.
TEST_F(KXQoraSDKTest, WithoutSoftwareVersionEveryCallRewritesAndTheVersionsStay) {
    auto versions = KXBridgeVersionManager::sharedInstance();
    versions->setBridgeVersion(std::string("01031131"), std::string("1.10.0"));
    auto selection = versions->currentSelection();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto before = cache();
        sdk->setBridgeToUseWithId(std::string(kBridgeId), std::string("10.0.0.2"),
                                  std::string(kUser), std::nullopt, std::nullopt);
        EXPECT_NE(before, cache());
        EXPECT_EQ(selection, versions->currentSelection());
        EXPECT_FALSE(cache()->bridgeConfiguration()->swversion());
        EXPECT_FALSE(cache()->bridgeConfiguration()->apiversion());
    }

    // An API version alone is set, and selects serializers, with the software version unset.
    sdk->setBridgeToUseWithId(std::string(kBridgeId), std::string("10.0.0.2"), std::string(kUser),
                              std::nullopt, std::string("1.2.1"));
    // An API version given alone changes the selection even though the software version stays
    // unset.
    EXPECT_NE(selection, versions->currentSelection());
    EXPECT_EQ("1.2.1", cache()->bridgeConfiguration()->apiversion());
    EXPECT_FALSE(cache()->bridgeConfiguration()->swversion());

    // The two-value form takes the stored user name.
    KXLocalAuthenticationStorage::writeUsername(std::string("stored-user"), std::string(kBridgeId));
    // The two-argument form has no user name of its own, so the stored one for this bridge id must
    // appear in the configuration.
    sdk->setBridgeToUseWithId(std::string(kBridgeId), std::string("10.0.0.9"));
    EXPECT_EQ("stored-user", cache()->bridgeConfiguration()->username());
    EXPECT_EQ("10.0.0.9", cache()->bridgeConfiguration()->ipaddress());
}

// Each row gives, after its notification, the expected first-local, local-connected, first-portal
// and portal-connected flags. The first flags stay set once a heartbeat has completed, each
// failure notification clears only its own side's connected flag, and the local and portal flags
// never affect each other.
TEST_F(KXQoraSDKTest, FlagsFollowTheNotifications) {
    sdk->startUpSDK();
    auto manager = KXNotificationManager::defaultManager();
    struct Case {
        std::string_view notification;
        bool firstLocal, local, firstPortal, portal;
    };
    const Case cases[] = {
        {LOCAL_CONNECTION_NOTIFICATION, true, true, false, false},
        {NO_LOCAL_CONNECTION_NOTIFICATION, true, false, false, false},
        {LOCAL_CONNECTION_NOTIFICATION, true, true, false, false},
        {NO_LOCAL_AUTHENTICATION_NOTIFICATION, true, false, false, false},
        {LOCAL_CONNECTION_NOTIFICATION, true, true, false, false},
        {NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION, true, false, false, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {NO_PORTAL_CONNECTION_NOTIFICATION, true, false, true, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {NO_PORTAL_TOKEN_KNOWN_NOTIFICATION, true, false, true, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION, true, false, true, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION, true, false, true, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {PORTAL_AUTHENTICATION_FAILED_NOTIFICATION, true, false, true, false},
        {PORTAL_CONNECTION_NOTIFICATION, true, false, true, true},
        {LOCAL_CONNECTION_NOTIFICATION, true, true, true, true},
        // Other notifications change nothing.
        {LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, true, true, true, true},
        {PORTAL_TOKEN_ACQUIRED_NOTIFICATION, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification);
        manager->sendNotification(c.notification);
        EXPECT_EQ(c.firstLocal, sdk->firstLocalHeartbeatCompletedAfterStart());
        EXPECT_EQ(c.local, sdk->connectedLocal());
        // Both spellings of each connected flag must agree after every notification.
        EXPECT_EQ(c.local, sdk->localConnected());
        EXPECT_EQ(c.firstPortal, sdk->firstPortalHeartbeatCompletedAfterStart());
        EXPECT_EQ(c.portal, sdk->connectedPortal());
        EXPECT_EQ(c.portal, sdk->portalConnected());
    }

    // Logging out clears only the portal connection; disabling a connection also clears that
    // side's first-heartbeat flag.
    sdk->logoutPortal();
    EXPECT_FALSE(sdk->portalConnected());
    EXPECT_TRUE(sdk->firstPortalHeartbeatCompletedAfterStart());
    sdk->disablePortalConnection();
    EXPECT_FALSE(sdk->firstPortalHeartbeatCompletedAfterStart());
    sdk->disableLocalConnection();
    EXPECT_FALSE(sdk->firstLocalHeartbeatCompletedAfterStart());
    EXPECT_FALSE(sdk->localConnected());

    // A second start observes once, not twice; after a stop nothing is observed.
    sdk->startUpSDK();
    manager->sendNotification(LOCAL_CONNECTION_NOTIFICATION);
    EXPECT_TRUE(sdk->localConnected());
    // After the stop a portal notification must not set the flag, which shows the observers were
    // removed.
    sdk->stopSDK();
    manager->sendNotification(PORTAL_CONNECTION_NOTIFICATION);
    EXPECT_FALSE(sdk->portalConnected());
}

// Every poll fails with the 404 fallback, so the flag that ends the wait is the first heartbeat
// having completed, not a connection.
TEST_F(KXQoraSDKTest, LocalConnectionPollsUntilStopAndNoSchedulerFiresAfterwards) {
    sdk->startUpSDK();
    useFakeBridge();
    sdk->enableLocalConnectionUsingInterval(5);
    EXPECT_EQ(5.0F, sdk->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeAll));
    EXPECT_TRUE(sdk->connectsLocal());

    // The first poll runs at once; its failure starts the scheduler.
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return sdk->firstLocalHeartbeatCompletedAfterStart(); }, 10s));
    EXPECT_FALSE(sdk->localConnected());
    EXPECT_TRUE(sdk->kxHeartbeat()->localScheduler()->scheduleIsRunning());
    std::size_t polls = bridge.requestCount();
    ASSERT_GE(polls, 1u);
    advance(5s);
    // Five seconds of virtual time at a 5 s interval must produce at least one more poll than
    // before.
    ASSERT_TRUE(waitForRequests(polls + 1));
    // Waits until no request is in flight, so requests still in flight are counted before the
    // stop.
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));

    std::weak_ptr<KXHeartbeat> heartbeat = sdk->kxHeartbeat();
    sdk->stopSDK();
    // The expired weak pointer shows the heartbeat is destroyed on stop rather than kept alive by
    // a pending callback.
    EXPECT_FALSE(heartbeat.lock());
    EXPECT_FALSE(sdk->connectsLocal());
    EXPECT_FALSE(sdk->firstLocalHeartbeatCompletedAfterStart());
    polls = bridge.requestCount();
    // Twenty seconds of virtual time with no new requests and no timers left on the clock proves
    // that every scheduler was withdrawn.
    advance(20s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(polls, bridge.requestCount());
    EXPECT_EQ(0u, clock->pendingCount());
}

// A second start-up must replace the heartbeat and stop both schedulers of the old one, even while
// the old local schedule is running.
TEST_F(KXQoraSDKTest, ASecondStartStopsTheOldHeartbeat) {
    sdk->startUpSDK();
    useFakeBridge();
    sdk->enableLocalConnectionUsingInterval(1);
    sdk->enablePortalConnectionUsingInterval(45);
    EXPECT_EQ(45, sdk->getPortalHeartbeatInterval());
    EXPECT_TRUE(sdk->connectsPortal());
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return sdk->kxHeartbeat()->localScheduler()->scheduleIsRunning(); }, 10s));
    auto old = sdk->kxHeartbeat();

    sdk->startUpSDK();
    EXPECT_NE(old, sdk->kxHeartbeat());
    EXPECT_FALSE(old->localHeartbeatRunning());
    EXPECT_FALSE(old->portalHeartbeatRunning());
    EXPECT_FALSE(old->localScheduler()->scheduleIsRunning());
    EXPECT_FALSE(old->portalScheduler()->scheduleIsRunning());
    EXPECT_FALSE(sdk->connectsLocal());
    // Dropping the last outside reference lets the old heartbeat be destroyed before polls are
    // counted.
    old.reset();
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    const std::size_t polls = bridge.requestCount();
    // At a 1 s interval, 3 s covers three slots in which a surviving scheduler could poll.
    advance(3s);
    ASSERT_TRUE(kxtest::waitForQuiet({&bridge}));
    EXPECT_EQ(polls, bridge.requestCount());
}

TEST_F(KXQoraSDKTest, HeartbeatPassThroughs) {
    sdk->startUpSDK();
    // 2.6 s reads back as 2.5 s, and later a portal interval of 5 reads back as 30, so the
    // heartbeat adjusts the values it is given instead of storing them as passed.
    sdk->setLocalHeartbeatInterval(2.6F, KXHeartbeatResourceTypeLights);
    EXPECT_EQ(2.5F, sdk->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeLights));
    sdk->removeLocalHeartbeatForResourceType(KXHeartbeatResourceTypeLights);
    EXPECT_EQ(0.0F, sdk->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeLights));
    sdk->enablePortalConnectionUsingInterval(5);
    EXPECT_EQ(30, sdk->getPortalHeartbeatInterval());
    sdk->disablePortalConnection();
    EXPECT_FALSE(sdk->connectsPortal());
}

// The level is global; TearDown sets it back to 0 whatever the outcome.
TEST_F(KXQoraSDKTest, LoggingOnThenOffLeavesZero) {
    sdk->enableLogging(true);
    EXPECT_EQ(7, sdkLogLevel.load());
    sdk->enableLogging(false);
    EXPECT_EQ(0, sdkLogLevel.load());
}

// Before start-up the callback runs at once, before the call returns, with KXErrorDomain code 2.
// Checking calls right after the call proves it ran synchronously and only once.
TEST_F(KXQoraSDKTest, PortalOperationsBeforeStartUp) {
    int calls = 0;
    sdk->authenticateToPortalWithCallbackUrl(
        std::string("kxiosappl://?code=1&state=abcd"), [&](bool success, pf::ErrorPtr error) {
            ++calls;
            EXPECT_FALSE(success);
            ASSERT_TRUE(error);
            EXPECT_EQ(KXErrorDomain, error->domain());
            EXPECT_EQ(2, error->code());
            EXPECT_NE(std::string::npos, error->description().find("The SDK is not started"));
        });
    EXPECT_EQ(1, calls);
    sdk->loginToPortal();  // nothing to log in with
    sdk->logoutPortal();
    EXPECT_FALSE(sdk->portalConnected());
}

TEST_F(KXQoraSDKTest, PortalSettingsAndTokens) {
    sdk->setPortalUrl(std::string("https://api.example.test"));
    sdk->setPortalClientId(std::string("client"));
    sdk->setPortalAppId(std::string("qora_gen_1_ios_app"));
    sdk->setPortalRedirectUrl(std::string("kxiosappl://"));
    auto config = KXPortalConfig::sharedInstance();
    EXPECT_EQ("https://api.example.test", config->portalUrl());
    EXPECT_EQ("client", config->portalClientId());
    EXPECT_EQ("qora_gen_1_ios_app", config->portalAppId());
    EXPECT_EQ("kxiosappl://", config->portalRedirectUrl());

    // Without a portal key no token can be set.
    sdk->setPortalKey(std::nullopt);
    EXPECT_FALSE(sdk->setUnencryptedPortalAccessToken(std::string("access")));
    sdk->setPortalKey(std::string(kTokenKey));
    EXPECT_TRUE(sdk->setUnencryptedPortalAccessToken(std::string("access")));
    EXPECT_TRUE(sdk->setUnencryptedPortalRefreshToken(std::string("refresh")));
    EXPECT_EQ("access", sdk->decryptedPortalAccessToken());
    EXPECT_EQ("refresh", sdk->decryptedPortalRefreshToken());
    ASSERT_TRUE(sdk->portalAccessToken());
    // Once a key is set, the stored token differs from the plain text while the decrypting getters
    // return the original.
    EXPECT_NE("access", sdk->portalAccessToken());  // stored as the cipher's hex text

    sdk->startUpSDK();
    sdk->logoutPortal();
    // Logging out after start-up clears both tokens.
    EXPECT_FALSE(sdk->decryptedPortalAccessToken());
    EXPECT_FALSE(sdk->portalRefreshToken());
}

TEST_F(KXQoraSDKTest, PairingPassThroughs) {
    sdk->startPushlinkAuthentication();  // nothing to start before start-up
    sdk->startUpSDK();
    // The bridge never answers the whitelist POST, so the pairing stays running until it is
    // cancelled.
    bridge.on("POST", "/api", kxtest::FakeReply::silence());
    useFakeBridge();
    sdk->startPushlinkAuthentication();
    EXPECT_TRUE(sdk->kxLocalAuthentication()->isRunning());
    sdk->cancelPushLinkAuthentication();
    EXPECT_FALSE(sdk->kxLocalAuthentication()->isRunning());
}

}  // namespace
