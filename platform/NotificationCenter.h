#pragma once

// Named notifications within the process, as the platform's notification centre. A post
// reaches its observers synchronously on the posting thread (or, for an observer given a
// queue, asynchronously on that queue). Observers live as long as their ObserverToken.
// Thread-safe; no lock is held while an observer runs.
//
// Example:
//   auto token = pf::NotificationCenter::defaultCenter().addObserver(
//       "NAME", nullptr, [](const pf::Notification& note) { react(note.userInfo); });
//   pf::NotificationCenter::defaultCenter().post("NAME");

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace pf {

class DispatchQueue;

struct Notification {
    std::string name;
    // The sender's identity: compared by address, never read through.
    const void* object = nullptr;
    // Absent is not the same as an empty dictionary.
    std::optional<Dictionary> userInfo;
};

class NotificationCenter {
    struct State;
    struct Entry;

public:
    using Block = std::function<void(const Notification& notification)>;

    // Keeps one observer registered; destroying or resetting it removes the observer. Once
    // reset() returns, the observer is not running on any other thread and is never called
    // again. Move-only.
    class ObserverToken {
    public:
        ObserverToken() = default;
        ObserverToken(ObserverToken&& other) noexcept = default;
        ObserverToken& operator=(ObserverToken&& other) noexcept;
        ~ObserverToken();

        void reset();
        explicit operator bool() const { return entry_ != nullptr; }

    private:
        friend class NotificationCenter;
        std::weak_ptr<State> center_;
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Registers a block for posts of `name` (every name when empty) from `object` (any
    // sender when null). With a queue, the block runs there, submitted asynchronously by
    // the post; without one, on the posting thread before the post returns. Observers run
    // in the order they were added.
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, Block block,
                                            std::shared_ptr<DispatchQueue> queue = nullptr);

    // Delivers the notification to every matching observer.
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr,
              std::optional<Dictionary> userInfo = std::nullopt);

private:
    std::shared_ptr<State> state_;
};

}  // namespace pf
