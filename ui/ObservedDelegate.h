#pragma once

// A controller's delegate slot that tells observers whenever a new delegate is set, in place
// of key-value observing of a "delegate" property. The delegate is not retained. Observers
// are called in the order they were added, after the slot holds the new value.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ui {

template <typename Delegate>
class ObservedDelegate {
public:
    using Observer = std::function<void(const std::shared_ptr<Delegate>& delegate)>;

    std::shared_ptr<Delegate> get() const { return delegate_.lock(); }
    void set(std::weak_ptr<Delegate> delegate) {
        delegate_ = std::move(delegate);
        auto current = delegate_.lock();
        // A copy: an observer may set the delegate again or remove itself.
        std::vector<Observer> observers;
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
        for (const auto& observer : observers) observer(current);
    }
    // Returns an identifier for removeObserver.
    std::uint64_t addObserver(Observer observer) {
        observers_[++lastId_] = std::move(observer);
        return lastId_;
    }
    void removeObserver(std::uint64_t id) { observers_.erase(id); }

private:
    std::weak_ptr<Delegate> delegate_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t lastId_ = 0;
};

}  // namespace ui
