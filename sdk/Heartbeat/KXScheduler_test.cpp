/*
 * Checks the heartbeat scheduler against a virtual clock that the fixture installs for each test,
 * with the run loop pumped by hand and one timeslot lasting 250 ms. Tasks are registered with an
 * interval in seconds and a target, and Recorder logs each call as the task name and the
 * scheduler's current timeslot. While a task runs the scheduler holds no timer, so the tests
 * report success or failure themselves, and runSucceedingUntil reports success whenever no timer
 * is pending. Two free tests cover the resource-type identifiers and the conversion from seconds
 * to timeslots.
 */
#include "sdk/Heartbeat/KXScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatResourceType.h"

namespace {

using namespace std::chrono_literals;

// Records which task ran in which timeslot; reports are left to the test.
struct Recorder {
    // Lets ran() read the timeslot. TearDown and the lifetime test reset it so that this reference
    // does not keep the scheduler alive.
    std::shared_ptr<KXScheduler> scheduler;
    // One entry per call, in call order: the task name and the timeslot current at that moment.
    std::vector<std::pair<std::string, std::int64_t>> runs;
    void ran(const std::string& name) { runs.emplace_back(name, scheduler->currentTimeslot()); }
    void lights() { ran("LIGHTS"); }
    void sensors() { ran("SENSORS"); }
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf::RunLoop::current();
        scheduler = KXScheduler::create();
        scheduler->setType("local");
        recorder = std::make_shared<Recorder>();
        recorder->scheduler = scheduler;
    }
    void TearDown() override {
        scheduler->stopSchedule();
        recorder->scheduler.reset();
    }
    // Lets `n` timeslot timers fire.
    void slots(int n) {
        for (int i = 0; i < n; ++i) {
            pf::RunLoop::current().runPending();
            clock->advance(250ms);
            pf::RunLoop::current().runPending();
        }
    }
    void addLightsAndSensors() {
        scheduler->addTaskWithId("LIGHTS", 1.0F, recorder, &Recorder::lights);
        scheduler->addTaskWithId("SENSORS", 2.0F, recorder, &Recorder::sensors);
    }
    // Reports success of every run while advancing until the clock reaches `slot`.
    void runSucceedingUntil(std::int64_t slot) {
        while (scheduler->currentTimeslot() < slot) {
            if (scheduler->hasPendingTimer()) {
                slots(1);
            } else {
                scheduler->setTaskExecutedSuccessfully();
            }
        }
    }

    // Declared before useClock so that it is constructed first. Both member initializers run
    // before SetUp, so the virtual clock is in place when the scheduler is created.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    std::shared_ptr<KXScheduler> scheduler;
    std::shared_ptr<Recorder> recorder;
};

// Types 0 to 7 map to these identifiers in this order and back again. Out-of-range types have no
// identifier, and the reverse lookup is case-sensitive: "all" is not "ALL".
TEST(HeartbeatResourceTypeTest, EveryTypeHasItsOwnIdentifier) {
    const std::vector<std::string> expected = {"ALL",     "LIGHTS", "GROUPS", "SCENES",
                                               "SENSORS", "RULES",  "CONFIG", "SCHEDULES"};
    for (KXHeartbeatResourceType type = 0; type < 8; ++type) {
        auto identifier = KXHeartbeatTaskIdentifier(type);
        ASSERT_TRUE(identifier.has_value());
        EXPECT_EQ(expected[static_cast<std::size_t>(type)], *identifier);
        EXPECT_EQ(type, KXHeartbeatResourceTypeForTaskIdentifier(*identifier));
    }
    EXPECT_FALSE(KXHeartbeatTaskIdentifier(-1).has_value());
    EXPECT_FALSE(KXHeartbeatTaskIdentifier(8).has_value());
    EXPECT_FALSE(KXHeartbeatResourceTypeForTaskIdentifier("all").has_value());
}

// The cases encode four timeslots per second with the fraction dropped. For example, 2.9 s gives
// 11.6, which becomes 11, and 0.3 s gives 1.2, which becomes 1.
TEST(SchedulerConversionTest, SecondsToSlots) {
    const std::vector<std::pair<float, float>> cases = {
        {10.0F, 40.0F},
        {0.3F, 1.0F},
        {0.25F, 1.0F},
        {1.0F, 4.0F},
        {2.9F, 11.0F},
        // Below one slot, negative and not a number: raised to one slot.
        {0.1F, 1.0F},
        {-5.0F, 1.0F},
        {std::numeric_limits<float>::quiet_NaN(), 1.0F},
        // Saturates at the 32-bit limit.
        {1e12F, static_cast<float>(std::numeric_limits<std::int32_t>::max())}};
    // The loop variable `slots` shadows nothing here, because this is a free test and not a
    // fixture method.
    for (const auto& [seconds, slots] : cases) {
        EXPECT_EQ(slots, KXScheduler::slotsForSeconds(seconds)) << seconds;
    }
}

TEST_F(SchedulerTest, LightsAndSensorsRunInTheirTimeslotsInListOrder) {
    addLightsAndSensors();
    // LIGHTS has 1.0 s, which is 4 timeslots, so it is first due in 4. SENSORS has 2.0 s, which is
    // 8 timeslots, so it is first due in 8.
    EXPECT_EQ(4, scheduler->scheduleTasks()[0]->scheduledForTimeslot());
    EXPECT_EQ(8, scheduler->scheduleTasks()[1]->scheduledForTimeslot());
    scheduler->startSchedule();
    EXPECT_EQ(1, scheduler->currentTimeslot());
    EXPECT_TRUE(scheduler->hasPendingTimer());

    slots(3);
    EXPECT_TRUE(recorder->runs.empty());
    slots(1);  // the timer of slot 4, one second after the start
    ASSERT_EQ(1u, recorder->runs.size());
    EXPECT_EQ(std::make_pair(std::string("LIGHTS"), std::int64_t{4}), recorder->runs[0]);

    // While the task runs no timer is pending: the clock stands still.
    EXPECT_FALSE(scheduler->hasPendingTimer());
    // Forty timeslots' worth of clock passes, yet the scheduler stays in timeslot 4 and starts
    // nothing new until it gets a report.
    slots(40);
    EXPECT_EQ(4, scheduler->currentTimeslot());
    EXPECT_EQ(1u, recorder->runs.size());

    // The report lets the clock move on. LIGHTS comes back after its 4-slot period, in timeslot 4
    // + 4 = 8.
    scheduler->setTaskExecutedSuccessfully();
    slots(4);
    ASSERT_EQ(2u, recorder->runs.size());
    EXPECT_EQ(std::make_pair(std::string("LIGHTS"), std::int64_t{8}), recorder->runs[1]);
    // SENSORS, due in the same timeslot, waits for the report on LIGHTS.
    scheduler->setTaskExecutedSuccessfully();
    ASSERT_EQ(3u, recorder->runs.size());
    EXPECT_EQ(std::make_pair(std::string("SENSORS"), std::int64_t{8}), recorder->runs[2]);
    EXPECT_EQ("SENSORS", scheduler->currentTask()->identifier());

    // Up to timeslot 13, LIGHTS runs every 4 timeslots and SENSORS every 8. Tasks due in the same
    // timeslot run in list order.
    runSucceedingUntil(13);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"LIGHTS", 4}, {"LIGHTS", 8}, {"SENSORS", 8}, {"LIGHTS", 12}};
    EXPECT_EQ(expected, recorder->runs);
}

TEST_F(SchedulerTest, FailureWithCancelMovesEveryDueTaskOn) {
    addLightsAndSensors();
    scheduler->startSchedule();
    runSucceedingUntil(8);
    slots(1);  // slot 8: LIGHTS runs
    ASSERT_EQ("LIGHTS", recorder->runs.back().first);
    ASSERT_EQ(8, recorder->runs.back().second);
    const std::size_t before = recorder->runs.size();

    // The arguments are (false, true). The test expects that no other task due in slot 8 runs,
    // that the clock moves to 9, and that each task moves to its next period: LIGHTS to 12, and
    // SENSORS from 8 to 16. Both tasks stay scheduled.
    scheduler->setTaskExecutionFailed(false, true);
    EXPECT_EQ(before, recorder->runs.size());  // SENSORS does not run in slot 8
    EXPECT_EQ(9, scheduler->currentTimeslot());
    EXPECT_TRUE(scheduler->hasPendingTimer());
    EXPECT_EQ(12, scheduler->scheduleTasks()[0]->scheduledForTimeslot());
    EXPECT_EQ(16, scheduler->scheduleTasks()[1]->scheduledForTimeslot());
    EXPECT_EQ(2u, scheduler->numberOfTasksScheduled());
}

TEST_F(SchedulerTest, FailureWithRemovalStartsTheNextDueTaskAtOnce) {
    addLightsAndSensors();
    scheduler->startSchedule();
    runSucceedingUntil(8);
    slots(1);
    ASSERT_EQ(std::make_pair(std::string("LIGHTS"), std::int64_t{8}), recorder->runs.back());

    // The arguments are (true, false). LIGHTS leaves the schedule, so its interval reads 0, and
    // SENSORS, also due in 8, starts within this call.
    scheduler->setTaskExecutionFailed(true, false);
    EXPECT_EQ(1u, scheduler->numberOfTasksScheduled());
    EXPECT_EQ(0.0F, scheduler->getIntervalForTaskWithId("LIGHTS"));
    EXPECT_EQ(std::make_pair(std::string("SENSORS"), std::int64_t{8}), recorder->runs.back());
}

TEST_F(SchedulerTest, FailureWithoutRemovalOrCancelReschedulesAndGoesOn) {
    addLightsAndSensors();
    scheduler->startSchedule();
    runSucceedingUntil(8);
    slots(1);
    // The arguments are (false, false). LIGHTS is rescheduled to 12 and SENSORS still runs in slot
    // 8.
    scheduler->setTaskExecutionFailed(false, false);
    EXPECT_EQ(std::make_pair(std::string("SENSORS"), std::int64_t{8}), recorder->runs.back());
    EXPECT_EQ(12, scheduler->scheduleTasks()[0]->scheduledForTimeslot());
}

TEST_F(SchedulerTest, ReplacingKeepsThePositionAndRestartsThePeriod) {
    addLightsAndSensors();
    scheduler->startSchedule();
    slots(2);  // clock at 3, nothing due yet
    ASSERT_EQ(3, scheduler->currentTimeslot());
    // Re-adding an existing identifier replaces its interval and target but keeps its list
    // position. The new period counts from the current timeslot: 0.3 s gives 1 timeslot, so 3 + 1
    // = 4, and the interval reads back as that one timeslot, 0.25 s.
    scheduler->addTaskWithId("LIGHTS", 0.3F, recorder, &Recorder::sensors);
    ASSERT_EQ(2u, scheduler->numberOfTasksScheduled());
    EXPECT_EQ("LIGHTS", scheduler->scheduleTasks()[0]->identifier());
    EXPECT_EQ(4, scheduler->scheduleTasks()[0]->scheduledForTimeslot());
    EXPECT_EQ(0.25F, scheduler->getIntervalForTaskWithId("LIGHTS"));
    EXPECT_EQ(2.0F, scheduler->getIntervalForTaskWithId("SENSORS"));
    // Unknown identifiers give an interval of 0 and a failed removal.
    EXPECT_EQ(0.0F, scheduler->getIntervalForTaskWithId("RULES"));
    EXPECT_FALSE(scheduler->removeTaskWithId("RULES"));
    EXPECT_TRUE(scheduler->removeTaskWithId("SENSORS"));
    scheduler->removeAllTasks();
    EXPECT_EQ(0u, scheduler->numberOfTasksScheduled());
}

TEST_F(SchedulerTest, StartOnARunningSchedulerOnlyLogsAndReportsWhileStoppedAreIgnored) {
    addLightsAndSensors();
    scheduler->startSchedule();
    // The second start leaves the clock in timeslot 1.
    scheduler->startSchedule();
    EXPECT_EQ(1, scheduler->currentTimeslot());
    slots(4);
    // LIGHTS ran in slot 4 and is stopped while running. Afterwards the reports below are ignored:
    // no task is current, LIGHTS stays due in 4, and the clock stays at 4.
    scheduler->stopSchedule();
    EXPECT_FALSE(scheduler->hasPendingTimer());
    EXPECT_EQ(nullptr, scheduler->currentTask());
    scheduler->setTaskExecutedSuccessfully();
    scheduler->setTaskExecutionFailed(true, true);
    EXPECT_EQ(2u, scheduler->numberOfTasksScheduled());
    EXPECT_EQ(4, scheduler->scheduleTasks()[0]->scheduledForTimeslot());
    EXPECT_EQ(4, scheduler->currentTimeslot());
    EXPECT_FALSE(scheduler->hasPendingTimer());
}

TEST_F(SchedulerTest, StopAndStartWhileATaskRunsKeepsPolling) {
    addLightsAndSensors();
    scheduler->startSchedule();
    slots(4);  // LIGHTS runs in slot 4
    ASSERT_EQ(1u, recorder->runs.size());
    scheduler->stopSchedule();
    scheduler->startSchedule();  // clock at 5; LIGHTS is still due in 4
    // LIGHTS is still due in 4, which is now behind the clock, so it runs in the first timeslot
    // after the restart.
    slots(1);
    ASSERT_EQ(2u, recorder->runs.size());
    EXPECT_EQ(std::make_pair(std::string("LIGHTS"), std::int64_t{5}), recorder->runs[1]);
    runSucceedingUntil(20);
    // LIGHTS keeps its period from the slot it was due in.
    std::vector<std::int64_t> lightsSlots;
    for (const auto& [name, slot] : recorder->runs) {
        if (name == "LIGHTS") {
            lightsSlots.push_back(slot);
        }
    }
    // The runs at 8, 12 and 16 follow from the slot 4 where LIGHTS was due, not from slot 5 where
    // it actually ran.
    EXPECT_EQ((std::vector<std::int64_t>{4, 5, 8, 12, 16}), lightsSlots);
}

TEST_F(SchedulerTest, EmptySchedulerStepsThroughTimeslotsAndAGoneTargetHaltsIt) {
    scheduler->startSchedule();
    slots(5);
    // With no tasks the clock still advances, one timeslot per timer: 1 + 5 = 6.
    EXPECT_EQ(6, scheduler->currentTimeslot());
    EXPECT_TRUE(scheduler->hasPendingTimer());

    {
        // The scheduler does not keep the target alive: once the block ends, the task's target is
        // gone.
        auto target = std::make_shared<Recorder>();
        scheduler->addTaskWithId("LIGHTS", 0.25F, target, &Recorder::lights);
    }
    slots(2);  // the task is due but its target is gone: nothing is called
    EXPECT_TRUE(recorder->runs.empty());
    // Once a due task's target is gone, the scheduler arms no further timer.
    EXPECT_FALSE(scheduler->hasPendingTimer());
}

TEST_F(SchedulerTest, ThePendingTimerKeepsTheSchedulerAlive) {
    std::weak_ptr<KXScheduler> weak = scheduler;
    scheduler->addTaskWithId("LIGHTS", 0.25F, recorder, &Recorder::lights);
    scheduler->startSchedule();
    // This drops the recorder's reference, so the pending timer is the only thing that can keep
    // the scheduler alive.
    recorder->scheduler.reset();
    scheduler.reset();
    ASSERT_FALSE(weak.expired());
    // Recorder::ran reads the scheduler; use a target that does not.
    auto reported = std::make_shared<int>(0);
    // This form takes the target as a weak_ptr<void> and a plain function that receives the target
    // as void*; here the function counts calls.
    weak.lock()->addTaskWithId("LIGHTS", 0.25F, std::weak_ptr<void>(reported),
                               [](void* count) { ++*static_cast<int*>(count); });
    slots(2);
    EXPECT_EQ(1, *reported);
    EXPECT_TRUE(weak.expired());  // halted on the running task, no timer holds it
    // TearDown calls stopSchedule through this member, so it needs a live scheduler.
    scheduler = KXScheduler::create();
}

}  // namespace
