#pragma once

// Runs periodic tasks on a clock of quarter-second timeslots. A started task halts the clock
// until its owner reports success or failure, so two tasks never overlap and a slow task
// stretches its timeslot. Tasks due in one timeslot run one after another in list order.
// Single-threaded: every call, the timer and the reports on one thread (the main thread);
// the timer goes to the run loop of the thread that starts it. A pending timer keeps the
// scheduler alive.
//
// Example:
//   auto scheduler = KXScheduler::create();
//   scheduler->setType("local");
//   scheduler->addTaskWithId("ALL", 10.0F, heartbeat, &KXHeartbeat::pollAll);
//   scheduler->startSchedule();
//   ... in the task's result: scheduler->setTaskExecutedSuccessfully();

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/Heartbeat/KXSchedulerTask.h"

namespace pf {
class Timer;
}

class KXScheduler : public std::enable_shared_from_this<KXScheduler> {
    struct Passkey {};

public:
    explicit KXScheduler(Passkey) {}
    static std::shared_ptr<KXScheduler> create();
    ~KXScheduler();

    // Seconds to whole slots as the heartbeat always counted them: seconds times 4 truncated
    // to a 32-bit integer (saturating). Below one slot (and negative) counts as one slot.
    static float slotsForSeconds(float seconds);

    // Adds a task or replaces the one with the same identifier (keeping its place); the task
    // is due one interval from the current timeslot. The target is held weakly.
    void addTaskWithId(const std::string& identifier, float seconds, std::weak_ptr<void> target,
                       KXSchedulerTask::Action selector);
    template <class T>
    void addTaskWithId(const std::string& identifier, float seconds,
                       const std::shared_ptr<T>& target, void (T::*selector)()) {
        addTaskWithId(identifier, seconds, std::weak_ptr<void>(target),
                      [selector](void* object) { (static_cast<T*>(object)->*selector)(); });
    }
    // True when a task with that identifier was removed.
    bool removeTaskWithId(const std::string& identifier);
    void removeAllTasks();
    std::size_t numberOfTasksScheduled() const { return scheduleTasks_.size(); }
    // The task's period in seconds; 0 for an unknown identifier.
    float getIntervalForTaskWithId(const std::string& identifier) const;

    void startSchedule();
    void stopSchedule();

    // The owner's reports on the current task; ignored while stopped.
    void setTaskExecutedSuccessfully();
    void setTaskExecutionFailed(bool removeTask, bool cancelTasksForTimeslot);

    bool scheduleIsRunning() const { return scheduleIsRunning_; }
    const std::string& type() const { return type_; }
    void setType(std::string type) { type_ = std::move(type); }
    std::int64_t currentTimeslot() const { return currentTimeslot_; }
    const std::shared_ptr<KXSchedulerTask>& currentTask() const { return currentTask_; }
    // True while a timeslot timer is pending (none while a task runs or while stopped).
    bool hasPendingTimer() const { return timeslotTimer_ != nullptr; }
    const std::vector<std::shared_ptr<KXSchedulerTask>>& scheduleTasks() const {
        return scheduleTasks_;
    }

private:
    void startTimer();
    void stopTimer();
    void executeTasksForCurrentTimeslot();
    void executeNextTask();
    void moveToNextTimeSlot();
    std::shared_ptr<KXSchedulerTask> findNextTaskToExecute() const;

    bool scheduleIsRunning_ = false;
    std::string type_;
    std::vector<std::shared_ptr<KXSchedulerTask>> scheduleTasks_;
    std::shared_ptr<pf::Timer> timeslotTimer_;
    std::int64_t currentTimeslot_ = 0;
    std::shared_ptr<KXSchedulerTask> currentTask_;
};
