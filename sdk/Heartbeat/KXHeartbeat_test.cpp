/*
 * Exercises KXHeartbeat's local and portal sides against recording fakes. Each time a side starts,
 * the heartbeat builds a new processing object through the fixture's factories, and the tests
 * answer each poll by posting a result notification from that object. A virtual clock, moved in
 * 250 ms steps with the run loop drained around each step, drives the schedulers' timeslot timers,
 * so every expectation about when a poll happens is exact. The factories keep every object they
 * create, so a test can still post late results from an object the heartbeat has already replaced.
 */
#include "sdk/Heartbeat/KXHeartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"

namespace {

using namespace std::chrono_literals;
using Polls = std::vector<std::string>;

// Records the polls the controller starts; results are posted by the test.
class RecordingLocal : public KXHeartbeatProcessingLocal {
public:
    RecordingLocal() : KXHeartbeatProcessingLocal(Passkey{}) {}
    // Each poll kind appends its own name, so a test compares the full order of polls, e.g.
    // {"ALL", "LIGHTS"} for the start's poll followed by one scheduled lights poll.
    void doHeartbeatProcessingForAllResources() override { polls.push_back("ALL"); }
    void doHeartbeatProcessingForLightResources() override { polls.push_back("LIGHTS"); }
    void doHeartbeatProcessingForGroupResources() override { polls.push_back("GROUPS"); }
    void doHeartbeatProcessingForSceneResources() override { polls.push_back("SCENES"); }
    void doHeartbeatProcessingForSensorResources() override { polls.push_back("SENSORS"); }
    void doHeartbeatProcessingForRuleResources() override { polls.push_back("RULES"); }
    void doHeartbeatProcessingForScheduleResources() override { polls.push_back("SCHEDULES"); }
    void doHeartbeatProcessingForConfigResources() override { polls.push_back("CONFIG"); }
    // Counts cancellations, which the heartbeat issues when a side stops or drops its last task.
    void cancelHeartbeatProcessing() override { ++cancels; }
    Polls polls;
    int cancels = 0;
};

// Portal fake: only the all-resources poll is recorded, as a count, and the cache-update flag is
// stored so a test can read back what the heartbeat pushed into this object.
class RecordingPortal : public KXHeartbeatProcessing {
public:
    void doHeartbeatProcessingForAllResources() override { ++polls; }
    void cancelHeartbeatProcessing() override { ++cancels; }
    bool disableCacheUpdate() const override { return disable; }
    void setDisableCacheUpdate(bool value) override { disable = value; }
    int polls = 0;
    int cancels = 0;
    bool disable = false;
};

class HeartbeatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Touches this thread's run loop first; scheduler timers go to the run loop of the thread
        // that starts them, which is the loop advance drains.
        pf::RunLoop::current();
        // Each factory call builds a fresh fake and keeps it in locals or portals; local() and
        // portal() return the newest one, and older ones stay reachable for late results.
        heartbeat =
            KXHeartbeat::create({.local =
                                     [this] {
                                         locals.push_back(std::make_shared<RecordingLocal>());
                                         return locals.back();
                                     },
                                 .portal =
                                     [this] {
                                         portals.push_back(std::make_shared<RecordingPortal>());
                                         return portals.back();
                                     }});
    }
    // Stops both sides so no poll or timer outlives the fixture; a test that resets heartbeat must
    // create a new one before it returns.
    void TearDown() override {
        heartbeat->stopLocalHeartbeat();
        heartbeat->stopPortalHeartbeat();
    }
    // Lets the virtual clock run on by whole timeslots.
    void advance(std::chrono::milliseconds time) {
        // Each step drains the run loop, moves the clock one timeslot and drains again, so a timer
        // re-armed by a callback in the first drain fires in the second. advance(10s) is 40 steps,
        // and a span that is not a multiple of 250 ms rounds up to whole steps.
        for (auto spent = 0ms; spent < time; spent += 250ms) {
            pf::RunLoop::current().runPending();
            clock->advance(250ms);
            pf::RunLoop::current().runPending();
        }
    }
    // Posts a heartbeat result the way a processing object would; because the sender is derived
    // from the object, a null or foreign sender lets tests check that the heartbeat reacts only to
    // its own current object.
    static void result(std::string_view name, const KXHeartbeatProcessing* sender,
                       std::optional<pf::Dictionary> userInfo = std::nullopt) {
        KXNotificationManager::defaultManager()->sendNotification(
            name, KXHeartbeatProcessing::senderOf(sender), std::move(userInfo));
    }
    // Newest fake; valid only after that side has been started at least once.
    RecordingLocal& local() { return *locals.back(); }
    RecordingPortal& portal() { return *portals.back(); }

    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    // Declared after clock, so it is built from the already initialized virtual clock, since
    // members are initialized in declaration order.
    pf::ScopedClock useClock{clock};
    std::vector<std::shared_ptr<RecordingLocal>> locals;
    std::vector<std::shared_ptr<RecordingPortal>> portals;
    std::shared_ptr<KXHeartbeat> heartbeat;
};

TEST_F(HeartbeatTest, IntervalsAreClampedAndReadBackInWholeTimeslots) {
    struct LocalCase {
        float seconds;
        KXHeartbeatResourceType type;
        float readBack;
    };
    // Expected reads are whole quarter-second slots: 0.3 s is 1.2 slots truncated to 1 (0.25 s),
    // and 2.6 s is 10.4 slots truncated to 10 (2.5 s). Anything below one slot, negatives
    // included, becomes one slot, and 1000 s is clamped to 300 s.
    const LocalCase local[] = {
        {0.1F, KXHeartbeatResourceTypeLights, 0.25F},
        {0.3F, KXHeartbeatResourceTypeGroups, 0.25F},
        {-4.0F, KXHeartbeatResourceTypeScenes, 0.25F},
        {10.0F, KXHeartbeatResourceTypeAll, 10.0F},
        {1000.0F, KXHeartbeatResourceTypeRules, 300.0F},
        {2.6F, KXHeartbeatResourceTypeConfig, 2.5F},
    };
    for (const LocalCase& c : local) {
        SCOPED_TRACE(c.seconds);
        heartbeat->setLocalHeartbeatInterval(c.seconds, c.type);
        EXPECT_FLOAT_EQ(c.readBack, heartbeat->getLocalHeartbeatIntervalForResourceType(c.type));
    }
    // Index 4 is the Rules task, the fifth one added above; its clamped 300 s is stored as 1200
    // slots.
    EXPECT_FLOAT_EQ(1200.0F, heartbeat->localScheduler()->scheduleTasks()[4]->interval());

    // Types outside 0 ... 7 are ignored and read back 0.
    const std::size_t tasks = heartbeat->localScheduler()->numberOfTasksScheduled();
    // Invalid types on set and on remove leave the task count unchanged.
    heartbeat->setLocalHeartbeatInterval(5.0F, 8);
    heartbeat->removeLocalHeartbeatForResourceType(-1);
    EXPECT_EQ(tasks, heartbeat->localScheduler()->numberOfTasksScheduled());
    EXPECT_EQ(0.0F, heartbeat->getLocalHeartbeatIntervalForResourceType(8));
    // Sensors was never set, so its interval reads 0 like an unknown type.
    EXPECT_EQ(0.0F,
              heartbeat->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeSensors));
    heartbeat->removeLocalHeartbeatForResourceType(KXHeartbeatResourceTypeLights);
    EXPECT_EQ(0.0F,
              heartbeat->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeLights));

    // Pairs of requested and stored portal seconds: values below 30 become 30, values above 300
    // become 300, and the limits themselves are kept.
    const std::pair<std::int64_t, std::int64_t> portalCases[] = {{5, 30},  {-7, 30}, {301, 300},
                                                                 {45, 45}, {30, 30}, {300, 300}};
    // No portal interval is stored before the first set or start.
    EXPECT_EQ(0, heartbeat->portalHeartbeatInterval());
    for (auto [seconds, stored] : portalCases) {
        SCOPED_TRACE(seconds);
        heartbeat->setPortalHeartbeatInterval(seconds);
        EXPECT_EQ(stored, heartbeat->portalHeartbeatInterval());
    }
    // Every set replaced the single portal task instead of adding one.
    EXPECT_EQ(1u, heartbeat->portalScheduler()->numberOfTasksScheduled());
}

TEST_F(HeartbeatTest, StartsWithDefaultIntervalsOnlyWhenNoTaskIsSet) {
    // Each scheduler carries the name of its side, which also appears in its start and stop log
    // lines.
    EXPECT_EQ("local", heartbeat->localScheduler()->type());
    EXPECT_EQ("portal", heartbeat->portalScheduler()->type());
    heartbeat->startLocalHeartbeat();
    heartbeat->startPortalHeartbeat();
    // With no task set, starting adds the default tasks: all resources every 10 s locally and
    // every 30 s on the portal.
    EXPECT_FLOAT_EQ(
        10.0F, heartbeat->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeAll));
    EXPECT_EQ(30, heartbeat->portalHeartbeatInterval());
    heartbeat->stopLocalHeartbeat();
    heartbeat->stopPortalHeartbeat();

    // Tasks survive a stop; a start with a task adds no "ALL".
    heartbeat->removeLocalHeartbeatForResourceType(KXHeartbeatResourceTypeAll);
    heartbeat->setLocalHeartbeatInterval(1.0F, KXHeartbeatResourceTypeLights);
    heartbeat->setPortalHeartbeatInterval(120);
    heartbeat->startLocalHeartbeat();
    heartbeat->startPortalHeartbeat();
    // Only the lights task is scheduled; the start did not add back the all-resources task.
    EXPECT_EQ(1u, heartbeat->localScheduler()->numberOfTasksScheduled());
    EXPECT_EQ(0.0F,
              heartbeat->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeAll));
    EXPECT_EQ(120, heartbeat->portalHeartbeatInterval());
}

TEST_F(HeartbeatTest, FirstPollRunsAtOnceAndItsResultStartsTheScheduler) {
    heartbeat->startLocalHeartbeat();
    ASSERT_EQ(1u, locals.size());
    EXPECT_TRUE(heartbeat->localHeartbeatRunning());
    // The first poll is an all-resources poll issued directly by the start, before the scheduler
    // runs.
    EXPECT_EQ(Polls{"ALL"}, local().polls);
    EXPECT_FALSE(heartbeat->localScheduler()->scheduleIsRunning());
    EXPECT_FALSE(heartbeat->initialLocalFullConfigProcessed());

    // A second start while the first poll is out polls nothing more; a result of someone
    // else is not this side's.
    heartbeat->startLocalHeartbeat();
    RecordingPortal stranger;
    // A result with no sender and one from an object the heartbeat does not hold are both ignored,
    // so 20 s pass without a new poll or a running scheduler.
    result(NO_LOCAL_CONNECTION_NOTIFICATION, nullptr);
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, &stranger);
    advance(20s);
    EXPECT_EQ(1u, locals.size());
    EXPECT_EQ(Polls{"ALL"}, local().polls);
    EXPECT_FALSE(heartbeat->localScheduler()->scheduleIsRunning());

    // The first result from the current object marks the initial full config as processed and
    // starts the scheduler.
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, &local());
    EXPECT_TRUE(heartbeat->initialLocalFullConfigProcessed());
    EXPECT_TRUE(heartbeat->localScheduler()->scheduleIsRunning());
    heartbeat->startLocalHeartbeat();  // the scheduler runs: no extra poll
    EXPECT_EQ(Polls{"ALL"}, local().polls);
    // The all-resources task falls due 40 slots after it was added; starting the scheduler moves
    // to the next slot, and its timer steps one slot every 250 ms, so the second poll lands after
    // 10 s.
    advance(10s);
    EXPECT_EQ((Polls{"ALL", "ALL"}), local().polls);
    // The poll in flight halts the clock until its result.
    advance(30s);
    // No timer is pending while the poll is out, so 30 s pass without a third poll.
    EXPECT_EQ(2u, local().polls.size());
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, &local());
    advance(10s);
    // The success reschedules the task 40 slots on from its last due slot; since no slots were
    // counted during the wait, the next poll again comes 10 s later.
    EXPECT_EQ(3u, local().polls.size());
}

TEST_F(HeartbeatTest, FailureSkipsTheTimeslotAndTheTaskRunsOneIntervalLater) {
    // Lights and sensors both run every 4 slots and fall due in the same timeslot, lights first by
    // list order.
    heartbeat->setLocalHeartbeatInterval(1.0F, KXHeartbeatResourceTypeLights);
    heartbeat->setLocalHeartbeatInterval(1.0F, KXHeartbeatResourceTypeSensors);
    heartbeat->startLocalHeartbeat();
    // A failing first poll starts the scheduler too.
    result(NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION, &local());
    // A failed first poll also starts the scheduler, just as a success does.
    EXPECT_TRUE(heartbeat->localScheduler()->scheduleIsRunning());
    advance(1s);
    EXPECT_EQ((Polls{"ALL", "LIGHTS"}), local().polls);
    // This failure cancels the timeslot: both due tasks, lights included, move one interval on,
    // and the clock moves to the next slot.
    result(NO_LOCAL_AUTHENTICATION_NOTIFICATION, &local());  // SENSORS, due too, is skipped
    EXPECT_EQ((Polls{"ALL", "LIGHTS"}), local().polls);
    advance(1s);
    EXPECT_EQ((Polls{"ALL", "LIGHTS", "LIGHTS"}), local().polls);
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, &local());
    // Sensors, due in the same slot again, runs only once the lights poll reports success.
    EXPECT_EQ((Polls{"ALL", "LIGHTS", "LIGHTS", "SENSORS"}), local().polls);
}

TEST_F(HeartbeatTest, NotSupportedRemovesTheTaskAndTheLastTaskStopsTheSide) {
    // Removing the default task keeps the all-resources task out of the schedule; the start still
    // issues its one direct all-resources poll.
    heartbeat->removeLocalHeartbeatForResourceType(KXHeartbeatResourceTypeAll);
    heartbeat->setLocalHeartbeatInterval(1.0F, KXHeartbeatResourceTypeLights);
    heartbeat->setLocalHeartbeatInterval(2.0F, KXHeartbeatResourceTypeGroups);
    heartbeat->startLocalHeartbeat();
    // Held here so the object stays reachable after the side stops and drops it.
    auto first = locals.back();
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, first.get());
    advance(1s);
    EXPECT_EQ((Polls{"ALL", "LIGHTS"}), first->polls);
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, first.get());
    advance(1s);  // both are due: LIGHTS, then GROUPS on its success
    EXPECT_EQ((Polls{"ALL", "LIGHTS", "LIGHTS"}), first->polls);
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, first.get());
    EXPECT_EQ((Polls{"ALL", "LIGHTS", "LIGHTS", "GROUPS"}), first->polls);

    // GROUPS is removed; LIGHTS stays and the side runs on.
    result(HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION, first.get(),
           pf::Dictionary{{"type", std::int64_t{2}}});
    // The userInfo type names the unsupported resource; type 2 removes the groups task, as the
    // zero read shows, and the side keeps running with lights.
    EXPECT_EQ(0.0F,
              heartbeat->getLocalHeartbeatIntervalForResourceType(KXHeartbeatResourceTypeGroups));
    EXPECT_TRUE(heartbeat->localHeartbeatRunning());
    advance(1s);
    EXPECT_EQ("LIGHTS", first->polls.back());

    // The last task goes: the side stops itself and cancels its poll.
    result(HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION, first.get(),
           pf::Dictionary{{"type", std::int64_t{1}}});
    // Removing the last task stops the side: the scheduler halts, the processing object is
    // released, and its poll is cancelled exactly once.
    EXPECT_EQ(0u, heartbeat->localScheduler()->numberOfTasksScheduled());
    EXPECT_FALSE(heartbeat->localHeartbeatRunning());
    EXPECT_FALSE(heartbeat->localScheduler()->scheduleIsRunning());
    EXPECT_FALSE(heartbeat->kxHeartbeatProcessingLocal());
    EXPECT_EQ(1, first->cancels);
}

TEST_F(HeartbeatTest, LateResultOfAPollCancelledByAStopDoesNotDriveTheRestartedSide) {
    heartbeat->startLocalHeartbeat();
    auto old = locals.back();
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, old.get());
    advance(10s);
    // After 10 s the scheduled all-resources poll is out, so the stop below has a poll to cancel.
    ASSERT_EQ(2u, old->polls.size());  // a scheduled poll is in flight

    heartbeat->stopLocalHeartbeat();
    EXPECT_EQ(1, old->cancels);
    EXPECT_FALSE(heartbeat->localHeartbeatRunning());
    // A restart builds a new processing object and issues its own first poll; the old object stays
    // alive through old.
    heartbeat->startLocalHeartbeat();
    ASSERT_EQ(2u, locals.size());
    auto fresh = locals.back();
    EXPECT_EQ(Polls{"ALL"}, fresh->polls);

    // The cancelled poll answers late: it neither starts the scheduler early ...
    result(NO_LOCAL_CONNECTION_NOTIFICATION, old.get());
    // The old object's late failure neither starts the scheduler nor counts as the initial config
    // result.
    EXPECT_FALSE(heartbeat->localScheduler()->scheduleIsRunning());
    EXPECT_FALSE(heartbeat->initialLocalFullConfigProcessed());
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, fresh.get());
    EXPECT_TRUE(heartbeat->localScheduler()->scheduleIsRunning());
    // ... nor runs a task while the timer is pending.
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, old.get());
    // While the timer is pending, a late success from the old object runs no task.
    EXPECT_EQ(Polls{"ALL"}, fresh->polls);
    advance(10s);
    EXPECT_EQ((Polls{"ALL", "ALL"}), fresh->polls);
    // Only the fresh object is polled after the restart.
    EXPECT_EQ(2u, old->polls.size());
}

TEST_F(HeartbeatTest, PortalSideStartsOnItsFirstResultAndIgnoresTheCancelledOne) {
    heartbeat->startPortalHeartbeat();
    ASSERT_EQ(1u, portals.size());
    auto old = portals.back();
    EXPECT_EQ(1, old->polls);
    EXPECT_TRUE(heartbeat->portalHeartbeatRunning());
    EXPECT_FALSE(heartbeat->portalScheduler()->scheduleIsRunning());
    // Any first result, even a missing-token failure, starts the portal scheduler.
    result(NO_PORTAL_TOKEN_KNOWN_NOTIFICATION, old.get());
    EXPECT_TRUE(heartbeat->portalScheduler()->scheduleIsRunning());
    advance(30s);
    EXPECT_EQ(2, old->polls);
    // Every failure of this side skips the timeslot and moves on.
    for (auto failure :
         {PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION, PORTAL_AUTHENTICATION_FAILED_NOTIFICATION,
          NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION, NO_PORTAL_CONNECTION_NOTIFICATION}) {
        result(failure, old.get());
        // The failure leaves a timer pending, so the next poll comes one 30 s interval later.
        EXPECT_TRUE(heartbeat->portalScheduler()->hasPendingTimer()) << failure;
        advance(30s);
    }
    // Six polls: the start's direct poll, the first scheduled one, and one after each of the four
    // failures.
    EXPECT_EQ(6, old->polls);
    // Local results do not reach the portal side.
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, old.get());
    // A local success with the portal object as sender does not report the portal poll in flight,
    // so no timer gets armed.
    EXPECT_FALSE(heartbeat->portalScheduler()->hasPendingTimer());

    heartbeat->stopPortalHeartbeat();
    EXPECT_EQ(1, old->cancels);
    EXPECT_FALSE(heartbeat->portalHeartbeatRunning());
    heartbeat->startPortalHeartbeat();
    ASSERT_EQ(2u, portals.size());
    result(PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, old.get());
    // The replaced object's success does not start the restarted side's scheduler; only the new
    // object's success does.
    EXPECT_FALSE(heartbeat->portalScheduler()->scheduleIsRunning());
    result(PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, portals.back().get());
    EXPECT_TRUE(heartbeat->portalScheduler()->scheduleIsRunning());
    EXPECT_TRUE(heartbeat->initialPortalFullConfigProcessed());
}

TEST_F(HeartbeatTest, CacheUpdateSwitchReachesOnlyTheCurrentProcessingObject) {
    heartbeat->disableCacheUpdateLocalHeartbeat(true);
    heartbeat->disableCacheUpdatePortalHeartbeat(true);
    heartbeat->startLocalHeartbeat();
    heartbeat->startPortalHeartbeat();
    // Switches set before the start do not reach the new objects, which begin with cache updates
    // enabled.
    EXPECT_FALSE(local().disableCacheUpdate());
    EXPECT_FALSE(portal().disableCacheUpdate());
    heartbeat->disableCacheUpdateLocalHeartbeat(true);
    heartbeat->disableCacheUpdatePortalHeartbeat(true);
    // Once objects exist, the switch is passed to each current one.
    EXPECT_TRUE(local().disableCacheUpdate());
    EXPECT_TRUE(portal().disableCacheUpdate());
}

TEST_F(HeartbeatTest, ReleasedHeartbeatHearsNoLateResultAndItsSchedulersStop) {
    heartbeat->startLocalHeartbeat();
    auto processing = locals.back();
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, processing.get());
    std::weak_ptr<KXScheduler> scheduler = heartbeat->localScheduler();
    // Releasing the heartbeat must also release its scheduler, even though the scheduler's pending
    // timer holds a reference to it.
    heartbeat.reset();
    result(LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION, processing.get());
    advance(20s);
    // No poll follows the late success, because the released heartbeat no longer hears results.
    EXPECT_EQ(Polls{"ALL"}, processing->polls);
    EXPECT_TRUE(scheduler.expired());
    // A fresh heartbeat, so TearDown has one to stop.
    heartbeat = KXHeartbeat::create();  // for TearDown
}

}  // namespace
