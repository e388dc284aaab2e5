/*
 * Defines the mask KX_LOG tests; relaxed stores order no other data.
 */
#include "logging/KXLogging.h"

std::atomic<std::int32_t> sdkLogLevel{0};

void KXLogging::setLogLevel(std::int32_t logLevel) {
    sdkLogLevel.store(logLevel, std::memory_order_relaxed);
}
