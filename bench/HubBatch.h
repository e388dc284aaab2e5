// A timed batch of asynchronous records through the logging hub, as the hub's benchmarks send
// it beside spdlog's: the same record ("record %d of %@", formatted on the calling thread), timed
// until flushLog() returned, so every record reached its loggers.
#pragma once

#include <chrono>

#include "logging/LGLog.h"

namespace kx_bench {

inline constexpr int kHubBatch = 10000;

inline double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// Sends kHubBatch records through the hub; returns the microseconds until flushLog() returned.
inline double hubBatch() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHubBatch; ++i) {
        LGLog::log(true, kLGLogLevelAll, kLGLogFlagInfo, 1, __FILE__, __func__, __LINE__, {},
                   "record %d of %@", i, "the benchmark");
    }
    LGLog::flushLog();
    return microsecondsSince(start);
}

}  // namespace kx_bench
