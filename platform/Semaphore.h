#pragma once

// A counting semaphore, as dispatch_semaphore: wait() takes one unit, blocking while
// none is left; signal() returns one. Shared between threads by reference.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pf {

class Semaphore {
public:
    explicit Semaphore(std::int64_t value);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one unit, blocking until one is available.
    void wait();
    // Takes one unit if one becomes available within the timeout (real time); false otherwise.
    bool waitFor(std::chrono::nanoseconds timeout);
    // Returns one unit and wakes one waiter.
    void signal();

private:
    std::mutex mutex_;
    std::condition_variable available_;
    std::int64_t value_;  // guarded by mutex_
};

}  // namespace pf
