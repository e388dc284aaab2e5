/*
 * Checks wrapping, hard breaks, sizing and truncation under fixed-advance metrics, where a
 * 10-point character is 5 points wide and a line is 12.5 high. It then installs a counting
 * FontMetrics to bound how often long hostile text is measured, and checks hit testing of a
 * laid-out line and lookup of named fonts. Tests that install metrics through
 * FontMetrics::setCurrent set nullptr again as their last step.
 */
#include "ui/TextLayout.h"

#include <gtest/gtest.h>

#include "testing/ui/CountingFontMetrics.h"
#include "ui/TextHitTesting.h"

namespace ui {
namespace {

// Keeps only each line's text, so the expectations compare where lines break and not their widths.
std::vector<std::string> lines(const TextLayout& layout) {
    std::vector<std::string> out;
    for (const auto& l : layout.lines) out.push_back(l.text);
    return out;
}

// Fixed-advance metrics: each character of a 10-point font is 5 points wide.
TEST(TextLayoutTest, WrapsAtWordsForEachWidth) {
    // Drops any metrics left by another test, so the fixed-advance measurements above apply.
    FontMetrics::setCurrent(nullptr);
    Font font = Font::systemFontOfSize(10);
    struct Case {
        double width;
        std::vector<std::string> expected;
    } cases[] = {
        {1000, {"No connection to Bridge"}},
        {115, {"No connection to Bridge"}},  // exactly 23 characters
        {110, {"No connection to", "Bridge"}},
        {80, {"No connection to", "Bridge"}},  // 16 characters
        {75, {"No connection", "to Bridge"}},
        {60, {"No", "connection", "to Bridge"}},
        {40, {"No", "connecti", "on to", "Bridge"}},  // a word wider than the line breaks
        {0, {"N", "o", "c", "o", "n", "n", "e", "c", "t", "i",
             "o", "n", "t", "o", "B", "r", "i", "d", "g", "e"}},
    };
    // Each width holds width/5 characters. At 110 it holds 22, so "No connection to" (16) stays
    // and " Bridge" moves down; at 40 it holds 8, so "connection" splits into "connecti" and "on";
    // at 0 it holds none, so each character gets its own line and the spaces vanish.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(lines(layoutText("No connection to Bridge", font, c.width)), c.expected);
    }
}

TEST(TextLayoutTest, KeepsHardBreaksAndMeasuresSize) {
    Font font = Font::systemFontOfSize(10);
    TextLayout layout = layoutText("a\n\nbb", font, 100);
    EXPECT_EQ(lines(layout), (std::vector<std::string>{"a", "", "bb"}));
    // The widest line "bb" is 2×5 = 10 wide, and all three lines count, the empty one included:
    // 3×12.5.
    EXPECT_EQ(layout.size(), (Size{10, 3 * 12.5}));
    // Width 80 wraps into two lines, the widest being "No connection to" at 16×5 = 80, so the size
    // is 80 by 2×12.5.
    EXPECT_EQ(sizeOfText("No connection to Bridge", font, {80, kUnbounded}), (Size{80, 25}));
    // A height of 13 holds one whole line of 12.5, so the second line is left out of the size.
    EXPECT_EQ(sizeOfText("No connection to Bridge", font, {80, 13}), (Size{80, 12.5}));
    // Empty text measures zero by zero, not one empty line high.
    EXPECT_EQ(sizeOfText("", font, {80, kUnbounded}), (Size{0, 0}));
}

TEST(TextLayoutTest, TruncatesByMode) {
    Font font = Font::systemFontOfSize(10);
    struct Case {
        LineBreakMode mode;
        int lines;
        std::vector<std::string> expected;
    } cases[] = {
        {LineBreakMode::TruncatingTail, 1, {"abcdefgh\u2026"}},
        {LineBreakMode::TruncatingHead, 1, {"\u2026stuvwxyz"}},
        {LineBreakMode::TruncatingMiddle, 1, {"abcd\u2026wxyz"}},
        {LineBreakMode::Clip, 1, {"abcdefghijklmnopqrstuvwxyz"}},
    };
    // Width 45 holds nine 5-point cells, and the ellipsis takes one of them: tail keeps the first
    // 8, head the last 8, middle 4 on each side, and Clip keeps all 26 characters though they
    // overflow. With two lines at 40, "one two" (35) fits and the rest is cut to "three" plus the
    // ellipsis.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(lines(layoutText("abcdefghijklmnopqrstuvwxyz", font, 45, c.lines, c.mode)),
                  c.expected);
    }
    // Two lines allowed of a longer text: the second ends in the ellipsis.
    EXPECT_EQ(lines(layoutText("one two three four five six", font, 40, 2,
                               LineBreakMode::TruncatingTail)),
              (std::vector<std::string>{"one two", "three\u2026"}));
}

using CountingMetrics = testing::CountingFontMetrics;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Text from outside (a message, a pasted line) can be long and strange: the layout asks the
// metrics about each distinct character once and measures the whole text a few times at most,
// never a growing line again and again.
TEST(TextLayoutTest, HostileTextIsMeasuredInLinearWork) {
    // The counting metrics add each measurement to `measured`, which is zeroed before each call
    // under test.
    auto metrics = std::make_shared<CountingMetrics>();
    FontMetrics::setCurrent(metrics);
    Font font = Font::systemFontOfSize(10);
    const std::size_t n = 20000;
    const std::pair<const char*, std::string> shapes[] = {
        {"word", std::string(n, 'x')},
        {"prose", repeated("word ", n / 5)},
        {"joiners", "a" + repeated(CountingMetrics::kJoiner, n / 3) + " b"},
        {"marks", "a" + repeated("\u0301", n / 2)},
        {"blanks before a word", std::string(n, ' ') + "word"},
        {"ideographs", repeated("\u6f22", n / 3)},
    };
    struct Case {
        const char* name;
        double width;
        int lines;
        LineBreakMode mode;
    } cases[] = {
        {"wrap", 320, 0, LineBreakMode::WordWrap},
        {"wrap narrow", 12, 0, LineBreakMode::WordWrap},
        {"characters", 320, 0, LineBreakMode::CharWrap},
        {"tail", 320, 1, LineBreakMode::TruncatingTail},
        {"head", 320, 1, LineBreakMode::TruncatingHead},
        {"middle", 320, 1, LineBreakMode::TruncatingMiddle},
        {"two lines", 320, 2, LineBreakMode::TruncatingTail},
    };
    for (const auto& [shape, text] : shapes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(shape) + ", " + c.name);
            metrics->measured = 0;
            TextLayout layout = layoutText(text, font, c.width, c.lines, c.mode);
            // The bound grows with the text's byte length plus a fixed 1000, so measuring a
            // growing line once per added character would exceed it.
            EXPECT_LE(metrics->measured, 3 * text.size() + 1000);
            // Every kept line must fit its width, also at 12 points, where only two characters
            // fit.
            for (const TextLine& line : layout.lines) EXPECT_LE(line.width, c.width);
        }
        metrics->measured = 0;
        // Height 40 holds three whole lines of 12.5; sizing must stay within the same linear
        // bound.
        sizeOfText(text, font, {320, 40});
        EXPECT_LE(metrics->measured, 3 * text.size() + 1000) << shape;
    }
    FontMetrics::setCurrent(nullptr);
}

TEST(TextLayoutTest, ZeroWidthCharactersAndBlanksAtTheCut) {
    auto metrics = std::make_shared<CountingMetrics>();
    FontMetrics::setCurrent(metrics);
    Font font = Font::systemFontOfSize(10);
    // Joiners add no width: "ab" plus 50 joiners measures 10 and stays one line, while " cd ef"
    // wraps at 20 into two words of 10.
    const std::string joined = "ab" + repeated(CountingMetrics::kJoiner, 50);
    TextLayout layout = layoutText(joined + " cd ef", font, 20);
    EXPECT_EQ(lines(layout), (std::vector<std::string>{joined, "cd", "ef"}));
    for (const TextLine& line : layout.lines) EXPECT_EQ(line.width, 10);

    struct Case {
        LineBreakMode mode;
        double width;
        std::string expected;
    } cases[] = {
        // Blanks before the cut are not shown before the ellipsis.
        {LineBreakMode::TruncatingTail, 30, "ab\u2026"},
        {LineBreakMode::TruncatingTail, 45, "ab    cd\u2026"},
        {LineBreakMode::TruncatingHead, 30, "\u2026yz e\u0301f"},
        {LineBreakMode::TruncatingMiddle, 30, "ab \u2026e\u0301f"},
        // A composed character is kept whole or not at all; too narrow for the ellipsis alone
        // leaves the ellipsis.
        {LineBreakMode::TruncatingHead, 15, "\u2026e\u0301f"},
        {LineBreakMode::TruncatingHead, 12, "\u2026f"},
        {LineBreakMode::TruncatingTail, 4, "\u2026"},
        {LineBreakMode::TruncatingMiddle, -1, "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The source is 14 cells wide: a, b, four blanks, cdxyz, a blank, é, f. Tail at 30 leaves
        // room for "ab" and three blanks, and those blanks are dropped. At 45, "ab    cd" (8
        // cells) plus the ellipsis fits. Head at 15 keeps é with its mark as one cell, and 12
        // keeps only f. Any width below the ellipsis's 5, even a negative one, leaves the ellipsis
        // alone.
        EXPECT_EQ(truncateLine("ab    cdxyz e\u0301f", font, c.width, c.mode), c.expected);
    }
    FontMetrics::setCurrent(nullptr);
}

TEST(TextHitTestingTest, FindsTheCharacterUnderAPositionInLinearWork) {
    auto metrics = std::make_shared<CountingMetrics>();
    FontMetrics::setCurrent(metrics);
    Font font = Font::systemFontOfSize(10);
    // Offsets are UTF-8 byte offsets: the combining accent takes bytes 4 and 5, so f is at 6, the
    // newline at 7 and d at 9.
    const std::string text = "ab e\u0301f\ncd";
    const std::vector<TextLineRange> ranges = lineRangesOfLayout(text, layoutText(text, font, 100));
    ASSERT_EQ(ranges.size(), 2u);
    struct Case {
        double x;
        std::optional<std::size_t> offset;
    } cases[] = {{0, 0},  {5, 0},  {5.5, 1},   {12, 2}, {16, 3},
                 {21, 6}, {25, 6}, {25.5, {}}, {-1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // A position in (5i, 5i+5] maps to the start of cell i, and 0 maps to the first. So 16
        // lies in é's cell 15–20 and gives 3, while points past the line's end at 25, or negative
        // ones, give none.
        EXPECT_EQ(characterOffsetAtPosition(text, ranges[0], font, c.x), c.offset);
    }
    EXPECT_EQ(characterOffsetAtPosition(text, ranges[1], font, 6), 9u);
    // f starts after four cells: 4×5 = 20.
    EXPECT_EQ(positionOfOffset(text, ranges[0], font, 6), 20);

    // A tap at the end of a long line of characters without width.
    const std::string joiners = "a" + repeated(CountingMetrics::kJoiner, 20000) + "b";
    const TextLineRange whole{0, joiners.size()};
    metrics->measured = 0;
    // With the joiners at no width, x = 9 falls in b's cell 5–10, and finding it must stay linear.
    EXPECT_EQ(characterOffsetAtPosition(joiners, whole, font, 9), joiners.size() - 1);
    EXPECT_LE(metrics->measured, 3 * joiners.size());
    FontMetrics::setCurrent(nullptr);
}

TEST(FontTest, NamedFacesThatAreNotInstalledAreNone) {
    FontMetrics::setCurrent(nullptr);
    // A named face that is not installed yields nothing rather than a fallback font.
    EXPECT_FALSE(Font::fontWithName("CentraleSans-Book", 14));
    ASSERT_TRUE(Font::fontWithName(Font::kSystemFontName, 14));
    EXPECT_EQ(Font::fontWithName(Font::kSystemFontName, 14)->pointSize(), 14);
    // Width counts composed characters: é, t, é are three cells of 7 at 14 points.
    EXPECT_EQ(Font::systemFontOfSize(14).widthOfText("e\u0301te\u0301"), 3 * 7.0);
}

}  // namespace
}  // namespace ui
