#pragma once

// Memory and processor readings of the analytics session report, from /proc
// (below TallyUtil::systemRoot, so tests read fixture copies). Any thread.

#include <cstdint>

// Bytes of the machine's memory that the kernel keeps for itself and locked pages
// (KernelStack + PageTables + SUnreclaim + Unevictable of /proc/meminfo): Linux's nearest
// match of the phone's wired pages.
std::uint64_t wiredMemoryUsage();
// Bytes on the active, inactive and free lists (Active, Inactive, MemFree).
std::uint64_t activeMemoryUsage();
std::uint64_t inActiveMemoryUsage();
std::uint64_t freeMemoryUsage();
// Sum over the process's threads of each one's processor use since it was last read (since
// it started, the first time), in percent of one core: 100.0 is one fully busy core. -1.0
// when the thread list or a thread's figures cannot be read.
float total_cpu_usage();
