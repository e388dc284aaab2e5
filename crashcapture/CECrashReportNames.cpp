/*
 * Maps Mach CPU numbers, report architecture enumerators and operating-system enumerators to the
 * strings crash logs print. codeTypeNameForCpuType reports success through its return value, so a
 * caller can try several CPU types and then fall back. The architecture and system lookups never
 * fail; for anything unlisted they print the raw enumerator number.
 */
#include "crashcapture/CECrashReportNames.h"

#include "platform/Format.h"

namespace cecrash {

// Writes *name only on a match and dereferences it for each listed type; on false it leaves *name
// as the caller had it.
bool codeTypeNameForCpuType(std::uint64_t cpuType, CodeTypeName* name) {
    switch (cpuType) {
        case kCpuTypeARM:
            *name = {"ARM", false};
            return true;
        case kCpuTypeARM64:
            *name = {"ARM-64", true};
            return true;
        case kCpuTypeX86:
            *name = {"X86", false};
            return true;
        case kCpuTypeX86_64:
            *name = {"X86-64", true};
            return true;
        case kCpuTypePowerPC:
            *name = {"PPC", false};
            return true;
        default:
            return false;
    }
}

// Enumerators not listed here, for example value 4, give "Unknown (4)" with 64-bit addresses.
CodeTypeName codeTypeNameForArchitecture(CECrashReportArchitecture architecture) {
    switch (architecture) {
        case CECrashReportArchitecture::ARMv6:
        case CECrashReportArchitecture::ARMv7:
            return {"ARM", false};
        case CECrashReportArchitecture::X86_32:
            return {"X86", false};
        case CECrashReportArchitecture::X86_64:
            return {"X86-64", true};
        case CECrashReportArchitecture::PPC:
            return {"PPC", false};
        default:
            return {pf::format("Unknown (%d)", static_cast<int>(architecture)), true};
    }
}

std::string operatingSystemName(CECrashReportOperatingSystem os) {
    switch (os) {
        case CECrashReportOperatingSystem::MacOSX:
        case CECrashReportOperatingSystem::iPhoneSimulator:
            return "Mac OS X";
        case CECrashReportOperatingSystem::iPhoneOS:
            return "iPhone OS";
        default:
            return pf::format("Unknown (%d)", static_cast<int>(os));
    }
}

const char* architectureName(std::uint64_t cpuType, std::uint64_t subtype, Arm64Subtype13 rule) {
    switch (cpuType) {
        case kCpuTypeX86:
            return "i386";
        case kCpuTypeX86_64:
            return "x86_64";
        case kCpuTypePowerPC:
            return "powerpc";
        case kCpuTypeARM:
            // Only subtypes 6, 9 and 11 have names; any other ARM subtype gives "arm-unknown".
            switch (subtype) {
                case 6:
                    return "armv6";
                case 9:
                    return "armv7";
                case 11:
                    return "armv7s";
                default:
                    return "arm-unknown";
            }
        case kCpuTypeARM64:
            if (subtype == 0) return "arm64";
            // Subtype 13 is the only ARM64 value whose name depends on the caller's rule; every
            // other nonzero subtype gives "arm64-unknown".
            if (subtype == 13) return rule == Arm64Subtype13::Armv8 ? "armv8" : "arm64";
            return "arm64-unknown";
        default:
            return "???";
    }
}

}  // namespace cecrash
