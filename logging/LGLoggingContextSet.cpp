/*
 * Implements the locked context set: each member holds the mutex for its whole body, so inserts,
 * erases and lookups from several loggers' queues never overlap. std::set ignores duplicate
 * inserts and erases of absent contexts.
 */
#include "logging/LGLoggingContextSet.h"

void LGLoggingContextSet::addToSet(std::int32_t loggingContext) {
    std::lock_guard lock(lock_);
    set_.insert(loggingContext);
}

void LGLoggingContextSet::removeFromSet(std::int32_t loggingContext) {
    std::lock_guard lock(lock_);
    set_.erase(loggingContext);
}

std::vector<std::int32_t> LGLoggingContextSet::currentSet() const {
    std::lock_guard lock(lock_);
    return {set_.begin(), set_.end()};
}

bool LGLoggingContextSet::isInSet(std::int32_t loggingContext) const {
    std::lock_guard lock(lock_);
    return set_.contains(loggingContext);
}
