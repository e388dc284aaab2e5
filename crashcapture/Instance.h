#pragma once

// The engine's two instances. Crash-time code is templates over one of these tags, explicitly
// instantiated in the crash-time library, so that each instance has its own statics (signal
// lists, image list, crash writer) and neither shares handlers with the other.

#include <cstdint>

namespace cecrash {

// The crash-reporting SDK's instance.
struct RPT {
    static constexpr const char* kClassPrefix = "RPTCECrash";
    static constexpr std::uint64_t kReportFileLimit = 262144;
};

// The analytics SDK's instance (instantiated once its differences are built).
struct Tally {
    static constexpr const char* kClassPrefix = "TallyCECrash";
    static constexpr std::uint64_t kReportFileLimit = 65536;
};

}  // namespace cecrash
