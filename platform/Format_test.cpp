/*
 * Checks pf::format against expected strings: printf conversions, C-locale output while the
 * process runs in a German locale, "%@" descriptions of strings, objects, optionals and pf::Value,
 * conversions that do not fit their argument, and long output with an embedded NUL. Most tests
 * first build a table pairing each expected text with pf::format's output, then compare every row
 * in one loop under a SCOPED_TRACE, so a failure names its row. The locale test relies on
 * ProcessLocale to put the previous locale back when the test leaves scope.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace {

// Has a description() member and no Object base, so makeArg sends it through makeObjectArg's
// HasDescription branch; both "%@" and a mismatched numeric conversion print "described".
struct Described {
    std::string description() const { return "described"; }
};

// An Object without a description() member, so "%@" prints the default "<ClassName: 0x…>" form
// built from this className(); the last check of PrintsDescriptionsForAt compares against that
// form.
class Lamp : public pf::Object {
public:
    std::string className() const override { return "KXLamp"; }
};

// Sets the process locale for the test's scope and puts the previous one back.
class ProcessLocale {
public:
    // A null name only queries the current locale; the result is copied into previous_ before the
    // second setlocale call, because that call may overwrite the string the first one returned.
    explicit ProcessLocale(const char* name) {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        previous_ = previous ? previous : "C";
        // active_ records whether the requested locale exists on this machine; the destructor
        // restores previous_ either way.
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

// Worked rows: 300 under %hhd keeps its low byte, 300 − 256 = 44, and 65535 under %hd wraps to −1;
// −1 under %x prints ffffffff because an int keeps its 4-byte size; 0xE9 under %C becomes the
// UTF-8 bytes of é.
TEST(FormatTest, PrintfConversions) {
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        {"42", pf::format("%d", 42)},
        {"-7|+7| 7", pf::format("%i|%+d|% d", -7, 7, 7)},
        {"   42|42   |00042", pf::format("%5d|%-5d|%05d", 42, 42, 42)},
        {"4294967295", pf::format("%u", 4294967295u)},
        {"9223372036854775807", pf::format("%ld", std::numeric_limits<long>::max())},
        {"-9223372036854775808", pf::format("%lld", std::numeric_limits<long long>::min())},
        {"18446744073709551615", pf::format("%llu", std::numeric_limits<std::uint64_t>::max())},
        {"123", pf::format("%qd", 123LL)},
        {"17", pf::format("%zu", sizeof(char[17]))},
        {"ff|FF|0xff|377", pf::format("%x|%X|%#x|%o", 255, 255, 255, 255)},
        {"1.500000|1.50|1.5e+00|0.0001", pf::format("%f|%.2f|%.1e|%g", 1.5, 1.5, 1.5, 0.0001)},
        {"   3.14", pf::format("%*.*f", 7, 2, 3.14159)},
        {"3.14   |", pf::format("%*.2f|", -7, 3.14159)},
        {"A|  z", pf::format("%c|%3c", 'A', 'z')},
        {"abc|ab|  abc|abc  ", pf::format("%s|%.2s|%5s|%-5s", "abc", "abc", "abc", "abc")},
        {"100%", pf::format("%d%%", 100)},
        {"0x0", pf::format("%p", static_cast<const void*>(nullptr))},
        {"2 1", pf::format("%2$d %1$d", 1, 2)},
        {"-1|ffffffff", pf::format("%d|%x", -1, -1)},
        {"44|-1", pf::format("%hhd|%hd", 300, 65535)},
        {"é", pf::format("%C", 0xE9)},
        {"no conversions", pf::format("no conversions")},
    };
    // Every row goes through the same EXPECT_EQ, so the trace with the expected text is what tells
    // rows apart in a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, c.actual);
    }
}

TEST(FormatTest, WritesTheCLocaleWhateverTheProcessLocale) {
    ProcessLocale german("de_DE.UTF-8");
    // Fails instead of skipping when the locale cannot be set, since without it the test would
    // prove nothing about locale independence.
    ASSERT_TRUE(german.active()) << "de_DE.UTF-8 is missing; scripts/setup generates it";
    // The process locale really is in effect: plain snprintf writes a decimal comma.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    ASSERT_STREQ("1,5", buffer);

    EXPECT_EQ("1.5", pf::format("%.1f", 1.5));
    EXPECT_EQ("1.5", pf::format("%@", 1.5));
    // %e, %g and the ' flag are the conversions whose output depends on the locale; in the C
    // locale the ' flag groups nothing, so 1234567 stays unbroken.
    EXPECT_EQ("1.500000e+00|1.5|1234567", pf::format("%e|%g|%'d", 1.5, 1.5, 1234567));
    // The thread's locale is back after the call.
    std::snprintf(buffer, sizeof buffer, "%.1f", 2.5);
    EXPECT_STREQ("2,5", buffer);
}

TEST(FormatTest, PrintsDescriptionsForAt) {
    // A null C string and an empty shared_ptr both print "(null)", under %s as well as %@, because
    // makeArg turns them into the kNull text.
    const char* nullText = nullptr;
    std::shared_ptr<Described> nullObject;
    auto lamp = std::make_shared<Lamp>();
    // Long enough not to fit std::string's inline buffer, so the row checks text held in a
    // separate heap allocation.
    std::string text = "a string longer than the small-string buffer of std::string";
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        {text, pf::format("%@", text)},
        {"view", pf::format("%@", std::string_view("view"))},
        {"literal", pf::format("%@", "literal")},
        {"described", pf::format("%@", Described{})},
        {"described", pf::format("%@", std::make_shared<Described>())},
        {"described", pf::format("%@", std::make_shared<const Described>())},
        {"(null)|(null)|(null)", pf::format("%@|%@|%s", nullObject, nullText, nullText)},
        {"(null)|5", pf::format("%@|%@", std::optional<int>(), std::optional<int>(5))},
        {"12|-3|0.1|1", pf::format("%@|%@|%@|%@", 12, -3, 0.1, true)},
        {"[described]", pf::format("[%@]", Described{})},
        {"hue|42|1.5|1|0", pf::format("%@|%@|%@|%@|%@", pf::Value("hue"), pf::Value(42),
                                      pf::Value(1.5), pf::Value(true), pf::Value(false))},
        {"(\n    1,\n    two\n)", pf::format("%@", pf::Value::makeArray({1, "two"}))},
        // Numbers inside a Value still work with numeric conversions.
        {"42|1.50|  abc",
         pf::format("%d|%.2f|%5.1d", pf::Value(42), pf::Value(1.5), pf::Value("abc"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, c.actual);
    }
    // The expected side prints the lamp's own address with %p, so the comparison holds whatever
    // address the allocation gets.
    EXPECT_EQ(pf::format("<KXLamp: %p>", static_cast<const void*>(lamp.get())),
              pf::format("%@", lamp));
}

// Worked rows: 3.7 truncates to 3, NaN gives 0 and 1e300 clamps to the int64 maximum
// 9223372036854775807; 1 << 40 = 1099511627776 needs more than 32 bits, so it shows %d prints an
// int64 at full size.
TEST(FormatTest, MismatchedConversionsNeverReadGarbage) {
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        // A text for a number prints the text.
        {"abc", pf::format("%d", "abc")},
        {"abc", pf::format("%f", std::string("abc"))},
        {"described", pf::format("%x", Described{})},
        // Numbers convert between numeric conversions.
        {"3", pf::format("%d", 3.7)},
        {"2.000000", pf::format("%f", 2)},
        {"0", pf::format("%d", std::numeric_limits<double>::quiet_NaN())},
        {"9223372036854775807", pf::format("%d", 1e300)},
        // A number for a text prints its description; an int64 for %d is not truncated.
        {"7|1099511627776", pf::format("%s|%d", 7, std::int64_t{1} << 40)},
        // Missing arguments print a marker; extra ones are ignored.
        {"1 (missing)", pf::format("%d %d", 1)},
        {"1", pf::format("%d", 1, 2)},
        {"(missing)", pf::format("%@")},
        {"(missing)", pf::format("%5$d", 1)},
        // Unknown conversions, %n and a trailing '%' are copied as written.
        {"%n|%k|%", pf::format("%n|%k|%", 1)},
        {"%5", pf::format("%5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, c.actual);
    }
}

TEST(FormatTest, LongOutputAndEmbeddedNul) {
    // %301d needs 300 spaces of padding, more than a small fixed buffer would hold.
    EXPECT_EQ(std::string(300, ' ') + "1", pf::format("%301d", 1));
    // The expected string is built with an explicit length of 3, so the NUL written by %c must be
    // kept as a byte rather than end the result.
    EXPECT_EQ(std::string("a\0b", 3), pf::format("a%cb", '\0'));
    std::string big(10000, 'x');
    // Two 10000-byte arguments check that long texts are copied whole, both through %@ and through
    // %s.
    EXPECT_EQ(big + big, pf::format("%@%s", big, big));
}

}  // namespace
