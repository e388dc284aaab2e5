/*
 * Reports memory figures and process CPU usage from /proc files under TallyUtil::systemRoot(). The
 * memory functions reread /proc/meminfo on every call, sum the named kB entries, and return bytes.
 * total_cpu_usage lists this process's threads and reads each thread's tick count. It measures
 * that count against the sample kept from the previous call, or against the thread's lifetime when
 * the thread is new, and replaces the samples under gCpuMutex.
 */
#include "analytics/support/TallySystemStats.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "analytics/support/TallyUtil.h"
#include "platform/Clock.h"

namespace {

// The kB figures of /proc/meminfo by name; empty when it cannot be read.
std::map<std::string, std::uint64_t> readMeminfo() {
    std::map<std::string, std::uint64_t> figures;
    std::ifstream file(TallyUtil::systemRoot() + "/proc/meminfo");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        std::uint64_t kilobytes = 0;
        // Only lines whose value starts with a number are kept, so "MemFree: 1024 kB" stores
        // MemFree as 1024.
        if (rest >> kilobytes) figures[line.substr(0, colon)] = kilobytes;
    }
    if (figures.empty()) TallyUtil::log(2, "Failed to fetch vm statistics");
    return figures;
}

std::uint64_t meminfoBytes(std::initializer_list<const char*> names) {
    const auto figures = readMeminfo();
    std::uint64_t kilobytes = 0;
    for (const char* name : names) {
        auto it = figures.find(name);
        if (it != figures.end()) kilobytes += it->second;
    }
    // Kilobytes times 1024 gives bytes. Missing names add nothing, so an unreadable meminfo
    // reports 0.
    return kilobytes * 1024;
}

struct ThreadSample {
    std::uint64_t ticks = 0;  // user + system clock ticks
    pf::Clock::TimePoint at;
};

std::mutex gCpuMutex;
std::map<std::string, ThreadSample> gLastSamples;  // guarded by gCpuMutex, by thread id

// utime + stime (fields 14 and 15) and starttime (22) of a /proc/.../stat line.
bool parseThreadStat(const std::string& line, std::uint64_t* ticks, std::uint64_t* startTicks) {
    // The name in parentheses may contain spaces or ')', so fields are found after the last ')',
    // skipping the space that follows it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // Fields after the name start at 3 (state).
    for (int index = 3; fields >> field; ++index) {
        try {
            if (index == 14) utime = std::stoull(field);
            if (index == 15) stime = std::stoull(field);
            // starttime is the last field needed, so parsing stops there; a line with fewer fields
            // returns false.
            if (index == 22) {
                *startTicks = std::stoull(field);
                *ticks = utime + stime;
                return true;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

double uptimeSeconds() {
    std::ifstream file(TallyUtil::systemRoot() + "/proc/uptime");
    double seconds = 0;
    file >> seconds;
    return seconds;
}

}  // namespace

std::uint64_t wiredMemoryUsage() {
    return meminfoBytes({"KernelStack", "PageTables", "SUnreclaim", "Unevictable"});
}
std::uint64_t activeMemoryUsage() { return meminfoBytes({"Active"}); }
std::uint64_t inActiveMemoryUsage() { return meminfoBytes({"Inactive"}); }
std::uint64_t freeMemoryUsage() { return meminfoBytes({"MemFree"}); }

float total_cpu_usage() {
    const std::string taskDirectory = TallyUtil::systemRoot() + "/proc/self/task";
    DIR* directory = ::opendir(taskDirectory.c_str());
    if (!directory) return -1.0f;
    std::vector<std::string> threads;
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') threads.emplace_back(entry->d_name);
    }
    ::closedir(directory);  // the thread list goes back to the system

    // Clock ticks per second convert the tick counts into seconds.
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto now = pf::Clock::current()->now();
    std::lock_guard lock(gCpuMutex);
    std::map<std::string, ThreadSample> samples;
    double usage = 0;  // on the scale of 1000 per core, summed
    for (const auto& thread : threads) {
        std::ifstream file(taskDirectory + "/" + thread + "/stat");
        std::string line;
        std::uint64_t ticks = 0, startTicks = 0;
        // A single thread whose stat cannot be read or parsed makes the whole call return -1.
        if (!std::getline(file, line) || !parseThreadStat(line, &ticks, &startTicks)) return -1.0f;
        double busySeconds = 0, elapsedSeconds = 0;
        auto last = gLastSamples.find(thread);
        // The previous sample is used only when the count has not gone backwards. Otherwise usage
        // is measured over the thread's life: uptime 1000 s and a start at 90,000 ticks of 100 per
        // second give 100 s.
        if (last != gLastSamples.end() && ticks >= last->second.ticks) {
            busySeconds = static_cast<double>(ticks - last->second.ticks) / ticksPerSecond;
            elapsedSeconds = std::chrono::duration<double>(now - last->second.at).count();
        } else {
            busySeconds = static_cast<double>(ticks) / ticksPerSecond;
            elapsedSeconds = uptimeSeconds() - static_cast<double>(startTicks) / ticksPerSecond;
        }
        // Each thread counts for at most one full core, which is 1000 on this scale.
        if (elapsedSeconds > 0) usage += std::min(1.0, busySeconds / elapsedSeconds) * 1000.0;
        samples[thread] = {ticks, now};
    }
    // Replacing the map drops the samples of threads that have exited.
    gLastSamples = std::move(samples);
    // The sum is scaled to percent of one core, so two fully busy threads give 200.
    return static_cast<float>(usage / 1000.0 * 100.0);
}
