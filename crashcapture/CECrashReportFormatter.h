#pragma once

// What turns a decoded crash report into bytes of some format. Implementations say on which
// thread they may run; the text formatter runs on any.

#include <optional>

#include "crashcapture/CECrashReport.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace cecrash {

template <class I>
class CECrashReportFormatter {
public:
    virtual ~CECrashReportFormatter() = default;

    // Returns the report's bytes in this formatter's format, or nothing with *error set.
    virtual std::optional<pf::Data> formatReport(const CECrashReport<I>& report,
                                                 pf::ErrorPtr* error) const = 0;
};

}  // namespace cecrash

using RPTCECrashReportFormatter = cecrash::CECrashReportFormatter<cecrash::RPT>;
using TallyCECrashReportFormatter = cecrash::CECrashReportFormatter<cecrash::Tally>;
