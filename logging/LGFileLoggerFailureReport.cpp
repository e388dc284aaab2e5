#include "logging/LGFileLoggerFailureReport.h"

#include "logging/LGAbstractLogger.h"

void LGFileLoggerFailureReport::report(std::string_view message) {
    // Past the bound nothing is counted, so the count cannot wrap.
    if (count_.load(std::memory_order_relaxed) >= kReported) return;
    const int count = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count > kReported) return;
    LGAbstractLogger::reportFailure(message);
    if (count == kReported) LGAbstractLogger::reportFailure(closingLine_);
}
