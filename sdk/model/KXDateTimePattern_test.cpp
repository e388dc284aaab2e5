/*
 * Each test drives KXDateTimePattern through its static readers and its writer and checks the
 * fields or text that come back. The round-trip test reads every form with patternWithTimeString,
 * checks the fields, then writes the pattern back with patternAsString, either unchanged or in the
 * canonical spelling: upper-case letters, zero-padded fields and an added default time. Other
 * tests check that dates are read as UTC, that weekly forms take today's date from the clock, that
 * malformed texts are refused, that the date reader agrees with an ICU reference formatter, which
 * values the writer refuses, and the order in which the writer picks a form.
 */
#include "sdk/model/KXDateTimePattern.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace {

// Keeps the first 10 characters of the current UTC text, its yyyy-MM-dd part; value() throws, and
// so fails the test, if the writer gives nothing.
std::string todayUTC() {
    return KXDateTimePattern::utcDateTimeString(pf::Date::now()).value().substr(0, 10);
}

TEST(KXDateTimePatternTest, ReadsAndWritesBackEachForm) {
    struct Case {
        const char* text;
        const char* written;  // null: written back unchanged
        std::int32_t days;
        KXDateTimePattern::TimeInterval interval;
        std::int64_t timer;
        // The repeat count of an R form; -1, the member's default, when the text has no R part.
        std::int64_t count;
        std::int64_t random;
    };
    // Worked examples: "T08:00:00-T09:30:00" gives 8*3600 = 28800 and 9*3600 + 30*60 = 34200.
    // "W7/A00:00:05" is written back with the mask padded to three digits and the time T00:00:00
    // added. "R/PT00:00:10" reads a count of 0 and writes "R00".
    const Case cases[] = {
        {"2014-09-20T19:35:26", nullptr, 0, {}, 0, -1, 0},
        {"2014-09-20T19:35:26A00:30:00", nullptr, 0, {}, 0, -1, 1800},
        {"2014-09-20T19:35:26a00:30:00", "2014-09-20T19:35:26A00:30:00", 0, {}, 0, -1, 1800},
        {"W124/T06:00:00", nullptr, 124, {}, 0, -1, 0},
        {"W127/", "W127/T00:00:00", 127, {}, 0, -1, 0},
        {"W7/A00:00:05", "W007/T00:00:00A00:00:05", 7, {}, 0, -1, 5},
        {"w031/t06:00:00a00:00:10", "W031/T06:00:00A00:00:10", 31, {}, 0, -1, 10},
        {"T08:00:00-T09:30:00", nullptr, 0, {28800, 34200}, 0, -1, 0},
        {"T9:00:00-T10:00:00", "T09:00:00-T10:00:00", 0, {32400, 36000}, 0, -1, 0},
        {"T08:00:00-T09:30:00garbage", "T08:00:00-T09:30:00", 0, {28800, 34200}, 0, -1, 0},
        {"W3/T08:00:00-T09:30:00", "W003/T08:00:00-T09:30:00", 3, {28800, 34200}, 0, -1, 0},
        {"PT00:10:00", nullptr, 0, {}, 600, -1, 0},
        {"pt00:10:00", "PT00:10:00", 0, {}, 600, -1, 0},
        {"PT24:00:00", nullptr, 0, {}, 86400, -1, 0},
        {"PT00:60:60", "PT01:01:00", 0, {}, 3660, -1, 0},
        {"PT1:00:00", "PT01:00:00", 0, {}, 3600, -1, 0},
        {"R/PT00:00:10", "R00/PT00:00:10", 0, {}, 10, 0, 0},
        {"R05/PT01:00:00A00:05:00", nullptr, 0, {}, 3600, 5, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = KXDateTimePattern::patternWithTimeString(c.text);
        // An ASSERT inside the loop leaves the whole test, so a failing case hides the cases after
        // it.
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(c.days, pattern->recurringDays());
        EXPECT_EQ(c.interval, pattern->timeInterval());
        EXPECT_EQ(c.timer, pattern->timer());
        EXPECT_EQ(c.count, pattern->recurringTimerInterval());
        EXPECT_EQ(c.random, pattern->randomTime());
        // Compares against the optional result, so a writer that gives nothing fails here rather
        // than throwing.
        EXPECT_EQ(std::string(c.written ? c.written : c.text), pattern->patternAsString());
    }
}

TEST(KXDateTimePatternTest, AbsoluteTimeIsUTC) {
    auto pattern = KXDateTimePattern::patternWithTimeString("2014-09-20T19:35:26");
    ASSERT_TRUE(pattern && pattern->date());
    // 1411241726 is the text taken as UTC; reading it as local time would shift the value by the
    // zone's offset.
    EXPECT_DOUBLE_EQ(1411241726.0, pattern->date()->timeIntervalSince1970());
}

TEST(KXDateTimePatternTest, RecurringTimeIsTodayInUTC) {
    // Today is taken both before and after the read, so a run that crosses UTC midnight between
    // them still passes.
    const std::string before = todayUTC();
    auto pattern = KXDateTimePattern::patternWithTimeString("W124/T06:00:00");
    const std::string after = todayUTC();
    ASSERT_TRUE(pattern && pattern->date());
    const std::string written = KXDateTimePattern::utcDateTimeString(*pattern->date()).value();
    // Characters from position 10 on are the time part, which must come from the text whatever the
    // date.
    EXPECT_EQ("T06:00:00", written.substr(10));
    EXPECT_TRUE(written.substr(0, 10) == before || written.substr(0, 10) == after);
}

TEST(KXDateTimePatternTest, RecurringTimeFollowsTheDayAcrossMidnight) {
    // The clock starts one second before UTC midnight. Advancing it 2 seconds moves the same text
    // to the next date, so the date follows the clock at read time, not the weekday mask.
    auto clock = std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1704153599.0));
    pf::ScopedClock use(clock);  // 2024-01-01T23:59:59Z
    auto before = KXDateTimePattern::patternWithTimeString("W1/T06:00:00");
    clock->advance(std::chrono::seconds(2));
    auto after = KXDateTimePattern::patternWithTimeString("W1/T06:00:00");
    ASSERT_TRUE(before && before->date() && after && after->date());
    EXPECT_EQ(KXDateTimePattern::utcDateTimeString(*before->date()), "2024-01-01T06:00:00");
    EXPECT_EQ(KXDateTimePattern::utcDateTimeString(*after->date()), "2024-01-02T06:00:00");
}

TEST(KXDateTimePatternTest, RefusesInvalidTexts) {
    const char* const texts[] = {
        "",
        "tomorrow",
        "2014-09-20T19:35:26A00:00:00",  // a zero random window is invalid
        "2014-13-20T19:35:26",           // no such month
        "2014-09-20 19:35:26",
        "T00:00:00-T09:00:00",  // a start of 0 is invalid
        "PT00:00:00",
        "PT24:00:01",
        "PT00:61:00",
        "PT00:10:00A25:00:00",
        "R100/PT00:00:10",
        "W1234/T06:00:00",
        "W12/T25:00:00",
        "W-1/T06:00:00",
        "W/T06:00:00",
        "W12/T06:00",
        "W12/T06:00:00Z",
        "W12/A00:00:05T06:00:00",
        "X2014-09-20T19:35:26",
        "2014-09-20T19:35:26Z",
        "2014-09-20T19:35:260",
        "2014-9-20T19:35:26",
        "2014-09-20T19:35:26A00:30",
        "2014-09-20T19:35:26A00:30:000",
        "2014-09-20T19:35:26B00:30:00",
        "2014-09-20T19:35:2\xd9\xa0",  // an Arabic-Indic zero is no digit here
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(KXDateTimePattern::patternWithTimeString(text).has_value());
    }
    // A Value that holds a number is not a string, so it reads as no pattern, as a null pointer
    // does.
    pf::Value number(5);
    EXPECT_FALSE(KXDateTimePattern::patternWithTimeString(&number).has_value());
    EXPECT_FALSE(KXDateTimePattern::patternWithTimeString(nullptr).has_value());
}

// The bridge's date texts are read as ICU's formatter reads them ("yyyy-MM-dd'T'HH:mm:ss", UTC,
// not lenient), whichever way the reader takes: the same date, or nothing, for each text.
TEST(KXDateTimePatternTest, ReadsDatesAsTheFormatterDoes) {
    // The reference parser uses the same pattern, a UTC zone and non-lenient parsing. A text
    // counts as read only when parsing reports no error index and uses up the whole text, so a
    // trailing space or "Z" is refused.
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss"),
                                    icu::Locale("nl_NL"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    formatter.setLenient(false);
    auto reference = [&](const std::string& text) -> std::optional<double> {
        icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
        icu::ParsePosition position(0);
        UDate parsed = formatter.parse(source, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
            return std::nullopt;
        // UDate is in milliseconds; dividing by 1000 gives the seconds that timeIntervalSince1970
        // returns.
        return parsed / 1000.0;
    };
    // The texts cover leap days, fields one past their range, years around 1600 and 1582, year
    // 0000, and wrong separators or case. The test requires only that both readers agree on each
    // one.
    const char* const texts[] = {
        "2015-01-02T03:04:05",
        "1970-01-01T00:00:00",
        "1969-12-31T23:59:59",
        "2000-02-29T12:00:00",
        "2100-02-29T12:00:00",
        "2016-02-29T23:59:59",
        "2015-02-29T00:00:00",
        "2015-04-31T00:00:00",
        "2015-00-10T00:00:00",
        "2015-13-10T00:00:00",
        "2015-12-00T00:00:00",
        "2015-12-32T00:00:00",
        "2015-06-15T24:00:00",
        "2015-06-15T23:60:00",
        "2015-06-15T23:59:60",
        "1600-01-01T00:00:00",
        "1599-12-31T23:59:59",
        "1582-10-10T00:00:00",
        "0000-01-01T00:00:00",
        "9999-12-31T23:59:59",
        "2015-1-02T03:04:05",
        "2015-01-02 03:04:05",
        "2015-01-02T03:04:05Z",
        "2015-01-02T03:04",
        "+015-01-02T03:04:05",
        "2015-01-02t03:04:05",
        "2015-01-02T03:04:05 ",
        "none",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto expected = reference(text);
        auto read = KXDateTimePattern::dateWithUTCDateTimeString(text);
        // Presence is asserted first, so the dereference below runs only when both readers gave a
        // date.
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(read->timeIntervalSince1970(), *expected);
        }
    }
}

TEST(KXDateTimePatternTest, WritesNothingForOutOfRangeValues) {
    // A default pattern has no date, a zero window and a zero timer, so no form applies.
    KXDateTimePattern empty;
    EXPECT_EQ(std::nullopt, empty.patternAsString());

    KXDateTimePattern longTimer;
    // 90000 seconds is past the 86400-second limit of a timer.
    longTimer.setTimer(90000);
    EXPECT_EQ(std::nullopt, longTimer.patternAsString());

    KXDateTimePattern tooManyRepeats;
    tooManyRepeats.setTimer(60);
    // A count of 100 needs three digits; the reader refuses "R100" as well.
    tooManyRepeats.setRecurringTimerInterval(100);
    EXPECT_EQ(std::nullopt, tooManyRepeats.patternAsString());

    KXDateTimePattern longRandom;
    longRandom.setDate(pf::Date::fromUnixTime(1411241726));
    // 86400 is the largest random window the writer accepts (A24:00:00); one second more gives
    // nothing.
    longRandom.setRandomTime(86401);
    EXPECT_EQ(std::nullopt, longRandom.patternAsString());
    longRandom.setRandomTime(86400);
    EXPECT_EQ("2014-09-20T19:35:26A24:00:00", longRandom.patternAsString());

    // A weekday mask outside seven bits would give a text the reader refuses.
    for (std::int32_t days : {-1, 128, 1000}) {
        SCOPED_TRACE(days);
        // For each bad mask, both the weekly date form and the weekly window form must refuse.
        KXDateTimePattern weekly;
        weekly.setDate(pf::Date::fromUnixTime(1411241726));
        weekly.setRecurringDays(days);
        EXPECT_EQ(std::nullopt, weekly.patternAsString());
        KXDateTimePattern window;
        window.setTimeInterval({3600, 7200});
        window.setRecurringDays(days);
        EXPECT_EQ(std::nullopt, window.patternAsString());
    }
}

TEST(KXDateTimePatternTest, DateWinsOverWindowAndTimer) {
    // With a date set, the absolute form wins over the window and the timer. Without one, a window
    // with non-zero start and end wins. A start of 0 means no window, so the timer is written.
    KXDateTimePattern pattern;
    pattern.setDate(pf::Date::fromUnixTime(1411241726));
    pattern.setTimer(600);
    pattern.setTimeInterval({3600, 7200});
    EXPECT_EQ("2014-09-20T19:35:26", pattern.patternAsString());
    pattern.setDate(std::nullopt);
    EXPECT_EQ("T01:00:00-T02:00:00", pattern.patternAsString());
    pattern.setTimeInterval({0, 7200});
    EXPECT_EQ("PT00:10:00", pattern.patternAsString());
}

TEST(KXDateTimePatternTest, ReadsTimeTexts) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // "00:00:00" and "24:00:01" give 0, which means invalid. "00:60:60" is 60*60 + 60 = 3660, so
    // minutes and seconds of 60 are accepted, but "00:61:00" is not. Two or four fields give 0.
    // "xx:01:00" gives 60, so a non-numeric hour reads as zero here.
    const Case cases[] = {{"00:00:01", 1},  {"24:00:00", 86400}, {"00:00:00", 0},
                          {"24:00:01", 0},  {"01:02", 0},        {"1:2:3:4", 0},
                          {"xx:01:00", 60}, {"00:60:60", 3660},  {"00:61:00", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.seconds, KXDateTimePattern::timeWithTruncatedTimeString(c.text));
    }
    // A text without an A part gives 0; a zero-length random window gives -1.
    EXPECT_EQ(0, KXDateTimePattern::randomTimeWithTimeString("PT00:10:00"));
    EXPECT_EQ(-1, KXDateTimePattern::randomTimeWithTimeString("PT00:10:00A00:00:00"));
    // The search starts at the second character.
    EXPECT_EQ(0, KXDateTimePattern::randomTimeWithTimeString("A00:00:10"));
    // With one character in front, the same A part is found and gives its 10 seconds.
    EXPECT_EQ(10, KXDateTimePattern::randomTimeWithTimeString("xA00:00:10"));
}

}  // namespace
