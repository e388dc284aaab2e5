#pragma once

// A failure of the file logger that can repeat without end (once per record, per attempt or
// per file): the first ten of each kind in the process are printed with
// LGAbstractLogger::reportFailure, the tenth followed by the kind's closing line; later ones
// are dropped, so a broken folder or disk cannot flood standard error.

#include <atomic>
#include <string_view>

class LGFileLoggerFailureReport {
public:
    explicit constexpr LGFileLoggerFailureReport(std::string_view closingLine)
        : closingLine_(closingLine) {}
    LGFileLoggerFailureReport(const LGFileLoggerFailureReport&) = delete;
    LGFileLoggerFailureReport& operator=(const LGFileLoggerFailureReport&) = delete;

    void report(std::string_view message);

private:
    static constexpr int kReported = 10;
    const std::string_view closingLine_;
    std::atomic<int> count_{0};
};
