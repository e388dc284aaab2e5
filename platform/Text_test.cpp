/*
 * GoogleTest cases check each pf::text function against fixed texts whose byte, UTF-16 unit and
 * grapheme counts are noted beside them. The tests cover lengths and cluster splits, byte-bounded
 * prefix and suffix cuts, UTF-16 substrings and cluster ranges, conversions, case folding and
 * mapping, UTF-8 validation and secret masking. Most tests loop over a table of cases under
 * SCOPED_TRACE, so a failure names its input.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace text = pf::text;

// Test texts, spelled out so the bytes are unambiguous.
const std::string kEAcute = "\u00e9";              // 2 bytes, 1 unit
// "e" is 1 byte and U+0301 is 2, which together form one cluster.
const std::string kEWithMark = "e\u0301";          // 3 bytes, 2 units, 1 character
const std::string kGrin = "\U0001F600";            // 4 bytes, surrogate pair
// Two regional indicator symbols, 4 bytes and 2 units each, form one cluster.
const std::string kFlag = "\U0001F1F3\U0001F1F1";  // NL flag: 8 bytes, 4 units
// Three 4-byte emoji joined by two 3-byte zero-width joiners: 12 + 6 = 18 bytes, 3 × 2 + 2 = 8
// units, one cluster.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes

TEST(TextTest, Utf16LengthAndComposedCharacters) {
    struct Case {
        std::string text;
        std::size_t units;
        std::size_t characters;
    } cases[] = {
        {"", 0, 0},         {"hello", 5, 5}, {"h" + kEAcute + "llo " + kGrin, 8, 7},
        {kEWithMark, 2, 1}, {kFlag, 4, 1},   {kFamily, 8, 1},
        {"a\r\nb", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.units, text::utf16Length(c.text));
        EXPECT_EQ(c.characters, text::composedCharacterCount(c.text));
        EXPECT_EQ(c.characters, text::composedCharacterSequences(c.text).size());
    }
    // Each piece is a whole cluster, never a lone mark or half a flag.
    EXPECT_EQ((std::vector<std::string>{"a", kEWithMark, kGrin, kFlag}),
              text::composedCharacterSequences("a" + kEWithMark + kGrin + kFlag));
}

// Example: two flags with maxBytes 12 are 16 bytes with indicator starts at 0, 4, 8 and 12. The
// prefix cut at 12 is not a cluster boundary and backs up to 8; the suffix start at 4 moves
// forward to 8; each keeps one flag.
TEST(TextTest, ByteBoundedCutsKeepCharactersWhole) {
    const std::string mixed = "a" + kEWithMark + "b";  // bytes: a | e U+0301 | b = 5
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string prefix;
        std::string suffix;
    } cases[] = {
        {"abc", 5, "abc", "abc"},
        {"abc", 3, "abc", "abc"},
        {"abc", 2, "ab", "bc"},
        {"abc", 0, "", ""},
        {"a" + kEAcute, 2, "a", kEAcute},
        {mixed, 4, "a" + kEWithMark, kEWithMark + "b"},
        {mixed, 3, "a", "b"},
        {mixed, 2, "a", "b"},
        {"x" + kGrin, 4, "x", kGrin},
        {"x" + kGrin, 3, "x", ""},
        {kGrin + "x", 3, "", "x"},
        {kFlag + kFlag, 12, kFlag, kFlag},
        {kFlag, 7, "", ""},
        {kFamily + "z", 17, "", "z"},
        {"a\r\nb", 2, "a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.maxBytes));
        EXPECT_EQ(c.prefix, text::prefixFittingBytes(c.text, c.maxBytes));
        EXPECT_EQ(c.suffix, text::suffixFittingBytes(c.text, c.maxBytes));
    }
}

TEST(TextTest, SubstringsByUtf16Range) {
    // Units: a (0), high and low surrogates (1, 2), b (3), é (4).
    const std::string s = "a" + kGrin + "b" + kEAcute;  // units: a, hi, lo, b, é
    EXPECT_EQ(5u, text::utf16Length(s));
    EXPECT_EQ(kGrin, text::substringWithRange(s, {1, 2}));
    EXPECT_EQ("b" + kEAcute, text::substringFromIndex(s, 3));
    EXPECT_EQ("a", text::substringToIndex(s, 1));
    EXPECT_EQ(s, text::substringToIndex(s, 5));
    EXPECT_EQ("", text::substringFromIndex(s, 5));
    // Half a surrogate pair cannot be written as UTF-8.
    EXPECT_EQ("a\uFFFD", text::substringToIndex(s, 2));
    // 4 + 2 = 6 reaches past the 5 units.
    EXPECT_FALSE(text::substringWithRange(s, {4, 2}));
    EXPECT_FALSE(text::substringWithRange(s, {6, 0}));
    // A kNotFound location must fail without overflowing location + length.
    EXPECT_FALSE(text::substringWithRange(s, {pf::kNotFound, 1}));
    EXPECT_FALSE(text::substringFromIndex(s, 6));

    const std::string marks = "x" + kEWithMark + kGrin;  // units: x, e, U+0301, hi, lo
    // Index 2 is the combining mark, whose cluster starts at "e" (1) and spans 2 units.
    EXPECT_EQ((pf::Range{1, 2}), text::rangeOfComposedCharacterSequenceAtIndex(marks, 2));
    EXPECT_EQ((pf::Range{1, 2}), text::rangeOfComposedCharacterSequenceAtIndex(marks, 1));
    // Index 4 is a low surrogate; the range still starts at its pair's start, 3.
    EXPECT_EQ((pf::Range{3, 2}), text::rangeOfComposedCharacterSequenceAtIndex(marks, 4));
    EXPECT_EQ((pf::Range{0, 1}), text::rangeOfComposedCharacterSequenceAtIndex(marks, 0));
    EXPECT_FALSE(text::rangeOfComposedCharacterSequenceAtIndex(marks, 5));
}

TEST(TextTest, Utf16Conversions) {
    EXPECT_EQ(u"a\u00e9\U0001F600", text::toUtf16("a" + kEAcute + kGrin));
    EXPECT_EQ("a" + kEAcute + kGrin, text::fromUtf16(u"a\u00e9\U0001F600"));
    // A lone high surrogate cannot be written as UTF-8.
    EXPECT_EQ("\uFFFD", text::fromUtf16(std::u16string(1, char16_t{0xD83D})));
    // Bad UTF-8 reads as U+FFFD.
    EXPECT_EQ(u"a\uFFFDb", text::toUtf16("a\xFF"
                                         "b"));
}

TEST(TextTest, CaseFoldingAndCaseMapping) {
    struct Case {
        std::string a;
        std::string b;
        std::weak_ordering order;
    } cases[] = {
        {"Hue", "hUE", std::weak_ordering::equivalent},
        {"STRASSE", "stra\u00dfe", std::weak_ordering::equivalent},
        {"\u00c9cole", "e\u0301COLE", std::weak_ordering::equivalent},
        {"apple", "Banana", std::weak_ordering::less},
        {"b", "A", std::weak_ordering::greater},
        {"", "a", std::weak_ordering::less},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(c.order, text::compareCaseInsensitive(c.a, c.b));
        EXPECT_EQ(c.order == std::weak_ordering::equivalent, text::equalsCaseInsensitive(c.a, c.b));
    }
    EXPECT_EQ("hue " + kEAcute, text::lowercase("HuE \u00c9"));
    EXPECT_EQ("STRASSE \u00c9", text::uppercase("stra\u00dfe " + kEAcute));
    // The root locale's rules: no Turkish dotless i whatever the process locale.
    EXPECT_EQ("i", text::lowercase("I"));
}

TEST(TextTest, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {std::string("zero\0byte", 9), true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // e-acute, euro sign, emoji
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},          // U+FFFF, U+10FFFF
        {"\x80", false},                                 // stray continuation byte
        {"\xc0\xaf", false},                             // overlong "/"
        {"\xe0\x80\xaf", false},                         // overlong, three bytes
        {"\xed\xa0\x80", false},                         // a surrogate
        {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xe2\x82", false},                             // cut short
        {"ok\xff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(c.valid, pf::text::isValidUtf8(c.text));
    }
    // Only the first sequence is measured; the bytes after it are ignored.
    EXPECT_EQ(3u, pf::text::utf8SequenceLength("\xe2\x82\xac rest"));
    EXPECT_EQ(0u, pf::text::utf8SequenceLength(""));
}

TEST(TextTest, MasksEveryOccurrenceOfEverySecretInOnePass) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string masked;
    };
    const Case cases[] = {
        {"GET /api/u1/lights", {"u1"}, "GET /api/********/lights"},
        {"u1 and u1", {"u1"}, "******** and ********"},
        {"aaa", {"aa"}, "********"},           // overlapping occurrences: one mask
        {"abcd", {"ab", "cd"}, "********"},    // touching occurrences of two secrets
        {"xabx", {"ab", "abx"}, "x********"},  // one inside the other
        {"nothing here", {"u1", ""}, "nothing here"},
        {"", {"u1"}, ""},
        {"a*b", {"*"}, "a********b"},  // a secret the mask itself holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.masked, text::maskSecrets(c.text, c.secrets));
    }
    // A long reply made of nothing but the name.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "key1 ";
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "******** ";
    EXPECT_EQ(expected, text::maskSecrets(many, {"key1"}));
}

}  // namespace
