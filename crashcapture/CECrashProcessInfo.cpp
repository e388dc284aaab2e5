/*
 * Reads a process's facts from Linux procfs. initWithProcessID parses /proc/<pid>/stat for the
 * command name, parent id and start ticks, and turns the ticks into wall-clock time using the boot
 * time from /proc/stat. It then reads TracerPid from /proc/<pid>/status. currentProcessInfo is the
 * same call with the own id. A missing or malformed stat record gives null, while a missing status
 * record or btime line only leaves traced false or the boot offset 0.
 */
#include "crashcapture/CECrashProcessInfo.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

namespace {

// Reads the whole file as bytes. It returns nothing only when the file cannot be opened, so an
// empty file yields an empty string.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns the seconds since the epoch at boot, from the "btime N" line, or 0 when /proc/stat or
// that line is absent. The search includes the leading newline, so btime must start a line. 7 is
// the length of "\nbtime ", so stoll starts at the number.
std::int64_t bootTimeSeconds() {
    auto stat = readFile("/proc/stat");
    if (!stat) return 0;
    auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return 0;
    return std::stoll(stat->substr(at + 7));
}

}  // namespace

template <class I>
std::shared_ptr<CECrashProcessInfo<I>> CECrashProcessInfo<I>::currentProcessInfo() {
    return initWithProcessID(getpid());
}

template <class I>
std::shared_ptr<CECrashProcessInfo<I>> CECrashProcessInfo<I>::initWithProcessID(pid_t processID) {
    auto stat = readFile("/proc/" + std::to_string(processID) + "/stat");
    if (!stat) return nullptr;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses: it ends at the last ')'.
    auto open = stat->find('(');
    auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
    std::string comm = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // fields[0] is the state (field 3); ppid is field 4, starttime field 22.
    if (fields.size() < 20) return nullptr;
    auto info = std::make_shared<CECrashProcessInfo>();
    info->processID_ = processID;
    info->parentProcessID_ = static_cast<pid_t>(std::stol(fields[1]));
    // The start time is in clock ticks since boot. With 100 ticks per second, 12345 ticks give
    // boot + 123 s and 45 * 1000000 / 100 = 450000 µs. When the tick rate is not positive, the
    // start time stays zero.
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::uint64_t ticks = std::stoull(fields[19]);
    if (ticksPerSecond > 0) {
        info->startTime_.seconds =
            bootTimeSeconds() +
            static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(ticksPerSecond));
        info->startTime_.microseconds =
            static_cast<std::int64_t>(ticks % static_cast<std::uint64_t>(ticksPerSecond) * 1000000 /
                                      static_cast<std::uint64_t>(ticksPerSecond));
    }
    std::size_t valid =
        utf8_valid_prefix<I>(reinterpret_cast<const std::uint8_t*>(comm.data()), comm.size());
    // The count returned is used as a prefix length. kProcessNameUtf8Prefix picks between keeping
    // that prefix and accepting only a fully valid name. An empty name is never stored either way.
    if constexpr (I::kProcessNameUtf8Prefix) {
        if (valid > 0) info->processName_ = comm.substr(0, valid);
    } else {
        // Taken whole as UTF-8, or not at all.
        if (valid == comm.size() && !comm.empty()) info->processName_ = comm;
    }
    // 11 is the length of "\nTracerPid:". stol skips the whitespace before the number, and any
    // nonzero tracer id marks the process as traced. If the file or line is absent, traced stays
    // false.
    if (auto status = readFile("/proc/" + std::to_string(processID) + "/status")) {
        auto at = status->find("\nTracerPid:");
        if (at != std::string::npos) info->traced_ = std::stol(status->substr(at + 11)) != 0;
    }
    return info;
}

// The definitions live in this file, so only these two instances are built and can be linked.
template class CECrashProcessInfo<RPT>;
template class CECrashProcessInfo<Tally>;

}  // namespace cecrash
