/*
 * Tests pf::TimeZone's name catalogue and lookup, its offsets from GMT on one northern-winter and
 * one northern-summer date, fixed-offset zones named "GMT±hhmm", and the splitting of an instant
 * into calendar components. Each loop wraps its checks in SCOPED_TRACE, so a failure reports the
 * zone that caused it.
 */
#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using pf::Date;
using pf::TimeZone;

TEST(TimeZoneTest, KnownNamesComeFromIcu) {
    const auto& names = TimeZone::knownNames();
    EXPECT_GT(names.size(), 300u);
    // Sortedness is checked as a property of the list itself. The size bound makes sure the list
    // is a full catalogue and not a handful of names.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* name : {"Europe/Amsterdam", "America/Los_Angeles", "UTC", "GMT"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(TimeZone::isKnownName(name));
        auto zone = TimeZone::withName(name);
        ASSERT_TRUE(zone);
        EXPECT_EQ(name, zone->name());
    }
    // Anything else, paths above all, is unknown.
    for (const char* name :
         {"", "none", "europe/amsterdam", "Europe/Amsterdam/", "../../../etc/passwd",
          "/usr/share/zoneinfo/UTC", "Europe/../UTC", "posix/Europe/Amsterdam"}) {
        SCOPED_TRACE(name);
        // Lookup is by exact, case-sensitive name. Lower case, a trailing slash, a ".." step, an
        // absolute zoneinfo path and a "posix/" prefix all miss, and isKnownName and withName must
        // agree on each of them.
        EXPECT_FALSE(TimeZone::isKnownName(name));
        EXPECT_FALSE(TimeZone::withName(name));
    }
}

TEST(TimeZoneTest, OffsetsFromGmtAtADate) {
    // Both instants are at noon UTC. Amsterdam and Los Angeles keep standard time on the first and
    // daylight saving on the second. Sydney is the other way round: 11 h in March and 10 h in
    // July.
    const Date winter = Date::fromUnixTime(1456833600);  // 2016-03-01T12:00:00Z
    const Date summer = Date::fromUnixTime(1467374400);  // 2016-07-01T12:00:00Z
    struct Case {
        const char* name;
        int winterOffset;
        int summerOffset;
    } cases[] = {
        {"UTC", 0, 0},
        {"Europe/Amsterdam", 3600, 7200},
        {"America/Los_Angeles", -8 * 3600, -7 * 3600},
        {"Asia/Kolkata", 19800, 19800},
        {"Australia/Sydney", 11 * 3600, 10 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto zone = TimeZone::withName(c.name);
        ASSERT_TRUE(zone);
        // Offsets are seconds east of GMT. Asia/Kolkata's 19800 is 5.5 h on both dates because the
        // zone changes nothing between them.
        EXPECT_EQ(c.winterOffset, zone->secondsFromGMTForDate(winter));
        EXPECT_EQ(c.summerOffset, zone->secondsFromGMTForDate(summer));
    }
    auto amsterdam = TimeZone::withName("Europe/Amsterdam");
    // The flag agrees with the offsets: Amsterdam's 7200 in July is its 3600 standard offset plus
    // one hour.
    EXPECT_FALSE(amsterdam->isDaylightSavingTimeForDate(winter));
    EXPECT_TRUE(amsterdam->isDaylightSavingTimeForDate(summer));
}

TEST(TimeZoneTest, FixedOffsets) {
    struct Case {
        int seconds;
        const char* name;
    } cases[] = {{0, "GMT"}, {5400, "GMT+0130"}, {-28800, "GMT-0800"}, {18 * 3600, "GMT+1800"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is built from the offset's hours and minutes. For example, 5400 s is 1 h 30
        // min, giving "GMT+0130", and -28800 s is -8 h, giving "GMT-0800".
        auto zone = TimeZone::withSecondsFromGMT(c.seconds);
        ASSERT_TRUE(zone);
        EXPECT_EQ(c.name, zone->name());
        EXPECT_EQ(c.seconds, zone->secondsFromGMTForDate(Date::fromUnixTime(1467374400)));
    }
    // The 18-hour limit is inclusive: one second past it on either side yields no zone.
    EXPECT_FALSE(TimeZone::withSecondsFromGMT(18 * 3600 + 1));
    EXPECT_FALSE(TimeZone::withSecondsFromGMT(-18 * 3600 - 1));
    // utc() equals the zone named "UTC" but not a zero-offset fixed zone, so zones with the same
    // offset at every date can still compare unequal.
    EXPECT_EQ(TimeZone::utc(), TimeZone::withName("UTC"));
    EXPECT_FALSE(TimeZone::utc() == *TimeZone::withSecondsFromGMT(0));
}

TEST(TimeZoneTest, ComponentsOfDate) {
    const Date date = Date::fromUnixTime(1456833600.5);  // Tuesday 2016-03-01T12:00:00.5Z
    EXPECT_EQ((pf::DateComponents{2016, 3, 1, 12, 0, 0, 500000000, 3}),
              TimeZone::utc().componentsOfDate(date));
    // Amsterdam's 3600 s March offset moves 12:00 to 13:00 and leaves the date and fraction alone.
    // In the case below, -0.75 s is whole second -1 plus 0.25 s, which gives 23:59:59 with
    // 250000000 ns on Wednesday (4).
    EXPECT_EQ((pf::DateComponents{2016, 3, 1, 13, 0, 0, 500000000, 3}),
              TimeZone::withName("Europe/Amsterdam")->componentsOfDate(date));
    // Before 1970 the fraction still counts forward from the whole second.
    EXPECT_EQ((pf::DateComponents{1969, 12, 31, 23, 59, 59, 250000000, 4}),
              TimeZone::utc().componentsOfDate(Date::fromUnixTime(-0.75)));
    // The system zone depends on the machine, so the test only checks that its name is non-empty.
    EXPECT_FALSE(TimeZone::systemTimeZone().name().empty());
}

}  // namespace
