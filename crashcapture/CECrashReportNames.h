#pragma once

// Names the crash logs print for a report's processor types, architectures and operating
// systems, shared by the engine's text formatter and the reporting SDK's: one table of the
// Mach CPU numbers reports store. Pure functions; any thread.

#include <cstdint>
#include <string>

#include "crashcapture/CECrashReportInfo.h"

namespace cecrash {

// Mach CPU types as reports store them.
inline constexpr std::uint64_t kCpuTypeX86 = 7;
inline constexpr std::uint64_t kCpuTypeX86_64 = 0x1000007;
inline constexpr std::uint64_t kCpuTypeARM = 12;
inline constexpr std::uint64_t kCpuTypeARM64 = 0x100000C;
inline constexpr std::uint64_t kCpuTypePowerPC = 18;

// A log's "Code Type" and whether addresses print 64 bits wide.
struct CodeTypeName {
    std::string name;
    bool lp64 = true;
};

// The code type of a Mach CPU type; false for a type the logs do not name.
bool codeTypeNameForCpuType(std::uint64_t cpuType, CodeTypeName* name);
// The code type of the report's architecture, "Unknown (<number>)" (64 bits wide) for others.
CodeTypeName codeTypeNameForArchitecture(CECrashReportArchitecture architecture);

// "Mac OS X" (also for the simulator), "iPhone OS", or "Unknown (<number>)".
std::string operatingSystemName(CECrashReportOperatingSystem os);

// How an image list names ARM64 subtype 13: the engine's log says "armv8", the reporting
// SDK's log takes it for plain "arm64".
enum class Arm64Subtype13 { Armv8, Arm64 };

// An image's architecture: "i386", "x86_64", "powerpc", "armv6", "armv7", "armv7s",
// "arm-unknown", "arm64", "armv8" (see above), "arm64-unknown", or "???" for other CPU types.
const char* architectureName(std::uint64_t cpuType, std::uint64_t subtype, Arm64Subtype13 rule);

}  // namespace cecrash
