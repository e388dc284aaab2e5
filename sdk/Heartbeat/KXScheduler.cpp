/*
 * Drives the quarter-second timeslot clock: a timer fires once per slot, and the tasks due in that
 * slot run one at a time. Each task's success or failure report from its owner either starts the
 * next due task or, when none is left, advances the slot and re-arms the timer. The clock counts
 * only while a timer is pending, so a running task stretches its slot. scheduleIsRunning_ gates
 * both the reports and the re-arming, so startSchedule must come before any report takes effect.
 */
#include "sdk/Heartbeat/KXScheduler.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "logging/KXLogging.h"
#include "platform/Timer.h"

namespace {

// Length of one slot; the factor 4 in slotsForSeconds and the 0.25 in getIntervalForTaskWithId
// depend on it.
constexpr std::chrono::milliseconds kTimeslot(250);

}  // namespace

std::shared_ptr<KXScheduler> KXScheduler::create() {
    return std::make_shared<KXScheduler>(Passkey{});
}

KXScheduler::~KXScheduler() { stopTimer(); }

float KXScheduler::slotsForSeconds(float seconds) {
    // Worked out in double so the saturating bounds compare exactly: 2.6 s gives 10.4 and
    // truncates to 10 slots, while 0.1 s gives 0.4, truncates to 0 and is raised to 1 below.
    const double slots = static_cast<double>(seconds) * 4.0;
    std::int32_t whole = 0;
    // NaN has no integer value, so it maps to 0 and then to one slot.
    if (std::isnan(slots)) {
        whole = 0;
    } else if (slots >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        whole = std::numeric_limits<std::int32_t>::max();
    } else if (slots <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        whole = std::numeric_limits<std::int32_t>::min();
    } else {
        whole = static_cast<std::int32_t>(slots);
    }
    // A task of no slots would stay due in its timeslot after every reschedule.
    if (whole < 1) {
        whole = 1;
    }
    return static_cast<float>(whole);
}

void KXScheduler::addTaskWithId(const std::string& identifier, float seconds,
                                std::weak_ptr<void> target, KXSchedulerTask::Action selector) {
    // The due slot is counted from the current slot, so a replaced task also restarts its wait: 4
    // slots added at slot 10 is due at 14.
    auto task =
        std::make_shared<KXSchedulerTask>(identifier, slotsForSeconds(seconds), currentTimeslot_,
                                          std::move(target), std::move(selector));
    for (auto& existing : scheduleTasks_) {
        if (existing->identifier() == identifier) {
            // Replacing in place keeps the task's list position, which decides run order among
            // tasks due in the same slot.
            existing = std::move(task);
            return;
        }
    }
    scheduleTasks_.push_back(std::move(task));
}

bool KXScheduler::removeTaskWithId(const std::string& identifier) {
    for (auto it = scheduleTasks_.begin(); it != scheduleTasks_.end(); ++it) {
        if ((*it)->identifier() == identifier) {
            scheduleTasks_.erase(it);
            return true;
        }
    }
    return false;
}

void KXScheduler::removeAllTasks() { scheduleTasks_.clear(); }

float KXScheduler::getIntervalForTaskWithId(const std::string& identifier) const {
    for (const auto& task : scheduleTasks_) {
        if (task->identifier() == identifier) {
            // Slots back to seconds: 10 slots read as 2.5 s.
            return task->interval() * 0.25F;
        }
    }
    return 0.0F;
}

void KXScheduler::startSchedule() {
    // A second start while running only logs. The increment means the first timer, 250 ms later,
    // serves a new slot: a 40-slot task added at slot 0 is due at 40 and runs after 40 steps, 10
    // s.
    if (!scheduleIsRunning_) {
        scheduleIsRunning_ = true;
        ++currentTimeslot_;
        startTimer();
    }
    KX_LOG(kLGLogFlagInfo, "Started scheduler - %@", type_);
}

void KXScheduler::stopSchedule() {
    // The task list and the slot count are kept, so a restart resumes; clearing currentTask_ means
    // a report after a restart cannot reschedule the task that was running at the stop.
    stopTimer();
    scheduleIsRunning_ = false;
    currentTask_.reset();
    KX_LOG(kLGLogFlagInfo, "Stopped scheduler - %@", type_);
}

void KXScheduler::setTaskExecutedSuccessfully() {
    if (!scheduleIsRunning_) {
        return;
    }
    // currentTask_ is null when the last search found nothing due; then the report only looks for
    // the next due task.
    if (currentTask_) {
        currentTask_->reschedule();
    }
    executeNextTask();
}

void KXScheduler::setTaskExecutionFailed(bool removeTask, bool cancelTasksForTimeslot) {
    if (!scheduleIsRunning_) {
        return;
    }
    if (removeTask && currentTask_) {
        removeTaskWithId(currentTask_->identifier());
    }
    // Example with lights and sensors both due at slot 4: lights, the current task, is still due,
    // so the loop moves it to 8, then sensors to 8, and the clock moves to slot 5 with a new
    // timer.
    if (cancelTasksForTimeslot) {
        // Each pass reschedules one due task until none is due; every interval is at least one
        // slot, so each rescheduled task leaves the current slot and the loop ends.
        while (std::shared_ptr<KXSchedulerTask> task = findNextTaskToExecute()) {
            task->reschedule();
        }
        moveToNextTimeSlot();
        return;
    }
    // A removed task is not rescheduled; the other due tasks of this slot still run.
    if (!removeTask && currentTask_) {
        currentTask_->reschedule();
    }
    executeNextTask();
}

void KXScheduler::startTimer() {
    // Any earlier timer is invalidated first, so at most one is pending.
    stopTimer();
    // The pending timer keeps the scheduler alive until it fires or is invalidated.
    timeslotTimer_ = pf::Timer::scheduledTimer(
        kTimeslot, false,
        [self = shared_from_this()](pf::Timer&) { self->executeTasksForCurrentTimeslot(); });
}

void KXScheduler::stopTimer() {
    if (timeslotTimer_) {
        timeslotTimer_->invalidate();
        timeslotTimer_.reset();
    }
}

void KXScheduler::executeTasksForCurrentTimeslot() {
    // Dropping the fired timer makes hasPendingTimer false while this slot's tasks run.
    stopTimer();
    executeNextTask();
}

void KXScheduler::executeNextTask() {
    currentTask_ = findNextTaskToExecute();
    if (currentTask_) {
        // Held for the call: the action may remove the task or replace it.
        std::shared_ptr<KXSchedulerTask> task = currentTask_;
        task->execute();
        return;
    }
    // No due task is left, so the slot is finished.
    moveToNextTimeSlot();
}

void KXScheduler::moveToNextTimeSlot() {
    // If a task's action or a report stopped the scheduler, the chain ends here with no slot
    // advance and no new timer.
    if (scheduleIsRunning_) {
        ++currentTimeslot_;
        startTimer();
    }
}

std::shared_ptr<KXSchedulerTask> KXScheduler::findNextTaskToExecute() const {
    // A snapshot: an action may change the list. A task stopped while due and started
    // again lies behind the clock and is overdue, so it runs too.
    const std::vector<std::shared_ptr<KXSchedulerTask>> tasks = scheduleTasks_;
    for (const auto& task : tasks) {
        // Using <= rather than == lets overdue tasks run, and list order picks which due task
        // comes first.
        if (task->scheduledForTimeslot() <= currentTimeslot_) {
            return task;
        }
    }
    return nullptr;
}
