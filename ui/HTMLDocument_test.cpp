#include "ui/HTMLDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "testing/ui/UiTestSupport.h"
#include "ui/HTMLView.h"

namespace ui {
namespace {

TEST(HTMLDocument, KeepsTheSubsetAndTheTextOfEverythingElse) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>One</p><p>Two</p>", "One\nTwo"},
        {"<p>a<br/>b<br>c</p>", "a\nb\nc"},
        {"<script>alert('x')</script><p>Fix</p>", "alert('x')\nFix"},
        {"<p>See <a href=\"javascript:run()\" onclick=\"go()\">here</a>.</p>", "See here."},
        {"<ul><li>first</li><li>second</li></ul>", "\xE2\x80\xA2 first\n\xE2\x80\xA2 second"},
        {"<ol><li>a<li>b</ol>", "1. a\n2. b"},
        {"&lt;b&gt; &amp; &quot;&#39;&#x41;&#66; &bogus; &#0; &",
         "<b> & \"'AB &bogus; \xEF\xBF\xBD &"},
        {"  many   spaces\n\tand lines  ", "many spaces and lines"},
        {"<!-- hidden --><!DOCTYPE html><?xml?>shown", "shown"},
        {"<p>unclosed <b>bold", "unclosed bold"},
        {"a < b and c <3", "a < b and c <3"},
        {"<img src=x onerror=alert(1)>caption", "caption"},
        {"<div style=\"min-height:130px;text-align:center;\">None</div>", "None"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(HTMLDocument::parse(c.html).plainText(), c.text);
    }
}

// Shapes that once took seconds (a search to the end of the text for every '&', one piece of
// text per stray '<'); each is repeated often enough that a quadratic path would show, and its
// reading is checked.
TEST(HTMLDocument, HostileShapesReadAsText) {
    constexpr std::size_t n = 20000;
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string html;
        std::string text;
        std::size_t blocks;
    } cases[] = {
        {"ampersands", std::string(n, '&'), std::string(n, '&'), 1},
        {"ampersands, then one entity", std::string(n, '&') + "amp;", std::string(n, '&'), 1},
        {"open brackets", std::string(n, '<'), std::string(n, '<'), 1},
        {"open brackets between tags", "<b>" + std::string(n, '<') + "</b>x",
         std::string(n, '<') + "x", 1},
        {"one long word", std::string(n, 'x'), std::string(n, 'x'), 1},
        {"number signs and digits", repeat("&#1", n), repeat("&#1", n), 1},
        {"long numeric reference", "&#" + std::string(n, '9') + ";",
         "&#" + std::string(n, '9') + ";", 1},
        {"numeric references", repeat("&#65;", n), std::string(n, 'A'), 1},
        {"named entity without ';'", repeat("&amp", n), repeat("&amp", n), 1},
        {"paragraphs", repeat("<p>a", n), repeat("a\n", n - 1) + "a", n},
        {"nested inline elements", repeat("<b>", n) + "x" + repeat("</b>", n), "x", 1},
        {"nested lists", repeat("<ul>", n) + "<li>x", "\xE2\x80\xA2 x", 1},
        {"unclosed comment", "a<!--" + std::string(n, '-'), "a", 1},
        {"unclosed tag", "a<b " + std::string(n, 'x'), "a", 1},
        {"unclosed quoted value", "a<b x=\"" + repeat("<p>", n), "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = HTMLDocument::parse(c.html);
        EXPECT_EQ(document.blocks().size(), c.blocks);
        EXPECT_EQ(document.plainText(), c.text);
    }
    auto lists = HTMLDocument::parse(repeat("<ol>", n) + "<li>x");
    ASSERT_EQ(lists.blocks().size(), 1u);
    EXPECT_EQ(lists.blocks()[0].listDepth, 64);  // the deepest level tracked
}

TEST(HTMLDocument, StylesOfRuns) {
    auto document = HTMLDocument::parse(
        "<p><b>Version 2</b><span style=\"float:right;\"><b>Installed</b></span><br/>"
        "<small>May 1 - 1.0 MB</small> <em>new</em></p>");
    ASSERT_EQ(document.blocks().size(), 1u);
    const auto& runs = document.blocks()[0].runs;
    ASSERT_GE(runs.size(), 5u);
    EXPECT_TRUE(runs[0].bold);
    EXPECT_FALSE(runs[0].floatRight);
    EXPECT_TRUE(runs[1].floatRight && runs[1].bold);
    EXPECT_TRUE(runs[2].lineBreak);
    EXPECT_TRUE(runs[3].small);
    EXPECT_TRUE(runs.back().italic);
    EXPECT_EQ(HTMLDocument::escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

class HTMLLayoutTest : public testing::UiTest {};

TEST_F(HTMLLayoutTest, LaysOutInTheWidthWithSpacingAndMinimumHeight) {
    HTMLStyle style;  // 13 points, 16 of spacing on each side
    const double line = Font::systemFontOfSize(13).lineHeight();
    auto layout = HTMLDocument::parse("<p>Hi</p>").layout(320, style);
    // Spacing, the paragraph's margins and one line.
    EXPECT_EQ(layout.height, std::ceil(16 + 13 + line + 13 + 16));
    ASSERT_EQ(layout.fragments.size(), 1u);
    EXPECT_EQ(layout.fragments[0].frame.origin, (Point{16, 29}));

    // Text wraps within the width; a word longer than a line breaks between characters.
    auto narrow = HTMLDocument::parse("word word word word").layout(16 * 2 + 6.5 * 8, style);
    EXPECT_EQ(narrow.fragments.size(), 4u);
    auto longWord = HTMLDocument::parse(std::string(40, 'x')).layout(16 * 2 + 6.5 * 10, style);
    EXPECT_EQ(longWord.fragments.size(), 4u);
    for (const auto& f : longWord.fragments) EXPECT_LE(f.frame.maxX(), 16 + 6.5 * 10 + 0.001);

    auto division =
        HTMLDocument::parse("<div style=\"min-height:130px;text-align:center;\">None</div>")
            .layout(320, style);
    EXPECT_EQ(division.height, 16 + 130 + 16);
    ASSERT_EQ(division.fragments.size(), 1u);
    EXPECT_NEAR(division.fragments[0].frame.midX(), 160, 0.001);  // centred

    auto floated =
        HTMLDocument::parse("<p><b>v</b><span style=\"float:right;\">Installed</span></p>")
            .layout(320, style);
    ASSERT_EQ(floated.fragments.size(), 2u);
    EXPECT_NEAR(floated.fragments[1].frame.maxX(), 320 - 16, 0.001);
    EXPECT_EQ(floated.fragments[0].frame.minY(), floated.fragments[1].frame.minY());
}

// Blanks of another style than their neighbours are fragments of their own; a line takes none
// of them at its end or between words, and keeps the rest in order where they stand.
TEST_F(HTMLLayoutTest, BlanksOfTheirOwnStyleTakeNoFragment) {
    HTMLStyle style;  // 16 of spacing on each side; 6.5 a character
    const double line = Font::systemFontOfSize(13).lineHeight();
    struct Expected {
        const char* text;
        double x;
        int line;
    };
    struct Case {
        double width;
        std::vector<Expected> fragments;
    } cases[] = {
        {320, {{"ab", 16, 0}, {"c", 35.5, 0}, {" d", 42, 0}}},
        {16 * 2 + 30, {{"ab", 16, 0}, {"c", 35.5, 0}, {"d", 16, 1}}},
    };
    const HTMLDocument document = HTMLDocument::parse("<i>ab</i> <b>c</b> d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const HTMLLayout layout = document.layout(c.width, style);
        ASSERT_EQ(layout.fragments.size(), c.fragments.size());
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            EXPECT_EQ(layout.textOf(layout.fragments[i]), c.fragments[i].text);
            EXPECT_EQ(layout.fragments[i].frame.origin,
                      (Point{c.fragments[i].x, 16 + line * c.fragments[i].line}));
        }
    }
}

// Fragments name their text and font through the layout, which keeps both: a layout outlives
// the document it came from, and each style of run gets its own font.
TEST_F(HTMLLayoutTest, FragmentsTakeTheirRunsTextAndFont) {
    HTMLStyle style;
    const HTMLLayout layout =
        HTMLDocument::parse(
            "<ol><li><b>bold</b> <i>it</i> <small>sm <b>sb</b> <em>si</em></small> plain</li></ol>")
            .layout(320, style);
    struct Expected {
        std::string text;
        Font font;
    } expected[] = {
        {"1.", Font::systemFontOfSize(13)},
        {"bold", Font::boldSystemFontOfSize(13)},
        {"it", Font::italicSystemFontOfSize(13)},
        {"sm", Font::systemFontOfSize(13 * 5 / 6.0)},
        {"sb", Font::boldSystemFontOfSize(13 * 5 / 6.0)},
        {"si", Font::italicSystemFontOfSize(13 * 5 / 6.0)},
        {" plain", Font::systemFontOfSize(13)},
    };
    ASSERT_EQ(layout.fragments.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(layout.textOf(layout.fragments[i]), expected[i].text);
        EXPECT_EQ(layout.fontOf(layout.fragments[i]), expected[i].font);
    }
    EXPECT_EQ(layout.fonts.size(), 6u);  // each once
}

// A narrow page keeps every fragment inside it: a list number with no room before its item's
// text starts at the page's left edge, and a float wider than the line wraps as words do.
TEST_F(HTMLLayoutTest, NarrowPagesKeepNumbersAndFloatsInside) {
    HTMLStyle style;  // 16 of spacing on each side; 6.5 a character
    std::string tenItems = "<ol>";
    for (int i = 0; i < 10; ++i) tenItems += "<li>x";
    const std::string floated = "<p>v<span style=\"float:right\">Installed</span></p>";
    struct Case {
        const char* name;
        std::string html;
        double width;
        std::string text;  // the fragment looked at
        double x;          // where it starts
        std::size_t fragments;
    } cases[] = {
        {"a number in a wide page", tenItems, 320, "10.", 16 + 18 - 19.5 - 4, 20},
        {"a number with room", tenItems, 40, "9.", 16 + 4 - 13 - 4, 20},
        {"a number without room", tenItems, 40, "10.", 0, 20},
        {"a float that fits", floated, 100, "Installed", 100 - 16 - 58.5, 2},
        {"a float wider than the line", floated, 40, "I", 16, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HTMLLayout layout = HTMLDocument::parse(c.html).layout(c.width, style);
        EXPECT_EQ(layout.fragments.size(), c.fragments);
        const HTMLFragment* looked = nullptr;
        for (const HTMLFragment& f : layout.fragments) {
            EXPECT_GE(f.frame.minX(), 0);
            EXPECT_LE(f.frame.maxX(), c.width);
            if (layout.textOf(f) == c.text && !looked) looked = &f;
        }
        ASSERT_NE(looked, nullptr);
        EXPECT_EQ(looked->frame.minX(), c.x);
    }
}

// A right float takes the right end of its line only beside what the line already holds;
// else it goes to the next line (the words after it go on where they are), later floats wait
// behind it, and the words of that line stop short of it.
TEST_F(HTMLLayoutTest, FloatsThatDoNotFitBesideTheLineGoBelowIt) {
    HTMLStyle style;  // 16 of spacing on each side; 6.5 a character
    const double line = Font::systemFontOfSize(13).lineHeight();
    const std::string f = "<span style=\"float:right\">";
    struct Expected {
        const char* text;
        double x;
        int line;
    };
    struct Case {
        const char* name;
        std::string html;
        std::vector<Expected> fragments;
    } cases[] = {
        {"below the words, and the words beside it",
         "<p>Version 2.1 " + f + "Installed</span> beta notes here</p>",
         {{"Version 2.1", 16, 0}, {"Installed", 57.5, 1}, {"beta", 16, 1}, {"notes here", 16, 2}}},
        {"below the words, and the words after it beside them",
         "<p>Version " + f + "Installed</span> 2.1 beta</p>",
         {{"Version", 16, 0}, {" 2.1", 68, 0}, {"Installed", 57.5, 1}, {"beta", 16, 1}}},
        {"below another float",
         "<p>" + f + "Installed</span> " + f + "Installed</span> Notes</p>",
         {{"Installed", 57.5, 0}, {"Notes", 16, 0}, {"Installed", 57.5, 1}}},
        {"a later float waits behind a float below",
         "<p>Version 2.1 " + f + "Installed</span> " + f + "New</span></p>",
         {{"Version 2.1", 16, 0}, {"Installed", 57.5, 1}, {"New", 38, 1}}},
        {"a word that fits a line, not beside the float, goes below it",
         "<p>" + f + "Installed</span>Wonderful</p>",
         {{"Installed", 57.5, 0}, {"Wonderful", 16, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HTMLLayout layout = HTMLDocument::parse(c.html).layout(16 * 2 + 100, style);
        EXPECT_EQ(layout.fragments.size(), c.fragments.size());
        if (layout.fragments.size() != c.fragments.size()) continue;
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            EXPECT_EQ(layout.textOf(layout.fragments[i]), c.fragments[i].text);
            EXPECT_EQ(layout.fragments[i].frame.origin,
                      (Point{c.fragments[i].x, 16 + 13 + line * c.fragments[i].line}));
        }
        const int lines = c.fragments.back().line + 1;
        EXPECT_EQ(layout.height, std::ceil(16 + 13 + line * lines + 13 + 16));
    }
}

// Below a column of a point, the spacing at the sides gives way first; a character still
// wider than the page is cut at its right edge. Every fragment stays inside the page.
TEST_F(HTMLLayoutTest, PagesNarrowerThanTheirSpacingKeepEveryFragmentInside) {
    HTMLStyle style;  // 16 of spacing on each side; 6.5 a character
    std::string tenItems = "<ol>";
    for (int i = 0; i < 10; ++i) tenItems += "<li>x";
    const std::string pages[] = {
        std::string(10, 'x'),
        tenItems,
        "<p>v<span style=\"float:right\">Installed</span> \xE2\x82\xAC\xE2\x82\xAC</p>",
        "<div style=\"text-align:center\"><b>Version</b> <small>1.2</small></div>",
    };
    struct Case {
        double width;
        double x;      // where a word's character starts
        double shown;  // how much of it shows
    } cases[] = {
        {33, 16, 6.5}, {20, 9.5, 6.5}, {10, 4.5, 5.5}, {1, 0, 1}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const HTMLLayout word = HTMLDocument::parse(pages[0]).layout(c.width, style);
        ASSERT_EQ(word.fragments.size(), 10u);
        EXPECT_EQ(word.fragments[0].frame.minX(), c.x);
        EXPECT_EQ(word.fragments[0].frame.size.width, c.shown);
        for (const std::string& page : pages) {
            SCOPED_TRACE(page);
            const HTMLLayout layout = HTMLDocument::parse(page).layout(c.width, style);
            const auto outside = std::find_if(
                layout.fragments.begin(), layout.fragments.end(), [&](const HTMLFragment& f) {
                    return f.frame.minX() < 0 || f.frame.maxX() > c.width;
                });
            EXPECT_TRUE(outside == layout.fragments.end())
                << layout.textOf(*outside) << " at " << outside->frame.minX() << ", "
                << outside->frame.size.width << " wide";
        }
    }
}

// A long word in a narrow page: one character per line, each measured once; the lines stack.
TEST_F(HTMLLayoutTest, BreaksALongWordOfAnyCharactersInANarrowPage) {
    HTMLStyle style;  // 16 of spacing on each side: 8 points of text, one character of 6.5
    const double line = Font::systemFontOfSize(13).lineHeight();
    for (const std::string character : {"x", "&", "\xC3\xA9", "\xE2\x82\xAC"}) {
        SCOPED_TRACE(character);
        std::string text;
        for (int i = 0; i < 5000; ++i) text += character;
        auto layout = HTMLDocument::parse(text).layout(40, style);
        ASSERT_EQ(layout.fragments.size(), 5000u);
        for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
            const HTMLFragment& f = layout.fragments[i];
            ASSERT_EQ(layout.textOf(f), character);
            ASSERT_EQ(f.frame.origin, (Point{16, 16 + line * static_cast<double>(i)}));
            ASSERT_EQ(f.frame.size.width, 6.5);
        }
        EXPECT_EQ(layout.height, std::ceil(32 + 5000 * line));
    }
}

TEST_F(HTMLLayoutTest, ViewFitsItsTextAndShowsItInDumps) {
    auto view = std::make_shared<HTMLView>(Rect(0, 0, 200, 1));
    window_->addSubview(view);
    view->loadHTMLString("<p>One <b>two</b></p><script>x()</script>");
    const Size fitting = view->sizeThatFits(Size());
    EXPECT_EQ(fitting.width, 200);
    EXPECT_EQ(fitting.height, view->contentHeight());
    EXPECT_NE(driver_->dumpTree().find("HTMLView (0,0,200,1) text=\"One two\\nx()\""),
              std::string::npos);
    view->setFrame(Rect(0, 0, 60, 1));
    EXPECT_GT(view->contentHeight(), fitting.height);  // narrower: more lines
}

}  // namespace
}  // namespace ui
