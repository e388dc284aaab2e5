#pragma once

// Writes and reads dates as text with ICU's date patterns (the platform's own syntax, such as
// "yyyy-MM-dd'T'HH:mm:ss") or date and time styles, in a fixed locale and time zone. Reading is
// strict by default: the whole text must match the pattern, otherwise there is no date.
// Settings may change at any time; every call is serialized by an internal lock, so one
// formatter may be shared between threads.
//
// Example:
//   pf::DateFormatter formatter({.dateFormat = "yyyy-MM-dd'T'HH:mm:ss",
//                                .localeIdentifier = "nl_NL", .timeZone = pf::TimeZone::utc()});
//   std::optional<pf::Date> date = formatter.dateFromString("2015-06-01T12:30:00");

#include <unicode/uversion.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/TimeZone.h"

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace pf {

// The platform's date and time styles.
enum class DateFormatterStyle { None, Short, Medium, Long, Full };

struct DateFormatterOptions {
    // An ICU date pattern; when empty, the styles below decide.
    std::string dateFormat = {};
    // An ICU locale identifier ("nl_NL", "en_US_POSIX"); empty for the process's locale.
    std::string localeIdentifier = {};
    // The zone dates are written and read in; the system zone when absent.
    std::optional<TimeZone> timeZone = {};
    DateFormatterStyle dateStyle = DateFormatterStyle::None;
    DateFormatterStyle timeStyle = DateFormatterStyle::None;
    // Writes "today", "yesterday" and the like in the date style.
    bool doesRelativeDateFormatting = false;
    // Lets reading accept out-of-range fields and loose text.
    bool lenient = false;
};

class DateFormatter {
public:
    explicit DateFormatter(DateFormatterOptions options = {});
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // Returns the text of the date; empty when there is neither a pattern nor a style, or ICU
    // cannot write the date.
    std::string stringFromDate(Date date) const;
    // Returns the date the whole text stands for, or nothing when it does not match.
    std::optional<Date> dateFromString(std::string_view text) const;

    DateFormatterOptions options() const;
    std::string dateFormat() const;
    TimeZone timeZone() const;
    // Setting a pattern makes it win over the styles; setting a style clears the pattern.
    void setDateFormat(std::string dateFormat);
    void setLocaleIdentifier(std::string localeIdentifier);
    void setTimeZone(TimeZone timeZone);
    void setDateStyle(DateFormatterStyle style);
    void setTimeStyle(DateFormatterStyle style);
    void setDoesRelativeDateFormatting(bool relative);
    void setLenient(bool lenient);

private:
    // Builds format_ from options_ when a setting changed. Requires mutex_.
    icu::DateFormat* formatLocked() const;

    mutable std::mutex mutex_;
    DateFormatterOptions options_;                     // guarded by mutex_
    TimeZone zone_;                                    // guarded by mutex_
    mutable std::unique_ptr<icu::DateFormat> format_;  // guarded by mutex_; null until built
    mutable bool dirty_ = true;                        // guarded by mutex_
};

}  // namespace pf
