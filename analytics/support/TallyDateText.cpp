/*
 * Formats an optional date for logs as a UTC timestamp from one static POSIX-locale formatter, or
 * "(null)" when absent.
 */
#include "analytics/support/TallyDateText.h"

#include "platform/DateFormatter.h"

std::string tallyDateDescription(std::optional<pf::Date> date) {
    if (!date) return "(null)";
    static const pf::DateFormatter formatter({.dateFormat = "yyyy-MM-dd HH:mm:ss Z",
                                              .localeIdentifier = "en_US_POSIX",
                                              .timeZone = pf::TimeZone::utc()});
    return formatter.stringFromDate(*date);
}
