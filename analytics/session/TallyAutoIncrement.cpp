/*
 * Hands out per-counter sequence numbers from one shared instance, taking the instance's lock on
 * every call.
 */
#include "analytics/session/TallyAutoIncrement.h"

std::shared_ptr<TallyAutoIncrement> TallyAutoIncrement::instance() {
    // A function-local static is initialised once even under concurrent first calls, so every
    // caller gets the same instance.
    static const auto shared = std::make_shared<TallyAutoIncrement>();
    return shared;
}

std::int32_t TallyAutoIncrement::nextCountFor(std::int32_t counter) {
    std::lock_guard lock(mutex_);
    // For a new counter, operator[] inserts 0, so the first call returns 1.
    std::int32_t& value = counters_[counter];
    // Wraps as the 32-bit counter it is, without overflowing signed arithmetic.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
    return value;
}

void TallyAutoIncrement::resetAll() {
    std::lock_guard lock(mutex_);
    counters_.clear();
}

std::map<std::int32_t, std::int32_t> TallyAutoIncrement::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}
