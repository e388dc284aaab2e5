#pragma once

// Turns a decoded crash report into the plain-text crash log the service takes ("Report
// Version:  104"): frames in the app's own images as base plus offset, others with their
// symbol names. Also names architectures and lists the app's image UUIDs. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crashcapture/CECrashReport.h"

class RPTCrashReportTextFormatter {
public:
    RPTCrashReportTextFormatter() = delete;

    // One of the app's own images.
    struct AppUUID {
        std::string uuid;  // 32 lower-case hexadecimal digits, or "???"
        std::string arch;
        std::string type;  // "app" for the executable, else "framework"
    };

    // The whole crash log; a missing or empty reporter key is written as "???".
    static std::string stringValueForCrashReport(
        const RPTCECrashReport& report, const std::optional<std::string>& crashReporterKey);
    // The app's images, by base address.
    static std::vector<AppUUID> arrayOfAppUUIDsForCrashReport(const RPTCECrashReport& report);
    static std::string rpt_archNameFromCPUType(std::uint64_t cpuType, std::uint64_t subType);
    static std::string rpt_archNameFromImageInfo(const RPTCECrashReportBinaryImageInfo& image);
    // One frame line, ending in a line feed.
    static std::string rpt_formatStackFrame(const RPTCECrashReportStackFrameInfo& frame,
                                            std::int64_t frameIndex, const RPTCECrashReport& report,
                                            bool lp64);
    // The selector name a register points at. ELF images carry no "__objc_methname" section,
    // so there is never one here.
    static std::optional<std::string> selectorForRegisterWithName(
        std::string_view name, const RPTCECrashReportThreadInfo& thread,
        const RPTCECrashReport& report);
};
