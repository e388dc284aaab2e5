/*
 * An in-memory log store: messages are appended under one mutex and searched by a linear scan.
 * Change observers are kept as entries holding a shared handler and an active flag. Adding a
 * message queues each observer's handler on that observer's queue. A registration object removes
 * its entry and clears the flag when destroyed.
 */
#include "logging/LGLogStore.h"

#include <algorithm>
#include <utility>

class LGMemoryLogStore::MemoryRegistration final : public LGLogStore::Registration {
public:
    MemoryRegistration(std::weak_ptr<LGMemoryLogStore> store, std::uint64_t id)
        : store_(std::move(store)), id_(id) {}
    // The store is held weakly, so a registration that outlives its store does nothing on
    // destruction.
    ~MemoryRegistration() override {
        if (auto store = store_.lock()) store->unregister(id_);
    }

private:
    std::weak_ptr<LGMemoryLogStore> store_;
    std::uint64_t id_;
};

std::uint64_t LGMemoryLogStore::addMessage(int level, std::string message, std::int64_t time,
                                           std::int64_t timeNanoSec) {
    std::vector<Observer> observers;
    std::uint64_t identifier = 0;
    {
        std::lock_guard lock(mutex_);
        // Identifiers are the message count plus one, taken under the lock, so they run 1, 2, 3
        // and so on with no gaps.
        identifier = messages_.size() + 1;
        messages_.push_back({identifier, level, time, timeNanoSec, std::move(message)});
        // Observers are copied under the lock and dispatched after it is released, so no queue
        // call is made with the mutex held.
        observers = observers_;
    }
    for (const auto& observer : observers) {
        // A registration that ends meanwhile hears nothing more.
        observer.queue->async([handler = observer.handler] {
            if (handler->active.load()) handler->call();
        });
    }
    return identifier;
}

std::size_t LGMemoryLogStore::registrationCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

std::uint64_t LGMemoryLogStore::registrationsMade() const {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so the next id minus one is the number ever handed out.
    return nextObserverId_ - 1;
}

std::vector<LGLogStoreMessage> LGMemoryLogStore::search(const LGLogStoreQuery& query) const {
    std::lock_guard lock(mutex_);
    std::vector<LGLogStoreMessage> found;
    for (const auto& message : messages_) {
        if (query.identifierGreaterThan && message.identifier <= *query.identifierGreaterThan) {
            continue;
        }
        if (query.timeGreaterThanOrEqual && message.time < *query.timeGreaterThanOrEqual) continue;
        if (query.levelLessThanOrEqual && message.level > *query.levelLessThanOrEqual) continue;
        found.push_back(message);
    }
    return found;
}

std::unique_ptr<LGLogStore::Registration> LGMemoryLogStore::registerForChanges(
    std::shared_ptr<pf::DispatchQueue> queue, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextObserverId_++;
    auto entry = std::make_shared<Handler>();
    entry->call = std::move(handler);
    observers_.push_back({id, std::move(queue), std::move(entry)});
    // weak_from_this is empty when the store is not owned by a std::shared_ptr; the registration
    // then cannot reach the store to end itself.
    return std::make_unique<MemoryRegistration>(weak_from_this(), id);
}

void LGMemoryLogStore::unregister(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const Observer& observer) {
        if (observer.id != id) return false;
        // The flag is cleared before the entry is removed, so calls that addMessage has already
        // queued skip the handler.
        observer.handler->active.store(false);
        return true;
    });
}
