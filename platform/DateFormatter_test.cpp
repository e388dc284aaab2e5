/*
 * Checks DateFormatter against fixed UTC instants: pattern round trips in several locales, strict
 * and lenient reading, offsets in the text and a named zone with daylight saving, styles with
 * relative formatting, and one formatter shared by four threads. Each expected instant is given as
 * Unix seconds and compared after writing the date and reading the text back.
 */
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using pf::Date;
using pf::DateFormatter;
using pf::DateFormatterStyle;

// DateFormatter cannot be copied; returning the prvalue works because C++17 elides the copy.
DateFormatter utcFormatter(std::string pattern, std::string locale) {
    return DateFormatter({.dateFormat = std::move(pattern),
                          .localeIdentifier = std::move(locale),
                          .timeZone = pf::TimeZone::utc()});
}

TEST(DateFormatterTest, PatternsReadAndWrittenInUtc) {
    struct Case {
        const char* pattern;
        const char* locale;
        const char* text;
        // Seconds since the Unix epoch; a fraction checks the SSS field, e.g. 978307200.25 is the
        // reference date 2001-01-01 00:00:00 plus 250 milliseconds.
        double unixTime;
    } cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss", "nl_NL", "2015-06-01T12:30:00", 1433161800},
        {"yyyy-MM-dd'T'HH:mm:ss", "nl_NL", "2001-01-01T00:00:00", 978307200},
        {"yyyy-MM-dd'T'HH:mm:ss", "nl_NL", "1999-12-31T23:59:59", 946684799},
        {"yyyy-MM-dd HH:mm:ss:SSS", "en_US_POSIX", "2001-01-01 00:00:00:250", 978307200.25},
        {"yyyy/MM/dd HH:mm:ss:SSS", "en_US_POSIX", "2016/03/01 12:00:00:125", 1456833600.125},
        {"yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'", "en_US_POSIX", "2016-03-01T12:00:00Z", 1456833600},
        {"yyyy-MM-dd'T'HH:mm:ssZ", "en_US_POSIX", "2016-03-01T12:00:00+0000", 1456833600},
        {"EEE, dd MMM yyyy HH:mm:ss", "en_US_POSIX", "Tue, 01 Mar 2016 12:00:00", 1456833600},
        {"d MMMM yyyy HH:mm", "nl_NL", "1 maart 2016 12:00", 1456833600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        DateFormatter formatter = utcFormatter(c.pattern, c.locale);
        EXPECT_EQ(c.text, formatter.stringFromDate(Date::fromUnixTime(c.unixTime)));
        auto date = formatter.dateFromString(c.text);
        ASSERT_TRUE(date);
        // Compared as doubles because reading goes through milliseconds divided by 1000.
        EXPECT_DOUBLE_EQ(c.unixTime, date->timeIntervalSince1970());
    }
}

TEST(DateFormatterTest, StrictReadingRefusesMismatches) {
    DateFormatter formatter = utcFormatter("yyyy-MM-dd'T'HH:mm:ss", "nl_NL");
    // Each text fails a different way: wrong separator, month 13, February 30, hour 25, missing
    // seconds, text after or before the date, and a word.
    for (const char* text : {"", "2015-06-01 12:30:00", "2015-13-01T12:30:00",
                             "2015-02-30T00:00:00", "2015-06-01T25:00:00", "2015-06-01T12:30",
                             "2015-06-01T12:30:00junk", "junk2015-06-01T12:30:00", "yesterday"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(formatter.dateFromString(text));
    }
    // A lenient formatter rolls an out-of-range month over into the next year.
    formatter.setLenient(true);
    // Month 13 of 2015 is taken as January 2016, which writing the date back shows.
    auto rolled = formatter.dateFromString("2015-13-01T00:00:00");
    ASSERT_TRUE(rolled);
    EXPECT_EQ("2016-01-01T00:00:00", formatter.stringFromDate(*rolled));
}

TEST(DateFormatterTest, OffsetsAndZones) {
    DateFormatter formatter = utcFormatter("yyyy-MM-dd'T'HH:mm:ssZ", "en_US_POSIX");
    // The offset in the text wins over the formatter's zone.
    EXPECT_EQ(Date::fromUnixTime(1456833600), formatter.dateFromString("2016-03-01T13:00:00+0100"));

    auto amsterdam = pf::TimeZone::withName("Europe/Amsterdam");
    ASSERT_TRUE(amsterdam);
    formatter.setDateFormat("yyyy-MM-dd HH:mm");
    formatter.setTimeZone(*amsterdam);
    // Amsterdam is UTC+1 on 2016-03-01, so 12:00 UTC prints as 13:00; on 2016-07-01 (1467374400,
    // 12:00 UTC) daylight saving makes it 14:00, and reading that back gives the same instant.
    EXPECT_EQ("2016-03-01 13:00", formatter.stringFromDate(Date::fromUnixTime(1456833600)));
    EXPECT_EQ("2016-07-01 14:00", formatter.stringFromDate(Date::fromUnixTime(1467374400)));
    EXPECT_EQ(Date::fromUnixTime(1467374400), formatter.dateFromString("2016-07-01 14:00"));
    EXPECT_EQ("Europe/Amsterdam", formatter.timeZone().name());
}

TEST(DateFormatterTest, StylesAndEmptySettings) {
    DateFormatter formatter({.localeIdentifier = "en_US", .timeZone = pf::TimeZone::utc()});
    // Neither pattern nor style: empty text, no date.
    EXPECT_EQ("", formatter.stringFromDate(Date::fromUnixTime(1456833600)));
    EXPECT_FALSE(formatter.dateFromString("3/1/16"));

    formatter.setDateStyle(DateFormatterStyle::Short);
    EXPECT_EQ("3/1/16", formatter.stringFromDate(Date::fromUnixTime(1456833600)));
    formatter.setDateStyle(DateFormatterStyle::Medium);
    EXPECT_EQ("Mar 1, 2016", formatter.stringFromDate(Date::fromUnixTime(1456833600)));

    // Relative formatting names today (by the real clock) and leaves old dates as they are.
    formatter.setDoesRelativeDateFormatting(true);
    EXPECT_EQ("Mar 1, 2016", formatter.stringFromDate(Date::fromUnixTime(1456833600)));
    // Depends on the real clock and the formatter's UTC zone, so that the current instant falls on
    // today.
    EXPECT_EQ("Today", formatter.stringFromDate(Date::fromUnixTime(std::time(nullptr))));

    // A pattern set after a style wins.
    formatter.setDateFormat("yyyy");
    EXPECT_EQ("2016", formatter.stringFromDate(Date::fromUnixTime(1456833600)));
    // A year alone reads as January 1 at midnight UTC: 1451606400 is 2016-01-01T00:00:00Z.
    EXPECT_EQ(Date::fromUnixTime(1451606400), formatter.dateFromString("2016"));
}

TEST(DateFormatterTest, SharedBetweenThreads) {
    DateFormatter formatter = utcFormatter("yyyy-MM-dd'T'HH:mm:ss", "nl_NL");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread checks 200 distinct days, at offsets t*200+i from 2015-06-01 12:30 UTC, and
        // counts only in its own slot of failures, so the counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Date date = Date::fromUnixTime(1433161800 + 86400.0 * (t * 200 + i));
                if (formatter.dateFromString(formatter.stringFromDate(date)) != date) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}

}  // namespace
