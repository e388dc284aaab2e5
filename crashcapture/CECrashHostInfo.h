#pragma once

// The kernel's release as three numbers, from the system value "kern.osrelease" (the device
// profile's kernel release). Immutable; any thread.

#include <cstdint>
#include <memory>

#include "crashcapture/crashtime/Instance.h"

namespace cecrash {

struct CECrashHostInfoVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t revision = 0;
};

template <class I>
class CECrashHostInfo {
public:
    static std::shared_ptr<CECrashHostInfo> currentHostInfo();
    // Null (after a log line) when the value cannot be read; a text that does not scan fully
    // keeps the numbers read so far (after a log line).
    static std::shared_ptr<CECrashHostInfo> init();

    CECrashHostInfoVersion darwinVersion() const { return darwinVersion_; }

private:
    CECrashHostInfoVersion darwinVersion_;
};

}  // namespace cecrash

using RPTCECrashHostInfo = cecrash::CECrashHostInfo<cecrash::RPT>;
using TallyCECrashHostInfo = cecrash::CECrashHostInfo<cecrash::Tally>;
