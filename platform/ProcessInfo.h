#pragma once

// Facts of the running process, in place of the platform's process info: the
// environment, the process name, id and arguments, the system uptime and boot
// time. Process-wide; every member may be called from any thread.
//
// Example:
//   if (auto dir = pf::ProcessInfo::processInfo().environmentValue("KX_CONTAINER_DIR")) use(*dir);

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Date.h"

namespace pf {

class ProcessInfo {
public:
    // The one instance of the process.
    static ProcessInfo& processInfo();

    ProcessInfo(const ProcessInfo&) = delete;
    ProcessInfo& operator=(const ProcessInfo&) = delete;

    // A snapshot of the environment variables.
    std::map<std::string, std::string> environment() const;
    // One environment variable, or nothing when it is not set.
    std::optional<std::string> environmentValue(std::string_view name) const;

    // The executable's file name unless set with setProcessName.
    std::string processName() const;
    void setProcessName(std::string name);
    pid_t processIdentifier() const;
    // The command line, the program as given first (from /proc/self/cmdline).
    std::vector<std::string> arguments() const;
    // Absolute path of the running executable.
    std::string executablePath() const;
    std::string hostName() const;

    // Time the system has been running (monotonic clock, sleep not counted).
    std::chrono::duration<double> systemUptime() const;
    // When the system booted, or nothing when it cannot be told.
    std::optional<Date> bootTime() const;

    unsigned processorCount() const;
    unsigned activeProcessorCount() const;
    std::uint64_t physicalMemory() const;

    // A new unique text: an upper-case UUID followed by "-<pid>-<counter>".
    std::string globallyUniqueString() const;

private:
    ProcessInfo() = default;

    mutable std::mutex mutex_;
    std::optional<std::string> processName_;  // guarded by mutex_
};

}  // namespace pf
