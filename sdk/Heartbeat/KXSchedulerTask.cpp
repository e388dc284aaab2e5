#include "sdk/Heartbeat/KXSchedulerTask.h"

#include <utility>

KXSchedulerTask::KXSchedulerTask(std::string identifier, float interval,
                                 std::int64_t currentTimeslot, std::weak_ptr<void> taskTarget,
                                 Action taskSelector)
    : identifier_(std::move(identifier)),
      interval_(interval),
      // Summed in 64-bit integers: in single precision a 1-slot task would stop advancing
      // once the clock passes 2^24 slots (48 days).
      scheduledForTimeslot_(currentTimeslot + static_cast<std::int64_t>(interval)),
      taskTarget_(std::move(taskTarget)),
      taskSelector_(std::move(taskSelector)) {}

void KXSchedulerTask::execute() {
    if (std::shared_ptr<void> target = taskTarget_.lock()) {
        taskSelector_(target.get());
    }
}

void KXSchedulerTask::reschedule() {
    scheduledForTimeslot_ += static_cast<std::int64_t>(interval_);
}
