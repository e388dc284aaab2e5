#pragma once

// Renders a decoded crash report as a plain-text crash log in the vendor's layout: process and
// system facts, the exception, every thread's stack, the crashed thread's registers and the
// loaded images. Reads the model only and never fails. Immutable; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "crashcapture/CECrashReportFormatter.h"

namespace cecrash {

// The text layout asked for; the output does not depend on it.
enum class CECrashReportTextFormat : std::int32_t { iOS = 0 };

// The platform's string-encoding numbers the formatter converts to.
inline constexpr std::uint64_t kStringEncodingASCII = 1;
inline constexpr std::uint64_t kStringEncodingUTF8 = 4;
inline constexpr std::uint64_t kStringEncodingISOLatin1 = 5;

template <class I>
class CECrashReportTextFormatter : public CECrashReportFormatter<I> {
public:
    CECrashReportTextFormatter(CECrashReportTextFormat textFormat, std::uint64_t stringEncoding)
        : textFormat_(textFormat), stringEncoding_(stringEncoding) {}

    // Returns the crash log in the stored encoding; a character it cannot hold becomes "?".
    // ASCII and ISO Latin 1 are converted, any other encoding gets UTF-8. Never sets *error.
    std::optional<pf::Data> formatReport(const CECrashReport<I>& report,
                                         pf::ErrorPtr* error) const override;

    // Returns the whole crash log.
    static std::string stringValueForCrashReport(const CECrashReport<I>& report,
                                                 CECrashReportTextFormat textFormat);
    // Returns one stack-frame line, ending in a line feed.
    static std::string formatStackFrame(const CECrashReportStackFrameInfo<I>& frame,
                                        std::int64_t frameIndex, const CECrashReport<I>& report,
                                        bool lp64);

private:
    CECrashReportTextFormat textFormat_;
    std::uint64_t stringEncoding_;
};

}  // namespace cecrash

using RPTCECrashReportTextFormatter = cecrash::CECrashReportTextFormatter<cecrash::RPT>;
using TallyCECrashReportTextFormatter = cecrash::CECrashReportTextFormatter<cecrash::Tally>;
