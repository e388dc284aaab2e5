// The crash report decoder over arbitrary bytes: decoding must end in a report or an error,
// and whatever decodes must format as a text crash log.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crashcapture/CECrashReport.h"
#include "crashcapture/CECrashReportTextFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pf::ErrorPtr error;
    auto report = RPTCECrashReport::initWithData(std::span<const std::uint8_t>(data, size), &error);
    if (!report) return 0;
    RPTCECrashReportTextFormatter formatter(cecrash::CECrashReportTextFormat::iOS,
                                            cecrash::kStringEncodingASCII);
    auto bytes = formatter.formatReport(*report, nullptr);
    if (bytes && bytes->empty()) __builtin_trap();
    for (const auto& thread : report->threads()) {
        for (const auto& frame : thread->stackFrames())
            report->imageForAddress(frame->instructionPointer());
    }
    return 0;
}
