#pragma once

// Text with attributes over UTF-16 ranges, as the attributed label draws it: the label's own
// attributes (font, colours, underline, paragraph style) and the decoration keys it reads
// ("RPTBackgroundFillColor", "RPTBackgroundStrokeColor", "RPTBackgroundCornerRadius",
// "RPTBackgroundLineWidth", "RPTStrikeOutAttribute"). Plain value types; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Date.h"
#include "platform/Text.h"
#include "platform/Value.h"
#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/TextLayout.h"

struct RPTParagraphStyle {
    ui::TextAlignment alignment = ui::TextAlignment::Natural;
    ui::LineBreakMode lineBreakMode = ui::LineBreakMode::WordWrap;
    double lineSpacing = 0;
    double lineSpacingAdjustment = 0;
    double lineHeightMultiple = 0;
    double firstLineHeadIndent = 0;
    double paragraphSpacingBefore = 0;
    double paragraphSpacing = 0;
    double headIndent = 0;
    double tailIndent = 0;
    friend bool operator==(const RPTParagraphStyle&, const RPTParagraphStyle&) = default;
};

// The attributes of a run; an unset one is absent.
struct RPTTextAttributes {
    std::optional<ui::Font> font;
    std::optional<ui::Color> foregroundColor;
    std::optional<bool> foregroundColorFromContext;
    std::optional<bool> underline;
    std::optional<ui::Color> backgroundFillColor;    // "RPTBackgroundFillColor"
    std::optional<ui::Color> backgroundStrokeColor;  // "RPTBackgroundStrokeColor"
    std::optional<double> backgroundCornerRadius;    // "RPTBackgroundCornerRadius"
    std::optional<double> backgroundLineWidth;       // "RPTBackgroundLineWidth"
    std::optional<bool> strikeOut;                   // "RPTStrikeOutAttribute"
    std::optional<int> superscript;
    std::optional<RPTParagraphStyle> paragraphStyle;

    // Every attribute set in `over` replaces this one's.
    void addAttributes(const RPTTextAttributes& over);
    bool empty() const { return *this == RPTTextAttributes{}; }
    friend bool operator==(const RPTTextAttributes&, const RPTTextAttributes&) = default;
};

class RPTAttributedString {
public:
    struct Run {
        pf::Range range;  // UTF-16 units
        RPTTextAttributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    RPTAttributedString() = default;
    explicit RPTAttributedString(std::string string, RPTTextAttributes attributes = {});

    const std::string& string() const { return string_; }
    // Length in UTF-16 units.
    std::size_t length() const { return length_; }
    // Runs in order, covering the whole string (adjacent equal runs joined).
    const std::vector<Run>& runs() const { return runs_; }
    RPTTextAttributes attributesAtIndex(std::size_t index) const;
    // The run holding the index, or null past the end.
    const Run* runAtIndex(std::size_t index) const;
    // Adds or replaces attributes over a range; a range past the end is cut to the end.
    void addAttributes(const RPTTextAttributes& attributes, pf::Range range);
    void setAttributes(const RPTTextAttributes& attributes, pf::Range range);
    // As addAttributes over each range in turn, and setAttributes of each run's attributes
    // over its range in turn; in one pass when the ranges are in order and apart (a text's
    // links, its runs), so many ranges cost their number, not their number squared.
    void addAttributes(const RPTTextAttributes& attributes, const std::vector<pf::Range>& ranges);
    void setAttributes(const std::vector<Run>& runs);
    // The UTF-8 byte offset of a UTF-16 index, and back (an index inside a character maps to
    // the character's start).
    std::size_t byteOffsetOfIndex(std::size_t index) const;
    std::size_t indexOfByteOffset(std::size_t offset) const;

    friend bool operator==(const RPTAttributedString&, const RPTAttributedString&) = default;

private:
    template <typename Change>
    void change(pf::Range range, Change change);
    template <typename RangeOf, typename Change>
    void changeEach(std::size_t count, RangeOf rangeOf, Change change);
    void normalize();

    std::string string_;
    std::size_t length_ = 0;
    std::vector<Run> runs_;
    std::vector<std::size_t> unitOffsets_;  // byte offset of each UTF-16 unit, then the end
};

// A detected or added link: its type (the text-checking bits: 8 date, 16 address, 32 link,
// 2048 phone number), its range in UTF-16 units and what it stands for.
struct RPTTextCheckingResult {
    static constexpr std::uint64_t kDate = 8;
    static constexpr std::uint64_t kAddress = 16;
    static constexpr std::uint64_t kLink = 32;
    static constexpr std::uint64_t kPhoneNumber = 2048;

    std::uint64_t resultType = 0;
    pf::Range range = {};
    std::optional<std::string> URL = {};
    std::optional<std::string> phoneNumber = {};
    pf::Dictionary addressComponents = {};  // "Street", "City", "State", "ZIP"
    std::optional<pf::Date> date = {};
    std::optional<std::string> timeZone = {};  // an ICU zone name
    double duration = 0;
    friend bool operator==(const RPTTextCheckingResult&, const RPTTextCheckingResult&) = default;
};
