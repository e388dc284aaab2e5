/*
 * Tests the data detector and the attributed label end to end. The detector tests check match
 * kinds, UTF-16 ranges and derived values such as URLs, dates and address parts. The label tests
 * use a 100 by 50 label in a test window and drive it through the UI test driver. They check link
 * detection and attributes, truncation, touch tracking, delegate fallback, hit testing between
 * lines, and vertical alignment and sizing. The expected numbers follow from the fixture font's
 * 5-point characters and 12.5-point lines.
 */
#include "reporting/text/RPTAttributedLabel.h"

#include <gtest/gtest.h>

#include "platform/DateFormatter.h"
#include "platform/TimeZone.h"
#include "testing/ui/UiTestSupport.h"

namespace {

using ui::Point;
using ui::Rect;

// Records what the label reports; `only` limits it to the catch-all hook.
class RecordingDelegate : public RPTAttributedLabelDelegate {
public:
    // Each hook returns false while onlyCatchAll is set, so the label falls through to the
    // text-checking result hook, which always records.
    bool attributedLabelDidSelectLinkWithURL(RPTAttributedLabel&, const std::string& url) override {
        if (onlyCatchAll) return false;
        calls.push_back("url " + url);
        return true;
    }
    bool attributedLabelDidSelectLinkWithPhoneNumber(RPTAttributedLabel&,
                                                     const std::string& n) override {
        if (onlyCatchAll) return false;
        calls.push_back("phone " + n);
        return true;
    }
    bool attributedLabelDidSelectLinkWithDate(RPTAttributedLabel&, pf::Date) override {
        if (onlyCatchAll) return false;
        calls.push_back("date");
        return true;
    }
    bool attributedLabelDidSelectLinkWithTextCheckingResult(
        RPTAttributedLabel&, const RPTTextCheckingResult& r) override {
        // Records the numeric result type, so the expected strings name kinds by number.
        calls.push_back("result " + std::to_string(r.resultType));
        return true;
    }
    bool onlyCatchAll = false;
    std::vector<std::string> calls;
};

// A range that substringWithRange rejects becomes "<bad range>", which shows up as a plain
// mismatch in the expected list.
std::string textOf(const std::string& text, pf::Range range) {
    return pf::text::substringWithRange(text, range).value_or("<bad range>");
}

// The leading emoji is two UTF-16 units, so every expected substring is right only if the ranges
// are counted in UTF-16. The version number and the bare count at the end must produce no match.
TEST(RPTDataDetectorTest, FindsEachKindWithUtf16Ranges) {
    const std::string text =
        "\U0001F600 Visit https://kx.example.com/help?a=1, www.kx.example.org or mail "
        "me@example.com. Call +31 20 555 0134 on 2024-03-05 at 10:30 UTC, or come to "
        "12 Main Street, Springfield, IL 62701 on March 7, 2024. Build 1.2.3 and 42 lights.";
    // The matches carry types 32, 2048, 8 and 16, which sum to 2104.
    auto detector = RPTDataDetector::dataDetectorWithTypes(2104);
    ASSERT_TRUE(detector);
    auto matches = detector->matchesInString(text);
    std::vector<std::string> found;
    for (const auto& m : matches)
        found.push_back(std::to_string(m.resultType) + ":" + textOf(text, m.range));
    EXPECT_EQ((std::vector<std::string>{
                  "32:https://kx.example.com/help?a=1", "32:www.kx.example.org",
                  "32:me@example.com", "2048:+31 20 555 0134", "8:2024-03-05 at 10:30 UTC",
                  "16:12 Main Street, Springfield, IL 62701", "8:March 7, 2024"}),
              found);
    ASSERT_EQ(7u, matches.size());
    EXPECT_EQ("http://www.kx.example.org", matches[1].URL.value_or(""));
    EXPECT_EQ("mailto:me@example.com", matches[2].URL.value_or(""));
    EXPECT_EQ("+31 20 555 0134", matches[3].phoneNumber.value_or(""));
    pf::DateFormatter utc({.dateFormat = "yyyy-MM-dd HH:mm", .timeZone = pf::TimeZone::utc()});
    EXPECT_EQ("2024-03-05 10:30", utc.stringFromDate(*matches[4].date));
    EXPECT_EQ("UTC", matches[4].timeZone.value_or(""));
    // Only the date written with a zone carries a timeZone.
    EXPECT_FALSE(matches[6].timeZone);
    EXPECT_EQ(pf::Value("Springfield"), matches[5].addressComponents.at("City"));
    EXPECT_EQ(pf::Value("62701"), matches[5].addressComponents.at("ZIP"));
}

TEST(RPTDataDetectorTest, TypesConvertAndSelect) {
    // All detector bits convert to the same 2104 used above.
    EXPECT_EQ(2104u, RPTDataDetector::checkingTypesFromDetectorTypes(~std::uint64_t{0}));
    // Bit 64 is not one of the header's detector bits, and the result equals the phone type alone.
    EXPECT_EQ(2048u, RPTDataDetector::checkingTypesFromDetectorTypes(1 | 64));
    // Type 1 gives no detector, so callers must test the pointer before use.
    EXPECT_FALSE(RPTDataDetector::dataDetectorWithTypes(1));
    auto phones = RPTDataDetector::dataDetectorWithTypes(RPTTextCheckingResult::kPhoneNumber);
    EXPECT_TRUE(phones->matchesInString("see https://a.example/ only").empty());
    EXPECT_EQ(1u, phones->matchesInString("ring 020-555 0134 now").size());
    EXPECT_TRUE(phones->matchesInString("version 1.2.3.4 and 123").empty());
}

class RPTAttributedLabelTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        label_ = std::make_shared<RPTAttributedLabel>(Rect(0, 0, 100, 50));
        label_->setFont(ui::Font::systemFontOfSize(10));  // 5 points a character, lines 12.5 high
        label_->setNumberOfLines(0);
        window_->addSubview(label_);
    }
    std::shared_ptr<RPTAttributedLabel> label_;
};

// With detection on, setText finds the link, so links() is filled without any manual addLink call.
TEST_F(RPTAttributedLabelTest, PlainTextTakesLabelAttributesAndDetectsLinks) {
    label_->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
    label_->setText(std::string("go www.kx.example.org now"));
    ASSERT_EQ(1u, label_->links().size());
    EXPECT_EQ((pf::Range{3, 18}), label_->links()[0].range);
    const auto& text = *label_->attributedText();
    auto plain = text.attributesAtIndex(0);
    auto link = text.attributesAtIndex(5);
    ASSERT_TRUE(plain.paragraphStyle);
    EXPECT_EQ(0, plain.paragraphStyle->lineSpacing);
    EXPECT_EQ(0, plain.paragraphStyle->headIndent);
    EXPECT_DOUBLE_EQ(
        label_->font().lineHeight() - label_->font().ascender() + label_->font().descender(),
        plain.paragraphStyle->lineSpacingAdjustment);
    // Only the link run gets the blue, underlined link attributes; the text around it has no
    // underline at all.
    EXPECT_EQ(ui::Color::blueColor(), link.foregroundColor.value_or(ui::Color::clearColor()));
    EXPECT_TRUE(link.underline.value_or(false));
    EXPECT_FALSE(plain.underline);
    // text() gives back the characters without attributes.
    EXPECT_EQ("go www.kx.example.org now", label_->text());

    // Without detection no link is found; a link of length 0 holds no index.
    label_->setDataDetectorTypes(0);
    label_->setText(std::string("www.kx.example.org"));
    EXPECT_TRUE(label_->links().empty());
    // A zero-length range covers no index, and {2, 3} covers indexes 2 to 4 only.
    label_->addLinkToURL("https://x", {2, 0});
    EXPECT_FALSE(label_->linkAtCharacterIndex(2));
    label_->addLinkToURL("https://y", {2, 3});
    EXPECT_EQ("https://y", label_->linkAtCharacterIndex(4)->URL.value_or(""));
    EXPECT_FALSE(label_->linkAtCharacterIndex(5));
}

TEST_F(RPTAttributedLabelTest, LastVisibleLineIsTruncatedWithAnEllipsis) {
    struct Case {
        const char* text;
        ui::LineBreakMode mode;
        int lines;
        std::vector<std::string> drawn;
    };
    // Lines are 100 points wide, so each holds 20 characters. An ellipsis is added only when text
    // remains past the line limit. TruncatingMiddle still ends its last line with one. In head
    // mode, "ab" is dropped, and the 18 letters plus two ellipses fill the 20 places.
    const Case cases[] = {
        {"one\ntwo\nthree\nfour\nfive", ui::LineBreakMode::TruncatingTail, 2, {"one", "two\u2026"}},
        {"one\ntwo\nthree\nfour\nfive",
         ui::LineBreakMode::TruncatingMiddle,
         2,
         {"one", "two\u2026"}},
        {"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii",
         ui::LineBreakMode::TruncatingTail,
         2,
         {"aaaa bbbb cccc dddd", "eeee ffff gggg hhhh\u2026"}},
        {"one\ntwo", ui::LineBreakMode::TruncatingTail, 2, {"one", "two"}},
        {"one\ntwo", ui::LineBreakMode::WordWrap, 1, {"one"}},
        {"abcdefghijklmnopqrstuvwxyz\nmore",
         ui::LineBreakMode::TruncatingHead,
         1,
         {"\u2026cdefghijklmnopqrst\u2026"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        label_->setNumberOfLines(c.lines);
        label_->setLineBreakMode(c.mode);
        label_->setText(std::string(c.text));
        EXPECT_EQ(c.drawn, label_->drawnLines(label_->bounds()));
    }
}

TEST_F(RPTAttributedLabelTest, TouchesSelectOnlyTheLinkTheyEndOn) {
    auto delegate = std::make_shared<RecordingDelegate>();
    label_->setDelegate(delegate);
    label_->setVerticalAlignment(RPTAttributedLabel::Top);
    label_->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
    // "at " is 3 characters, so 15 points, and the 13-character link runs on to 80; the whole text
    // ends at 90.
    label_->setText(std::string("at www.a.example x"));  // the link spans x 15 to 80
    const auto before = *label_->attributedText();

    driver_->tap(Point(20, 5));
    EXPECT_EQ((std::vector<std::string>{"url http://www.a.example"}), delegate->calls);
    // After a tap the active-link attributes are removed again, so the text compares equal to
    // before.
    EXPECT_EQ(before, *label_->attributedText());

    driver_->touchDown(Point(30, 5));
    EXPECT_EQ(ui::Color::redColor(),
              label_->attributedText()->attributesAtIndex(5).foregroundColor.value_or(ui::Color()));
    // At x 95 the touch is past the text's end at 90, so the link goes inactive while the touch is
    // still down.
    driver_->touchMove(Point(95, 5));  // off the link: back as it was
    EXPECT_EQ(before, *label_->attributedText());
    driver_->touchMove(Point(40, 5));  // back on it: active again
    EXPECT_NE(before, *label_->attributedText());
    // y 30 is below the single 12.5-point line, so the touch ends on no link and nothing more is
    // reported.
    driver_->touchMove(Point(8, 30));
    driver_->touchUp();
    EXPECT_EQ(1u, delegate->calls.size());
    EXPECT_EQ(before, *label_->attributedText());
}

TEST_F(RPTAttributedLabelTest, DispatchFallsBackToTheTextCheckingResult) {
    auto delegate = std::make_shared<RecordingDelegate>();
    label_->setDelegate(delegate);
    label_->setVerticalAlignment(RPTAttributedLabel::Top);
    label_->setText(std::string("0123456789"));
    // The delegate lacks the date-time-zone-duration hook, so this link falls back to the plain
    // date hook.
    label_->addLinkToDate(pf::Date(0), "UTC", 60, {0, 3});
    label_->addLinkToPhoneNumber("555", {5, 3});
    // x 5 is index 1, in the date link 0 to 2; x 30 is index 6, in the phone link 5 to 7.
    driver_->tap(Point(5, 5));
    driver_->tap(Point(30, 5));
    delegate->onlyCatchAll = true;
    // With the phone hook declining, the same tap reaches the catch-all hook with type 2048.
    driver_->tap(Point(30, 5));
    EXPECT_EQ((std::vector<std::string>{"date", "phone 555", "result 2048"}), delegate->calls);
}

TEST_F(RPTAttributedLabelTest, PointsBetweenLinesOrBesideTextHitNothing) {
    label_->setVerticalAlignment(RPTAttributedLabel::Top);
    // Leading 10 puts line two's top at 12.5 + 10 = 22.5.
    label_->setLeading(10);
    label_->setText(std::string("ab\nlonger"));
    // x 7 falls in the second character, which spans 5 to 10.
    EXPECT_EQ(1u, label_->characterIndexAtPoint(Point(7, 5)));
    EXPECT_EQ(pf::kNotFound, label_->characterIndexAtPoint(Point(7, 17)));  // in the leading
    // "ab\n" is 3 units, so the "o" at position 1 of "longer" is index 4.
    EXPECT_EQ(4u, label_->characterIndexAtPoint(Point(7, 25)));             // "o" of line two
    EXPECT_EQ(pf::kNotFound, label_->characterIndexAtPoint(Point(40, 5)));  // right of "ab"
    // Line two ends at 22.5 + 12.5 = 35, so y 45 is past all lines.
    EXPECT_EQ(pf::kNotFound, label_->characterIndexAtPoint(Point(7, 45)));  // below the text
}

TEST_F(RPTAttributedLabelTest, AlignmentAndSizing) {
    label_->setText(std::string("short"));
    label_->setVerticalAlignment(RPTAttributedLabel::Bottom);
    // One line of 12.5 pushed to the bottom gives an offset of 50 - 12.5 = 37.5, shown as 37.
    EXPECT_EQ(Rect(0, 37, 100, 50), label_->textRectForBounds(label_->bounds(), 0));
    label_->setVerticalAlignment(RPTAttributedLabel::Center);
    // Centred, (50 - 12.5) / 2 = 18.75 appears as 18, and the 31.25 left below as height 31.
    EXPECT_EQ(Rect(0, 18, 100, 31), label_->textRectForBounds(label_->bounds(), 0));
    label_->setNumberOfLines(1);
    label_->setText(std::string("a longer line of text"));
    // With one line, the width is the full 21 characters times 5, which is 105, although only 20
    // was offered. The height is 12.5, shown as 13.
    EXPECT_EQ(ui::Size(105, 13), label_->sizeThatFits({20, 0}));
    label_->setNumberOfLines(0);
    EXPECT_EQ(ui::Size(80, 25), label_->sizeThatFits({100, 0}));  // "a longer line of" / "text"
}

}  // namespace
