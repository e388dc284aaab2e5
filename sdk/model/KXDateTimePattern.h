#pragma once

// The bridge's time-pattern text as a value: absolute time, weekly recurring time, time
// window, weekly time window, timer and recurring timer, each with an optional random
// window. Every time, date and duration is written and read in UTC. A plain value; the
// class operations are pure and may run on any thread.
//
// Example:
//   auto pattern = KXDateTimePattern::patternWithTimeString("PT00:10:00A00:01:00");
//   if (pattern) use(pattern->timer(), pattern->randomTime());  // 600, 60

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Value.h"

class KXDateTimePattern {
public:
    // Seconds after midnight of a time window; 0 in either means no window.
    struct TimeInterval {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        friend bool operator==(const TimeInterval&, const TimeInterval&) = default;
    };

    // The largest weekday mask the "W" forms carry (seven weekday bits).
    static constexpr std::int32_t kMaxRecurringDays = 127;

    KXDateTimePattern() = default;

    std::int32_t recurringDays() const { return recurringDays_; }
    void setRecurringDays(std::int32_t recurringDays) { recurringDays_ = recurringDays; }
    const std::optional<pf::Date>& date() const { return date_; }
    void setDate(std::optional<pf::Date> date) { date_ = date; }
    TimeInterval timeInterval() const { return timeInterval_; }
    void setTimeInterval(TimeInterval timeInterval) { timeInterval_ = timeInterval; }
    std::int64_t timer() const { return timer_; }
    void setTimer(std::int64_t timer) { timer_ = timer; }
    std::int64_t recurringTimerInterval() const { return recurringTimerInterval_; }
    void setRecurringTimerInterval(std::int64_t count) { recurringTimerInterval_ = count; }
    std::int64_t randomTime() const { return randomTime_; }
    void setRandomTime(std::int64_t randomTime) { randomTime_ = randomTime; }

    // Returns the bridge text of the pattern, or nothing when the pattern describes nothing
    // writable (no date, window or timer; a value out of range; a weekday mask outside
    // 0..127).
    [[nodiscard]] std::optional<std::string> patternAsString() const;

    // The per-form writers; each returns nothing when its fields are out of range.
    [[nodiscard]] std::optional<std::string> absoluteTimeAsString() const;
    [[nodiscard]] std::optional<std::string> recurringTimeAsString() const;
    [[nodiscard]] std::optional<std::string> timeIntervalAsString() const;
    [[nodiscard]] std::optional<std::string> recurringTimeIntervalAsString() const;
    [[nodiscard]] std::optional<std::string> timerAsString() const;
    [[nodiscard]] std::optional<std::string> recurringTimerAsString() const;
    // Returns "A%02d:%02d:%02d" (random window) or "T%02d:%02d:%02d" of 1..86400 seconds.
    [[nodiscard]] static std::optional<std::string> randomTimeAsStringWithTime(
        std::int64_t seconds);
    [[nodiscard]] static std::optional<std::string> truncatedTimeAsStringWithTime(
        std::int64_t seconds);

    // Reads a bridge time text; returns nothing when it is none of the six forms or a value in
    // it is out of range. The Value overload treats anything but a string as no pattern.
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithTimeString(
        std::string_view text);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithTimeString(
        const pf::Value* value);

    // The per-form readers: each takes the part of the text its recogniser matched and the
    // whole text (for the random part).
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithAbsoluteTimeString(
        std::string_view matched, std::string_view whole);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithRecurringTimeString(
        std::string_view matched, std::string_view whole);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithTimeIntervalString(
        std::string_view matched, std::string_view whole);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithRecurringTimeIntervalString(
        std::string_view matched, std::string_view whole);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithTimerString(
        std::string_view matched, std::string_view whole);
    [[nodiscard]] static std::optional<KXDateTimePattern> patternWithRecurringTimerString(
        std::string_view matched, std::string_view whole);

    // Returns the seconds of the whole text's random part: 0 when it has none, -1 when its
    // time is invalid.
    static std::int64_t randomTimeWithTimeString(std::string_view whole);
    // Reads "HH:MM:SS" into 1..86400 seconds; 0 means invalid.
    static std::int64_t timeWithTruncatedTimeString(std::string_view text);

    // Formats a date as "yyyy-MM-dd'T'HH:mm:ss" in UTC; nothing for a date ICU cannot format.
    [[nodiscard]] static std::optional<std::string> utcDateTimeString(pf::Date date);
    // Reads "yyyy-MM-dd'T'HH:mm:ss" in UTC; nothing unless the whole text is a valid date.
    [[nodiscard]] static std::optional<pf::Date> dateWithUTCDateTimeString(std::string_view text);

private:
    std::int32_t recurringDays_ = 0;
    std::optional<pf::Date> date_;
    TimeInterval timeInterval_;
    std::int64_t timer_ = 0;
    std::int64_t recurringTimerInterval_ = -1;
    std::int64_t randomTime_ = 0;
};
