#include "platform/RegularExpression.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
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

// A name of a million dot-separated parts: the engine keeps a step to backtrack to for each
// part, and its backtracking stack runs out long before the end.
std::string longName() {
    std::string name;
    for (int i = 0; i < 1000000; ++i) name += "a.";
    return name + "a";
}

TEST(RegularExpressionTest, AGiveUpIsAnErrorNotNoMatch) {
    auto re = RegularExpression::create(R"([\w-]+(?:\.[\w-]+)+)");
    ASSERT_TRUE(re);
    // The prefix takes 2 + 1 UTF-16 units before "x.y", and "x.y " 4 more before the long name.
    const std::string text = "\U0001F600 x.y " + longName() + " b.c";
    struct Case {
        const char* name;
        std::string text;
        std::size_t matches;
        std::optional<std::size_t> giveUpLocation;
    };
    const Case cases[] = {
        {"no match", "x y z", 0, std::nullopt},
        {"matches", "x.y b.c", 2, std::nullopt},
        {"a match, then a give-up", text, 1, 7},
        {"a give-up first", longName(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A search that goes well clears an earlier error.
        pf::ErrorPtr error = std::make_shared<const pf::Error>("earlier", 1);
        EXPECT_EQ(c.matches, re->matches(c.text, std::nullopt, &error).size());
        EXPECT_EQ(c.giveUpLocation, RegularExpression::giveUpLocation(error));
        ASSERT_EQ(c.giveUpLocation.has_value(), error != nullptr);
        if (!error) continue;
        EXPECT_EQ(RegularExpression::kErrorDomain, error->domain());
        EXPECT_EQ(RegularExpression::kErrorCodeStackOverflow, error->code());
        EXPECT_EQ(pf::Value("U_REGEX_STACK_OVERFLOW"), error->userInfo().at("NSDebugDescription"));
        EXPECT_NE(std::string::npos,
                  error->localizedDescription().find("backtracking stack ran out"))
            << error->localizedDescription();
    }

    // Every search says so, and answers what it found before the attempt it gave up on.
    pf::ErrorPtr error;
    EXPECT_EQ("x.y", re->firstMatch(text, std::nullopt, &error)->group());
    EXPECT_FALSE(error);
    EXPECT_FALSE(re->firstMatch(text, Range{4, 3}, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(re->firstMatch(text, Range{4, text.size() - 8}, &error));
    EXPECT_EQ(7u, RegularExpression::giveUpLocation(error));
    EXPECT_EQ(Range{}, re->rangeOfFirstMatch(longName(), std::nullopt, &error));
    EXPECT_EQ(0u, RegularExpression::giveUpLocation(error));
    EXPECT_EQ(1u, re->numberOfMatches(text, std::nullopt, &error));
    EXPECT_EQ(7u, RegularExpression::giveUpLocation(error));
    // A replacement given up on leaves the text as it was.
    EXPECT_TRUE(text == re->stringByReplacingMatches(text, "<$0>", &error));
    EXPECT_EQ(7u, RegularExpression::giveUpLocation(error));
    EXPECT_EQ("<x.y> <b.c>", re->stringByReplacingMatches("x.y b.c", "<$0>", &error));
    EXPECT_FALSE(error);
    // Neither a bad template nor another error is a give-up.
    EXPECT_EQ("x.y", re->stringByReplacingMatches("x.y", "$9", &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(std::nullopt,
              RegularExpression::giveUpLocation(std::make_shared<const pf::Error>("other", 1)));
}

// After an empty match the next attempt is one character on: a give-up there says so.
TEST(RegularExpressionTest, AGiveUpAfterAnEmptyMatchIsPlacedExactly) {
    auto re = RegularExpression::create(R"(^|[\w-]+(?:\.[\w-]+)+)");
    ASSERT_TRUE(re);
    pf::ErrorPtr error;
    // The empty match at 0, then the long name from 1.
    const auto found = re->matches(" " + longName(), std::nullopt, &error);
    EXPECT_EQ(1u, RegularExpression::giveUpLocation(error));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ((Range{0, 0}), found[0].range());
}

// An ICU matcher of the caller's own, which keeps its region and where its next search starts.
TEST(RegularExpressionTest, FindWithAnICUMatcherReportsAGiveUp) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"([\w-]+(?:\.[\w-]+)+)"), 0, parseError, status));
    const auto input = icu::UnicodeString::fromUTF8("x.y " + longName() + " b.c");
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    ASSERT_TRUE(U_SUCCESS(status));
    pf::ErrorPtr error;
    matcher->region(1, input.length(), 2, status);
    EXPECT_FALSE(RegularExpression::findReportingGiveUp(*matcher, 2, &error));
    EXPECT_EQ(4u, RegularExpression::giveUpLocation(error));
    EXPECT_EQ(RegularExpression::kErrorCodeStackOverflow, error->code());
    // The search starts where the matcher says: past the long name, "b.c" is found.
    matcher->region(0, input.length(), input.length() - 3, status);
    EXPECT_TRUE(RegularExpression::findReportingGiveUp(*matcher, input.length() - 3, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(input.length() - 3, matcher->start(status));
    EXPECT_FALSE(RegularExpression::findReportingGiveUp(*matcher, input.length(), &error));
    EXPECT_FALSE(error);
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
