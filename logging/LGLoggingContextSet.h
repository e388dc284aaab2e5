#pragma once

// A set of log contexts behind a lock, shared by the context filters of several loggers
// whose queues may use it at the same time. Every member may be called from any thread.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class LGLoggingContextSet {
public:
    LGLoggingContextSet() = default;
    LGLoggingContextSet(const LGLoggingContextSet&) = delete;
    LGLoggingContextSet& operator=(const LGLoggingContextSet&) = delete;

    void addToSet(std::int32_t loggingContext);
    void removeFromSet(std::int32_t loggingContext);
    // The contexts, in no particular order.
    std::vector<std::int32_t> currentSet() const;
    bool isInSet(std::int32_t loggingContext) const;

private:
    mutable std::mutex lock_;
    std::set<std::int32_t> set_;  // guarded by lock_
};
