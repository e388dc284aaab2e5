#pragma once

// The lighting SDK's log switch: a process-wide mask (1 error, 2 warning, 4 info),
// 0 at start, and the one statement SDK code logs with. A statement whose flag is not
// in the mask does nothing at all: its arguments are not even evaluated. Otherwise it
// hands the message synchronously to the logging hub with the mask as level, context 1,
// and the caller's file, function and line.
//
// Example:
//   KX_LOG(kLGLogFlagInfo, "request %@ took %d ms", identifier, milliseconds);

#include <atomic>
#include <cstdint>

#include "logging/LGLog.h"

// The mask; read by every logging thread without a lock, written by KXLogging::setLogLevel.
extern std::atomic<std::int32_t> sdkLogLevel;

// The context every SDK record carries.
inline constexpr std::int32_t kKXLogContext = 1;

class KXLogging {
public:
    KXLogging() = delete;

    // Stores the mask; the SDK entry object passes 7 to enable logging and 0 to disable it.
    static void setLogLevel(std::int32_t logLevel);
};

#define KX_LOG(flag, ...) KX_LOG_AS(__func__, flag, __VA_ARGS__)

// KX_LOG naming another operation than the enclosing function (a shared step logging for
// the call it serves).
#define KX_LOG_AS(function, flag, ...)                                                       \
    do {                                                                                     \
        const std::int32_t kx_log_mask_ = ::sdkLogLevel.load(std::memory_order_relaxed);     \
        if ((kx_log_mask_ & (flag)) != 0) {                                                  \
            ::LGLog::log(false, kx_log_mask_, (flag), ::kKXLogContext, __FILE__, (function), \
                         __LINE__, ::pf::Value(), __VA_ARGS__);                              \
        }                                                                                    \
    } while (0)
