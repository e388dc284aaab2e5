#pragma once

// One periodic task of a KXScheduler: an identifier, a period in whole timeslots, the slot it
// is due in next, and an action on a target the task does not own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KXSchedulerTask {
public:
    // Called with the target, which is alive for the call.
    using Action = std::function<void(void* target)>;

    KXSchedulerTask(std::string identifier, float interval, std::int64_t currentTimeslot,
                    std::weak_ptr<void> taskTarget, Action taskSelector);

    // A task calling a member function of `target`, held weakly.
    template <class T>
    static std::shared_ptr<KXSchedulerTask> create(std::string identifier, float interval,
                                                   std::int64_t currentTimeslot,
                                                   const std::shared_ptr<T>& target,
                                                   void (T::*selector)()) {
        return std::make_shared<KXSchedulerTask>(
            std::move(identifier), interval, currentTimeslot, std::weak_ptr<void>(target),
            [selector](void* object) { (static_cast<T*>(object)->*selector)(); });
    }

    // Calls the target's action; nothing when the target is gone.
    void execute();
    // Moves the due slot one interval on.
    void reschedule();

    const std::string& identifier() const { return identifier_; }
    float interval() const { return interval_; }
    std::int64_t scheduledForTimeslot() const { return scheduledForTimeslot_; }

private:
    std::string identifier_;
    float interval_;  // whole slots, at least 1
    std::int64_t scheduledForTimeslot_;
    std::weak_ptr<void> taskTarget_;
    Action taskSelector_;
};
