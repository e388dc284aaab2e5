#pragma once

// Facts of a process from the kernel's process record (/proc/<pid>/stat and status): id, short
// command name (cut to its longest valid UTF-8 prefix, none when that is empty; the second
// instance takes it whole when it is valid UTF-8 and else none), parent id,
// start time and whether it is being traced. Immutable; any thread.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crashcapture/crashtime/Instance.h"

namespace cecrash {

template <class I>
class CECrashProcessInfo {
public:
    struct StartTime {
        std::int64_t seconds = 0;
        std::int64_t microseconds = 0;
    };

    // The own process's facts, or null when the record cannot be read.
    static std::shared_ptr<CECrashProcessInfo> currentProcessInfo();
    // The facts of processID, or null when the record cannot be read.
    static std::shared_ptr<CECrashProcessInfo> initWithProcessID(pid_t processID);

    pid_t processID() const { return processID_; }
    const std::optional<std::string>& processName() const { return processName_; }
    pid_t parentProcessID() const { return parentProcessID_; }
    bool isTraced() const { return traced_; }
    StartTime startTime() const { return startTime_; }

private:
    pid_t processID_ = 0;
    std::optional<std::string> processName_;
    pid_t parentProcessID_ = 0;
    StartTime startTime_;
    bool traced_ = false;
};

}  // namespace cecrash

using RPTCECrashProcessInfo = cecrash::CECrashProcessInfo<cecrash::RPT>;
using TallyCECrashProcessInfo = cecrash::CECrashProcessInfo<cecrash::Tally>;
