#pragma once

// How a reporter captures crashes: the handler type (0 signal handlers, 1 Mach exception
// server) and the symbolication strategy (bit 0 symbol tables, bit 1 class metadata).
// Immutable value.

#include <cstdint>

#include "crashcapture/crashtime/Instance.h"

namespace cecrash {

template <class I>
class CECrashReporterConfig {
public:
    CECrashReporterConfig() = default;
    CECrashReporterConfig(std::uint64_t signalHandlerType, std::uint64_t symbolicationStrategy)
        : signalHandlerType_(signalHandlerType), symbolicationStrategy_(symbolicationStrategy) {}

    static CECrashReporterConfig defaultConfiguration() { return {}; }

    std::uint64_t signalHandlerType() const { return signalHandlerType_; }
    std::uint64_t symbolicationStrategy() const { return symbolicationStrategy_; }

private:
    std::uint64_t signalHandlerType_ = 0;
    std::uint64_t symbolicationStrategy_ = 0;
};

}  // namespace cecrash

using RPTCECrashReporterConfig = cecrash::CECrashReporterConfig<cecrash::RPT>;
using TallyCECrashReporterConfig = cecrash::CECrashReporterConfig<cecrash::Tally>;
