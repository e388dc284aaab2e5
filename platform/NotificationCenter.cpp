/*
 * Keeps observer entries in a shared State and delivers each post to a snapshot of the matching
 * entries, taken under the mutex and then run without it. Each Entry records which threads are
 * inside its block. Removal through an ObserverToken can therefore mark the entry removed, wait
 * for deliveries on other threads to end, and only then drop the block. Queued deliveries capture
 * the State, so they stay valid after the NotificationCenter itself is destroyed.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DispatchQueue.h"

namespace pf {

struct NotificationCenter::Entry {
    const std::string name;
    const void* const object;
    Block block;  // null once removed and idle
    const std::shared_ptr<DispatchQueue> queue;
    // Guarded by State::mutex:
    bool removed = false;
    // One id per active call; a thread appears more than once when a nested post reaches the same
    // observer again.
    std::vector<std::thread::id> running;  // threads inside the block now
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::condition_variable deliveryEnded;
    std::vector<std::shared_ptr<Entry>> entries;  // guarded by mutex; in order of addition

    void deliver(const std::shared_ptr<Entry>& entry, const Notification& notification) {
        const auto me = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            // Removed since the post took its snapshot: not called any more.
            if (entry->removed) return;
            entry->running.push_back(me);
        }
        entry->block(notification);
        std::lock_guard lock(mutex);
        // Erases a single occurrence, so outer nested calls on the same thread stay recorded.
        entry->running.erase(std::find(entry->running.begin(), entry->running.end(), me));
        // Wakes removers waiting for the running list to drain.
        deliveryEnded.notify_all();
    }

    void remove(const std::shared_ptr<Entry>& entry) {
        const auto me = std::this_thread::get_id();
        Block dropped;  // destroyed after unlocking: it may own other tokens
        std::unique_lock lock(mutex);
        // A second removal of the same entry skips the erase but still waits.
        if (!entry->removed) {
            entry->removed = true;
            entries.erase(std::find(entries.begin(), entries.end(), entry));
        }
        // A delivery on this very thread (the observer removing itself, or one observer
        // removing another in a nested post) cannot be waited for; any other one can.
        deliveryEnded.wait(lock, [&] {
            return std::all_of(entry->running.begin(), entry->running.end(),
                               [&](std::thread::id id) { return id == me; });
        });
        // The block is dropped only when nothing is running it; if this thread is inside it, the
        // function is not destroyed mid-call and lives on until the Entry is freed.
        if (entry->running.empty()) dropped = std::move(entry->block);
        lock.unlock();
    }
};

NotificationCenter::ObserverToken& NotificationCenter::ObserverToken::operator=(
    ObserverToken&& other) noexcept {
    if (this != &other) {
        // The observer this token held is removed first, so assigning over a live token never
        // leaves its registration behind.
        reset();
        center_ = std::move(other.center_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::ObserverToken::~ObserverToken() { reset(); }

void NotificationCenter::ObserverToken::reset() {
    // entry_ is emptied before removing, so a second reset, including one reached from inside the
    // removal, finds nothing to do.
    auto entry = std::move(entry_);
    auto center = center_.lock();
    center_.reset();
    // A destroyed centre leaves nothing to remove.
    if (entry && center) center->remove(entry);
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Leaked on purpose: observers may be removed while the process exits.
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(
    std::string name, const void* object, Block block, std::shared_ptr<DispatchQueue> queue) {
    auto entry = std::shared_ptr<Entry>(
        new Entry{std::move(name), object, std::move(block), std::move(queue), false, {}});
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    ObserverToken token;
    token.center_ = state_;
    token.entry_ = std::move(entry);
    return token;
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->entries) {
            // Empty names and null objects act as wildcards; otherwise names compare exactly and
            // objects compare by address.
            if (!entry->name.empty() && entry->name != notification.name) continue;
            if (entry->object && entry->object != notification.object) continue;
            matching.push_back(entry);
        }
    }
    for (const auto& entry : matching) {
        if (entry->queue) {
            entry->queue->async(
                [state = state_, entry, notification] { state->deliver(entry, notification); });
        } else {
            state_->deliver(entry, notification);
        }
    }
}

void NotificationCenter::post(std::string name, const void* object,
                              std::optional<Dictionary> userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace pf
