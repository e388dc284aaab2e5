#include "platform/RegularExpression.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pf::Range;
using pf::RegularExpression;

TEST(RegularExpressionTest, CaptureGroupsWithCaseInsensitiveMatching) {
    auto re = RegularExpression::create("(bridge)-([0-9a-f]+)(-x)?", {.caseInsensitive = true});
    ASSERT_TRUE(re);
    EXPECT_EQ(3u, re->numberOfCaptureGroups());

    auto match = re->firstMatch("found BRIDGE-00178AFFFE12 and Bridge-ab-x");
    ASSERT_TRUE(match);
    EXPECT_EQ(4u, match->numberOfRanges());
    EXPECT_EQ("BRIDGE-00178AFFFE12", match->group(0));
    EXPECT_EQ("BRIDGE", match->group(1));
    EXPECT_EQ("00178AFFFE12", match->group(2));
    // An optional group that took no part has no text and no range.
    EXPECT_EQ(std::nullopt, match->group(3));
    EXPECT_EQ(Range{}, match->range(3));
    EXPECT_EQ((Range{6, 19}), match->range(0));
    EXPECT_EQ(std::nullopt, match->group(4));

    auto all = re->matches("found BRIDGE-00178AFFFE12 and Bridge-ab-x");
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("Bridge-ab-x", all[1].group(0));
    EXPECT_EQ("-x", all[1].group(3));

    auto strict = RegularExpression::create("(bridge)-([0-9a-f]+)");
    ASSERT_TRUE(strict);
    EXPECT_FALSE(strict->firstMatch("BRIDGE-00"));
}

TEST(RegularExpressionTest, RangesCountUtf16Units) {
    auto re = RegularExpression::create("b+");
    ASSERT_TRUE(re);
    const std::string text = "\U0001F600\u00e9bb-b";  // units: pair, é, b, b, -, b
    auto all = re->matches(text);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ((Range{3, 2}), all[0].range());
    EXPECT_EQ((Range{6, 1}), all[1].range());
    EXPECT_EQ(2u, re->numberOfMatches(text));
    // A search range limits where matches may lie.
    EXPECT_EQ((Range{6, 1}), re->rangeOfFirstMatch(text, Range{5, 2}));
    EXPECT_EQ((Range{4, 1}), re->rangeOfFirstMatch(text, Range{4, 1}));
    EXPECT_EQ(Range{}, re->rangeOfFirstMatch(text, Range{0, 3}));
    // A range past the end finds nothing rather than failing.
    EXPECT_FALSE(re->firstMatch(text, Range{6, 2}));
    EXPECT_EQ(0u, re->numberOfMatches("aaa"));
}

TEST(RegularExpressionTest, MatchesDoNotOverlap) {
    // The plus-sign repair pattern: the comma ending one match cannot start the next.
    auto re = RegularExpression::create(R"((\,|\{)\s*"[^"]*"\s*:\s*\+[0-9]*\s*(\,|\}))");
    ASSERT_TRUE(re);
    auto all = re->matches(R"({"a":+1,"b":+2,"c":+3})");
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(R"({"a":+1,)", all[0].group());
    EXPECT_EQ(R"(,"c":+3})", all[1].group());
}

TEST(RegularExpressionTest, BadPatternGivesNothingAndAnError) {
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*"}) {
        SCOPED_TRACE(pattern);
        pf::ErrorPtr error;
        EXPECT_EQ(nullptr, RegularExpression::create(pattern, {}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ("NSCocoaErrorDomain", error->domain());
        EXPECT_EQ(2048, error->code());
        EXPECT_EQ(std::string("The value \u201c") + pattern + "\u201d is invalid.",
                  error->localizedDescription());
    }
    EXPECT_EQ(nullptr, RegularExpression::create("("));
}

TEST(RegularExpressionTest, OptionsReplacementAndEscaping) {
    auto literal = RegularExpression::create("a.b", {.ignoreMetacharacters = true});
    ASSERT_TRUE(literal);
    EXPECT_EQ(1u, literal->numberOfMatches("axb a.b"));

    auto lines = RegularExpression::create("^x", {.anchorsMatchLines = true});
    ASSERT_TRUE(lines);
    EXPECT_EQ(2u, lines->numberOfMatches("x\nx"));

    auto swap = RegularExpression::create("(\\w+)=(\\w+)");
    ASSERT_TRUE(swap);
    EXPECT_EQ("b=a, d=c", swap->stringByReplacingMatches("a=b, c=d", "$2=$1"));
    EXPECT_EQ("$ only", swap->stringByReplacingMatches("k=v only", "\\$"));

    const std::string special = "1+1=2? (a|b) [c] {d} ^$ \\ . / *";
    auto escaped = RegularExpression::create(RegularExpression::escapedPattern(special));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(special, escaped->firstMatch("x" + special + "x")->group());
}

}  // namespace
