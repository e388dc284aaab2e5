#include "ui/TextLayout.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

std::vector<std::string> lines(const TextLayout& layout) {
    std::vector<std::string> out;
    for (const auto& l : layout.lines) out.push_back(l.text);
    return out;
}

// Fixed-advance metrics: each character of a 10-point font is 5 points wide.
TEST(TextLayoutTest, WrapsAtWordsForEachWidth) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(lines(layoutText("No connection to Bridge", font, c.width)), c.expected);
    }
}

TEST(TextLayoutTest, KeepsHardBreaksAndMeasuresSize) {
    Font font = Font::systemFontOfSize(10);
    TextLayout layout = layoutText("a\n\nbb", font, 100);
    EXPECT_EQ(lines(layout), (std::vector<std::string>{"a", "", "bb"}));
    EXPECT_EQ(layout.size(), (Size{10, 3 * 12.5}));
    EXPECT_EQ(sizeOfText("No connection to Bridge", font, {80, kUnbounded}), (Size{80, 25}));
    EXPECT_EQ(sizeOfText("No connection to Bridge", font, {80, 13}), (Size{80, 12.5}));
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

TEST(FontTest, NamedFacesThatAreNotInstalledAreNone) {
    FontMetrics::setCurrent(nullptr);
    EXPECT_FALSE(Font::fontWithName("CentraleSans-Book", 14));
    ASSERT_TRUE(Font::fontWithName(Font::kSystemFontName, 14));
    EXPECT_EQ(Font::fontWithName(Font::kSystemFontName, 14)->pointSize(), 14);
    EXPECT_EQ(Font::systemFontOfSize(14).widthOfText("e\u0301te\u0301"), 3 * 7.0);
}

}  // namespace
}  // namespace ui
