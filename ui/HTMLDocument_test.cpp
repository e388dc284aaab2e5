#include "ui/HTMLDocument.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/HTMLView.h"
#include "ui/UiTestSupport.h"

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
