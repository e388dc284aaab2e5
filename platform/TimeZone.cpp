/*
 * Pairs a zone name with a shared, never-modified ICU time zone. Named zones are accepted only
 * when the name is in a sorted, deduplicated list of ICU's zone IDs built once per process. Fixed
 * offsets become a rule-free SimpleTimeZone named GMT±HHMM, and the process zone falls back to UTC
 * when ICU cannot determine it. Offset, daylight saving and calendar-field queries convert the
 * Date to Unix milliseconds for ICU and return 0, false or empty components when ICU fails.
 */
#include "platform/TimeZone.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/Format.h"

namespace pf {
namespace {

// 18 hours, 64800 seconds, the widest offset withSecondsFromGMT accepts either way.
constexpr int kMaxOffsetSeconds = 18 * 3600;

// ICU's dates are milliseconds since 1970.
double unixMilliseconds(Date date) { return date.timeIntervalSince1970() * 1000.0; }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<std::string> loadKnownNames() {
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    if (U_FAILURE(status) || !ids) return names;
    while (const icu::UnicodeString* id = ids->snext(status)) {
        // Stops at the first error, keeping the names read so far.
        if (U_FAILURE(status)) break;
        names.push_back(utf8(*id));
    }
    // Sorting and removing duplicates lets isKnownName binary-search the list.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

TimeZone::TimeZone(std::string name, std::shared_ptr<const icu::TimeZone> zone)
    : name_(std::move(name)), zone_(std::move(zone)) {}

const std::vector<std::string>& TimeZone::knownNames() {
    // Built on the first call; C++ makes that initialization thread-safe.
    static const std::vector<std::string> names = loadKnownNames();
    return names;
}

bool TimeZone::isKnownName(std::string_view name) {
    const auto& names = knownNames();
    // std::less<> compares the string_view against each std::string without building a string.
    return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

std::optional<TimeZone> TimeZone::withName(std::string_view name) {
    // Text that is not on the list yields nothing and never reaches createTimeZone.
    if (!isKnownName(name)) return std::nullopt;
    std::shared_ptr<const icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()))));
    if (!zone) return std::nullopt;
    return TimeZone(std::string(name), std::move(zone));
}

std::optional<TimeZone> TimeZone::withSecondsFromGMT(int seconds) {
    if (seconds < -kMaxOffsetSeconds || seconds > kMaxOffsetSeconds) return std::nullopt;
    std::string name = "GMT";
    if (seconds != 0) {
        // Whole minutes form the name: 5400 gives "GMT+0130" and -28800 gives "GMT-0800". Leftover
        // seconds are dropped from the name but kept in the offset below.
        int minutes = std::abs(seconds) / 60;
        name += pf::format("%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    auto zone = std::make_shared<const icu::SimpleTimeZone>(
        seconds * 1000, icu::UnicodeString::fromUTF8(icu::StringPiece(name)));
    return TimeZone(std::move(name), std::move(zone));
}

TimeZone TimeZone::utc() {
    // One UTC zone is built on the first call; each call returns a copy sharing the same ICU zone.
    static const TimeZone zone = [] {
        std::shared_ptr<const icu::TimeZone> icuZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
        return TimeZone("UTC", std::move(icuZone));
    }();
    return zone;
}

TimeZone TimeZone::systemTimeZone() {
    std::shared_ptr<const icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone) return utc();
    icu::UnicodeString id;
    zone->getID(id);
    std::string name = utf8(id);
    // ICU reports an undeterminable zone as "Etc/Unknown" at offset 0.
    if (name.empty() || name == "Etc/Unknown") return utc();
    return TimeZone(std::move(name), std::move(zone));
}

int TimeZone::secondsFromGMTForDate(Date date) const {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // false says the date is in UTC, not local time. raw and dst are milliseconds: 3600000 +
    // 3600000 gives 7200 seconds.
    zone_->getOffset(unixMilliseconds(date), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTimeForDate(Date date) const {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(unixMilliseconds(date), false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

DateComponents TimeZone::componentsOfDate(Date date) const {
    DateComponents components;
    double unixSeconds = date.timeIntervalSince1970();
    // NaN or infinite dates give all-zero components.
    if (!std::isfinite(unixSeconds)) return components;
    // floor keeps the fraction non-negative before 1970: -0.25 gives whole -1 and 750000000
    // nanoseconds.
    double whole = std::floor(unixSeconds);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*zone_, icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return components;
    calendar.setTime(whole * 1000.0, status);
    // The extended year keeps years before 1 AD as zero or negative numbers instead of
    // era-relative years.
    components.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU's months count from 0.
    components.month = calendar.get(UCAL_MONTH, status) + 1;
    components.day = calendar.get(UCAL_DATE, status);
    components.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    components.minute = calendar.get(UCAL_MINUTE, status);
    components.second = calendar.get(UCAL_SECOND, status);
    components.weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    // The cap keeps a product that rounds up to 1e9 within one second.
    components.nanosecond = std::min(999999999, static_cast<int>((unixSeconds - whole) * 1e9));
    // status carries through every get, so any failure returns empty components.
    if (U_FAILURE(status)) return DateComponents{};
    return components;
}

}  // namespace pf
