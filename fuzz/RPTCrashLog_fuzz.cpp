// The text crash log over whatever the decoder makes of arbitrary bytes: every report it
// accepts must format without a fault, and the app UUID list must be drawn from the same model.

#include <cstddef>
#include <cstdint>
#include <span>

#include "reporting/crash/RPTCrashReportTextFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto report =
        RPTCECrashReport::initWithData(std::span<const std::uint8_t>(data, size), nullptr);
    if (!report) return 0;
    (void)RPTCrashReportTextFormatter::stringValueForCrashReport(*report, std::string("key"));
    (void)RPTCrashReportTextFormatter::arrayOfAppUUIDsForCrashReport(*report);
    return 0;
}
