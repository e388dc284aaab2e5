#pragma once

// Numbered counters that hand out the ids of events (counter 2) and errors
// (counter 1). One instance per process; any thread (one lock on the instance).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class TallyAutoIncrement {
public:
    static std::shared_ptr<TallyAutoIncrement> instance();

    TallyAutoIncrement() = default;
    TallyAutoIncrement(const TallyAutoIncrement&) = delete;
    TallyAutoIncrement& operator=(const TallyAutoIncrement&) = delete;

    // Returns the counter's next value (1 for a new counter) and keeps it.
    std::int32_t nextCountFor(std::int32_t counter);
    // Forgets every counter, so ids start at 1 again.
    void resetAll();
    // A copy of the counters (counter number -> last value given out).
    std::map<std::int32_t, std::int32_t> counters() const;

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::int32_t> counters_;  // guarded by mutex_
};
