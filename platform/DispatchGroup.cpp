/*
 * Implements DispatchGroup on a shared State: a count of work in flight, a condition variable and
 * the pending notify blocks, all under one mutex. enter raises the count; the leave that brings it
 * to zero takes the pending blocks, wakes every waiter and then submits each block to its queue.
 * notify stores its block while work is in flight and submits it at once otherwise. async brackets
 * the block with enter and leave, and its task holds the State, not the group.
 */
#include "platform/DispatchGroup.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/DispatchQueue.h"

namespace pf {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    long inFlight = 0;  // guarded by mutex
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, Block>> notifications;  // guarded

    void enter() {
        std::lock_guard lock(mutex);
        ++inFlight;
    }

    void leave() {
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, Block>> due;
        {
            std::lock_guard lock(mutex);
            if (inFlight == 0) {
                std::fprintf(stderr, "pf::DispatchGroup: leave() without a matching enter()\n");
                std::abort();
            }
            // Only the step to zero releases notifications; earlier leaves just decrement.
            if (--inFlight > 0) return;
            due.swap(notifications);
            // Under the lock: a waiter may destroy the group as soon as it sees zero.
            emptied.notify_all();
        }
        // Submitted after unlocking, so the group's mutex is never held across queue code.
        for (auto& [queue, block] : due) queue->async(std::move(block));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() { state_->enter(); }

void DispatchGroup::leave() { state_->leave(); }

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->inFlight > 0) {
            state_->notifications.emplace_back(std::move(queue), std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

void DispatchGroup::async(std::shared_ptr<DispatchQueue> queue, Block block) {
    state_->enter();
    // Capturing the shared State rather than this lets the group be destroyed before leave() runs.
    queue->async([state = state_, block = std::move(block)] {
        block();
        state->leave();
    });
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [&] { return state_->inFlight == 0; });
}

bool DispatchGroup::waitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // The predicate form returns whether the count is zero; a zero timeout just polls it.
    return state_->emptied.wait_for(lock, timeout, [&] { return state_->inFlight == 0; });
}

}  // namespace pf
