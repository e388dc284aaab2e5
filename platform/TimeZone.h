#pragma once

// A time zone on ICU's zone data. Names come only from ICU's own list of zone IDs: a name from
// outside is looked up in that list and never used to open a file. An immutable value, cheap to
// copy and safe to share between threads.
//
// Example:
//   if (auto zone = pf::TimeZone::withName(bridgeZoneName)) {
//       int offset = zone->secondsFromGMTForDate(pf::Date::now());
//   }

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Date.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace pf {

// A date broken into Gregorian calendar fields in some time zone.
struct DateComponents {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0;
    int weekday = 0;  // 1 = Sunday to 7 = Saturday
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

class TimeZone {
public:
    // Returns the zone of a known name (see isKnownName), or nothing for any other text.
    static std::optional<TimeZone> withName(std::string_view name);
    // Returns a fixed-offset zone named "GMT" (offset 0) or like "GMT+0130" / "GMT-0800";
    // nothing beyond 18 hours either way.
    static std::optional<TimeZone> withSecondsFromGMT(int seconds);
    // Returns the zone named "UTC".
    static TimeZone utc();
    // Returns the process's zone as ICU determines it (TZ, then the system setting); "UTC"
    // when it cannot tell.
    static TimeZone systemTimeZone();

    // True when ICU lists the name as a zone ID (case-sensitive, as the platform's lookup).
    static bool isKnownName(std::string_view name);
    // Returns ICU's zone IDs, sorted. Computed once per process.
    static const std::vector<std::string>& knownNames();

    const std::string& name() const { return name_; }
    // Returns the zone's offset from GMT at the date, daylight saving time included.
    int secondsFromGMTForDate(Date date) const;
    bool isDaylightSavingTimeForDate(Date date) const;
    // Returns the Gregorian calendar fields of the date in this zone.
    DateComponents componentsOfDate(Date date) const;

    // The ICU zone, for the date formatter; never modified.
    const icu::TimeZone& icuTimeZone() const { return *zone_; }

    // Zones are equal when their names are.
    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name_ == b.name_; }

private:
    TimeZone(std::string name, std::shared_ptr<const icu::TimeZone> zone);

    std::string name_;
    std::shared_ptr<const icu::TimeZone> zone_;
};

}  // namespace pf
