#pragma once

// What the log capture needs of a system log store: messages with increasing identifiers,
// levels 0 (emergency) to 7 (debug), times with nanoseconds and texts; a search by
// identifier, time and level; and a change signal. LGMemoryLogStore keeps messages in memory
// (tests, and hosts that feed it). Every member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"

struct LGLogStoreMessage {
    std::uint64_t identifier = 0;
    int level = 5;
    std::int64_t time = 0;  // seconds since 1970
    std::int64_t timeNanoSec = 0;
    std::string message;
};

// A search: every condition that is set must hold.
struct LGLogStoreQuery {
    std::optional<std::uint64_t> identifierGreaterThan;
    std::optional<std::int64_t> timeGreaterThanOrEqual;
    std::optional<int> levelLessThanOrEqual;
};

class LGLogStore {
public:
    // Ends its registration when destroyed or reset.
    class Registration {
    public:
        virtual ~Registration() = default;
    };

    virtual ~LGLogStore() = default;
    // The matching messages in identifier order.
    virtual std::vector<LGLogStoreMessage> search(const LGLogStoreQuery& query) const = 0;
    // Calls `handler` on `queue` after messages were added, until the registration ends.
    virtual std::unique_ptr<Registration> registerForChanges(
        std::shared_ptr<pf::DispatchQueue> queue, std::function<void()> handler) = 0;
};

class LGMemoryLogStore final : public LGLogStore,
                               public std::enable_shared_from_this<LGMemoryLogStore> {
public:
    LGMemoryLogStore() = default;
    LGMemoryLogStore(const LGMemoryLogStore&) = delete;
    LGMemoryLogStore& operator=(const LGMemoryLogStore&) = delete;

    // Adds a message with the next identifier (from 1) and signals the change; returns the
    // identifier.
    std::uint64_t addMessage(int level, std::string message, std::int64_t time,
                             std::int64_t timeNanoSec = 0);
    // Registrations that have not ended, and all ever made.
    std::size_t registrationCount() const;
    std::uint64_t registrationsMade() const;

    std::vector<LGLogStoreMessage> search(const LGLogStoreQuery& query) const override;
    std::unique_ptr<Registration> registerForChanges(std::shared_ptr<pf::DispatchQueue> queue,
                                                     std::function<void()> handler) override;

private:
    struct Handler {
        std::function<void()> call;
        std::atomic<bool> active{true};  // cleared when the registration ends
    };
    struct Observer {
        std::uint64_t id;
        std::shared_ptr<pf::DispatchQueue> queue;
        std::shared_ptr<Handler> handler;
    };
    class MemoryRegistration;
    void unregister(std::uint64_t id);

    mutable std::mutex mutex_;
    std::vector<LGLogStoreMessage> messages_;  // guarded by mutex_
    std::vector<Observer> observers_;          // guarded by mutex_
    std::uint64_t nextObserverId_ = 1;         // guarded by mutex_
};
