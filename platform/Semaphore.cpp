#include "platform/Semaphore.h"

namespace pf {

Semaphore::Semaphore(std::int64_t value) : value_(value) {}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
    --value_;
    return true;
}

void Semaphore::signal() {
    // Notifies under the lock: a waiter often owns the semaphore on its stack and may destroy
    // it as soon as it sees the unit.
    std::lock_guard lock(mutex_);
    ++value_;
    available_.notify_one();
}

}  // namespace pf
