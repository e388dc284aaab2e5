/*
 * Draws an attributed string in a label, with link, colour, underline, strike-out and background
 * attributes, and turns touches on detected or added links into delegate calls. Setting text
 * clears the links, runs data detection when types are set, and stores the attributed text.
 * renderedAttributedText derives the drawn copy with context colours resolved, and frameForWidth
 * caches the last line layout, keyed by text generation, width, font and spacing. Sizing, drawing
 * and hit testing all go through that layout: textRectForBounds places the text vertically,
 * drawnLines picks and truncates the visible lines, and drawLines paints them run by run. While a
 * touch is on a link, the active attributes are swapped in and restored when the touch ends, moves
 * off or is cancelled.
 */
#include "reporting/text/RPTAttributedLabel.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "ui/Canvas.h"
#include "ui/Window.h"

namespace {

constexpr const char* kEllipsis = "\u2026";

// Left, center and right pass through unchanged; any other alignment becomes Natural.
ui::TextAlignment paragraphAlignment(ui::TextAlignment alignment) {
    switch (alignment) {
        case ui::TextAlignment::Left:
        case ui::TextAlignment::Center:
        case ui::TextAlignment::Right:
            return alignment;
        default:
            return ui::TextAlignment::Natural;
    }
}

bool isTruncating(ui::LineBreakMode mode) {
    return mode == ui::LineBreakMode::TruncatingHead || mode == ui::LineBreakMode::TruncatingTail ||
           mode == ui::LineBreakMode::TruncatingMiddle;
}

// Whether a composed character surely starts at the byte offset, so that widths measured before
// and after it add up (the metrics advance character by character). Unsure inside Hangul
// syllables, regional-indicator pairs, emoji sequences and the like.
bool startsComposedCharacter(std::string_view text, std::size_t offset) {
    // The start and end of the text always count as boundaries.
    if (offset == 0 || offset >= text.size()) return true;
    // Up to four bytes on each side are enough to decode one UTF-8 code point in each direction.
    const std::string_view before =
        text.substr(offset - std::min<std::size_t>(offset, 4), std::min<std::size_t>(offset, 4));
    const std::string_view after = text.substr(offset, 4);
    UChar32 previous = 0, next = 0;
    auto i = static_cast<int32_t>(before.size());
    // Malformed bytes decode to a negative code point, which breakOf maps to -1, so the offset
    // counts as unsure.
    U8_PREV(before.data(), 0, i, previous);
    int32_t j = 0;
    U8_NEXT(after.data(), j, static_cast<int32_t>(after.size()), next);
    const auto breakOf = [](UChar32 c) {
        return c < 0 ? -1 : u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    };
    // A character that may join what follows, such as CR before LF or a combining mark's base
    // class, makes the offset unsure.
    switch (breakOf(previous)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_LF:
            break;
        default:
            return false;
    }
    // The next character must be one that does not attach backward. For "e" followed by a
    // combining acute accent, the accent is Extend, so its offset returns false.
    switch (breakOf(next)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_CR:
        case U_GCB_LF:
        case U_GCB_PREPEND:
        case U_GCB_REGIONAL_INDICATOR:
        case U_GCB_L:
        case U_GCB_LV:
        case U_GCB_LVT:
            return true;
        default:
            return false;
    }
}

}  // namespace

RPTAttributedLabel::RPTAttributedLabel(const ui::Rect& frame) : ui::Label(frame) {
    // By default links are blue and underlined, and the active link is red without underline.
    // Interaction is enabled so the label receives touches.
    linkAttributes_.foregroundColor = ui::Color::blueColor();
    linkAttributes_.underline = true;
    activeLinkAttributes_.foregroundColor = ui::Color::redColor();
    activeLinkAttributes_.underline = false;
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(false);
}

// ---- Text ---------------------------------------------------------------------------------

RPTTextAttributes RPTAttributedLabel::labelAttributes() const {
    RPTTextAttributes attributes;
    attributes.font = font();
    attributes.foregroundColor = textColor();
    RPTParagraphStyle style;
    style.alignment = paragraphAlignment(textAlignment());
    const auto mode = static_cast<int>(lineBreakMode());
    // Only a single-line label keeps its own break mode, and only when it is one of the first six
    // values; multi-line labels always wrap by word.
    style.lineBreakMode = numberOfLines() == 1 && mode >= 0 && mode <= 5
                              ? lineBreakMode()
                              : ui::LineBreakMode::WordWrap;
    style.lineSpacing = leading_;
    // For example, a line height of 20, an ascender of 15 and a descender of -4 give an adjustment
    // of 1.
    style.lineSpacingAdjustment = font().lineHeight() - font().ascender() + font().descender();
    style.lineHeightMultiple = lineHeightMultiple_;
    // The first-line indent adds to the left inset, so an inset of 8 and an indent of 12 give 20.
    style.firstLineHeadIndent = firstLineIndent_ + textInsets_.left;
    style.paragraphSpacingBefore = textInsets_.top;
    style.paragraphSpacing = textInsets_.bottom;
    style.headIndent = textInsets_.left;
    style.tailIndent = textInsets_.right;
    attributes.paragraphStyle = style;
    return attributes;
}

void RPTAttributedLabel::setText(const std::string& text) {
    setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(text, nullptr);
}

void RPTAttributedLabel::setText(const RPTAttributedString& text) {
    // Every new text clears the links and the active link, so any addLink calls must come after
    // setText.
    links_.clear();
    activeLinkIndex_.reset();
    if (dataDetectorTypes_ == 0) {
        setAttributedText(text);
    } else {
        // All links take their attributes in one pass: one at a time would copy the text and
        // its runs per link.
        links_ = detectedLinksInString(text.string(), {0, text.length()});
        std::vector<pf::Range> ranges;
        ranges.reserve(links_.size());
        for (const auto& link : links_) ranges.push_back(link.range);
        RPTAttributedString linked = text;
        linked.addAttributes(linkAttributes_, ranges);
        setAttributedText(std::move(linked));
    }
    // The base label's plain text is kept in step with the characters.
    ui::Label::setText(text.string());
}

void RPTAttributedLabel::setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(
    const std::string& text, ConfigureBlock block) {
    // The label's own attributes form the base of the string, and the block can reshape it before
    // it is set.
    RPTAttributedString attributed(text, labelAttributes());
    setText(block ? block(std::move(attributed)) : attributed);
}

void RPTAttributedLabel::setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(
    const RPTAttributedString& text, ConfigureBlock block) {
    RPTAttributedString attributed = text;
    // The label's attributes are laid over the whole of the given string before the block runs.
    attributed.addAttributes(labelAttributes(), {0, attributed.length()});
    setText(block ? block(std::move(attributed)) : attributed);
}

void RPTAttributedLabel::setAttributedText(const RPTAttributedString& text) {
    setAttributedText(RPTAttributedString(text));
}

void RPTAttributedLabel::setAttributedText(RPTAttributedString&& text) {
    // Text equal to the current text is ignored, so no new render or layout is requested.
    if (attributedText_ && *attributedText_ == text) return;
    // Laid-out frames hold while only attributes change (a link made active and back).
    if (!attributedText_ || attributedText_->string() != text.string()) ++textGeneration_;
    attributedText_ = std::move(text);
    setNeedsFramesetter();
}

void RPTAttributedLabel::setNeedsFramesetter() {
    // The lock guards the render cache that renderedAttributedText rebuilds from a const method.
    std::lock_guard lock(framesetterMutex_);
    renderedAttributedText_.reset();
    needsFramesetter_ = true;
}

const RPTAttributedString& RPTAttributedLabel::renderedAttributedText() const {
    static const RPTAttributedString kEmpty;
    std::lock_guard lock(framesetterMutex_);
    // The render is rebuilt only after setNeedsFramesetter has marked it.
    if (needsFramesetter_) {
        renderedAttributedText_.reset();
        std::vector<RPTAttributedString::Run> resolved;
        for (const auto& run : attributedText_ ? attributedText_->runs() : kEmpty.runs()) {
            // Only runs coloured from context are collected, each given the current textColor, and
            // the copy takes them through setAttributes.
            if (run.attributes.foregroundColorFromContext.value_or(false)) {
                resolved.push_back(run);
                resolved.back().attributes.foregroundColor = textColor();
                resolved.back().attributes.foregroundColorFromContext.reset();
            }
        }
        // A text without runs coloured by context is drawn as it is, not copied.
        if (!resolved.empty()) {
            RPTAttributedString rendered = *attributedText_;
            rendered.setAttributes(resolved);
            renderedAttributedText_ = std::move(rendered);
        }
        needsFramesetter_ = false;
    }
    // Without a rendered copy, the stored text is returned, or a static empty string when there is
    // none.
    if (renderedAttributedText_) return *renderedAttributedText_;
    return attributedText_ ? *attributedText_ : kEmpty;
}

void RPTAttributedLabel::setTextColor(const ui::Color& color) {
    // The comparison must come before the base setter, which changes textColor().
    const bool changed = !(color == textColor());
    ui::Label::setTextColor(color);
    // Context-coloured runs take textColor, so the render must be rebuilt and redrawn.
    if (changed) {
        setNeedsFramesetter();
        setNeedsDisplay();
    }
}

void RPTAttributedLabel::setHighlighted(bool highlighted) {
    ui::Label::setHighlighted(highlighted);
    setNeedsDisplay();
}

// ---- Links --------------------------------------------------------------------------------

void RPTAttributedLabel::setDataDetectorTypes(std::uint64_t types) {
    dataDetectorTypes_ = types;
    // Setting the types to 0 keeps the old detector, but setText skips detection because it checks
    // dataDetectorTypes_.
    if (types != 0) {
        dataDetector_ = RPTDataDetector::dataDetectorWithTypes(
            RPTDataDetector::checkingTypesFromDetectorTypes(types));
    }
}

std::vector<RPTTextCheckingResult> RPTAttributedLabel::detectedLinksInString(
    const std::string& text, pf::Range range) const {
    // Without a detector, no links are found.
    if (!dataDetector_) return {};
    return dataDetector_->matchesInString(text, range);
}

void RPTAttributedLabel::addLinkWithTextCheckingResult(
    const RPTTextCheckingResult& result, const std::optional<RPTTextAttributes>& attributes) {
    // The link is recorded even without attributes or text, so it can be tapped even though
    // nothing is drawn differently.
    links_.push_back(result);
    if (attributes && attributedText_) {
        RPTAttributedString copy = *attributedText_;
        copy.addAttributes(*attributes, result.range);
        setAttributedText(std::move(copy));
    }
}

void RPTAttributedLabel::addLinkWithTextCheckingResult(const RPTTextCheckingResult& result) {
    // Links added this way take the label's default link attributes.
    addLinkWithTextCheckingResult(result, linkAttributes_);
}

void RPTAttributedLabel::addLinkToURL(const std::string& url, pf::Range range) {
    addLinkWithTextCheckingResult(
        {.resultType = RPTTextCheckingResult::kLink, .range = range, .URL = url});
}

void RPTAttributedLabel::addLinkToAddress(const pf::Dictionary& components, pf::Range range) {
    addLinkWithTextCheckingResult({.resultType = RPTTextCheckingResult::kAddress,
                                   .range = range,
                                   .addressComponents = components});
}

void RPTAttributedLabel::addLinkToPhoneNumber(const std::string& phoneNumber, pf::Range range) {
    addLinkWithTextCheckingResult({.resultType = RPTTextCheckingResult::kPhoneNumber,
                                   .range = range,
                                   .phoneNumber = phoneNumber});
}

void RPTAttributedLabel::addLinkToDate(pf::Date date, pf::Range range) {
    addLinkWithTextCheckingResult(
        {.resultType = RPTTextCheckingResult::kDate, .range = range, .date = date});
}

void RPTAttributedLabel::addLinkToDate(pf::Date date, const std::string& timeZone, double duration,
                                       pf::Range range) {
    addLinkWithTextCheckingResult({.resultType = RPTTextCheckingResult::kDate,
                                   .range = range,
                                   .date = date,
                                   .timeZone = timeZone,
                                   .duration = duration});
}

std::optional<RPTTextCheckingResult> RPTAttributedLabel::linkAtCharacterIndex(
    std::size_t index) const {
    for (const auto& link : links_) {
        // A link of length 0 holds no index.
        if (link.range.length > 0 && link.range.location <= index &&
            index <= link.range.location + link.range.length - 1) {
            return link;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> RPTAttributedLabel::linkIndexAtPoint(ui::Point point) {
    const std::size_t index = characterIndexAtPoint(point);
    if (index == pf::kNotFound) return std::nullopt;
    // The first link in insertion order that covers the index wins when links overlap.
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const auto& r = links_[i].range;
        if (r.length > 0 && r.location <= index && index <= r.location + r.length - 1) return i;
    }
    return std::nullopt;
}

std::optional<RPTTextCheckingResult> RPTAttributedLabel::linkAtPoint(ui::Point point) {
    auto index = linkIndexAtPoint(point);
    if (!index) return std::nullopt;
    return links_[*index];
}

// ---- Layout -------------------------------------------------------------------------------

std::shared_ptr<const RPTAttributedLabel::Frame> RPTAttributedLabel::frameForWidth(
    double width) const {
    const RPTAttributedString& text = renderedAttributedText();
    ui::Font font = this->font();
    // When the first run has a font, that font lays out the whole text; otherwise the label's font
    // does.
    if (!text.runs().empty() && text.runs().front().attributes.font) {
        font = *text.runs().front().attributes.font;
    }
    // The width is clamped at zero: a width of 30 with insets of 20 and 20 gives 0, not -10.
    const double available = std::max(0.0, width - textInsets_.left - textInsets_.right);
    // Sizing, drawing and each touch ask for the same layout: it is made once.
    const FrameKey key{textGeneration_, available,           font,
                       leading_,        lineHeightMultiple_, ui::FontMetrics::current().get()};
    // A layout built with the same generation, width, font, spacing and font metrics is reused as
    // it is.
    if (frame_ && frameKey_ == key) return frame_;
    auto frame = std::make_shared<Frame>(Frame{.font = font});
    ui::TextLayout layout =
        ui::layoutText(text.string(), frame->font, available, 0, ui::LineBreakMode::WordWrap);
    // Empty text has no lines, so it sizes to zero and draws nothing.
    if (text.string().empty()) layout.lines.clear();
    frame->ranges = ui::lineRangesOfLayout(text.string(), layout);
    frame->lines = std::move(layout.lines);
    // A positive multiple scales the line height, and the pitch adds leading: a height of 20, a
    // multiple of 1.5 and leading of 4 give lineHeight 30 and pitch 34.
    frame->lineHeight = layout.lineHeight * (lineHeightMultiple_ > 0 ? lineHeightMultiple_ : 1.0);
    frame->pitch = frame->lineHeight + leading_;
    frame_ = std::move(frame);
    frameKey_ = key;
    return frame_;
}

ui::Size RPTAttributedLabel::suggestedSize(double width, double height, int lineLimit) const {
    const auto framed = frameForWidth(width);
    const Frame& frame = *framed;
    std::size_t count = frame.lines.size();
    if (lineLimit > 0) count = std::min(count, static_cast<std::size_t>(lineLimit));
    // Leading is added back because the last line has none after it: an inner height of 64 with
    // leading 4 and pitch 34 gives 68/34, which is 2 lines. The epsilon keeps exact fits from
    // rounding down, and at least one line is always kept.
    if (height < ui::kUnbounded && frame.pitch > 0) {
        const double inner = height - textInsets_.top - textInsets_.bottom;
        const auto fit = static_cast<std::size_t>(
            std::max(0.0, std::floor((inner + leading_) / frame.pitch + 1e-9)));
        count = std::min(count, std::max<std::size_t>(fit, 1));
    }
    double w = 0;
    for (std::size_t i = 0; i < count; ++i) w = std::max(w, frame.lines[i].width);
    // Two lines of height 30 with leading 4 give 30*2 + 4 = 64.
    const double h = count == 0 ? 0
                                : static_cast<double>(count) * frame.lineHeight +
                                      static_cast<double>(count - 1) * leading_;
    return {w + textInsets_.left + textInsets_.right, h + textInsets_.top + textInsets_.bottom};
}

ui::Rect RPTAttributedLabel::textRectForBounds(const ui::Rect& bounds, int numberOfLines) const {
    if (!attributedText_) return ui::Label::textRectForBounds(bounds, numberOfLines);
    ui::Rect rect = bounds;
    const double textHeight = static_cast<double>(
        std::ceil(static_cast<float>(suggestedSize(bounds.width(), bounds.height(), 0).height)));
    // Only a text shorter than the bounds is moved; a taller one keeps the bounds as they are.
    if (textHeight < bounds.height()) {
        const double d = bounds.height() - textHeight;
        switch (verticalAlignment_) {
            // With bounds of 100 and text of 41, the slack is 59: the origin moves down by 29 and
            // the height becomes 70.
            case Center:
                rect.origin.y += std::floor(d / 2);
                rect.size.height = textHeight + std::floor(d / 2);
                break;
            case Top:
                break;
            case Bottom:
                rect.origin.y += d;
                break;
        }
    }
    return rect;
}

ui::Size RPTAttributedLabel::sizeThatFits(ui::Size size) const {
    if (!attributedText_) return ui::Label::sizeThatFits(size);
    ui::Size fitted;
    // A single-line label is measured without bounds; otherwise the text is measured at the given
    // width, with numberOfLines 0 meaning no limit.
    if (numberOfLines() == 1) {
        fitted = suggestedSize(ui::kUnbounded, ui::kUnbounded, 1);
    } else {
        fitted = suggestedSize(size.width, ui::kUnbounded, numberOfLines());
    }
    // The sizes are rounded up in float, so for example 41.2 becomes 42.
    return {static_cast<double>(std::ceil(static_cast<float>(fitted.width))),
            static_cast<double>(std::ceil(static_cast<float>(fitted.height)))};
}

double RPTAttributedLabel::lineOriginX(const Frame& frame, std::size_t line,
                                       const ui::Rect& textRect) const {
    const double left = textRect.minX() + textInsets_.left;
    const double width = textRect.width() - textInsets_.left - textInsets_.right;
    // Center and right place the line by its measured width; every other alignment starts at the
    // left inset.
    switch (textAlignment()) {
        case ui::TextAlignment::Center:
            return left + (width - frame.lines[line].width) / 2;
        case ui::TextAlignment::Right:
            return left + width - frame.lines[line].width;
        default:
            return left;
    }
}

std::vector<std::string> RPTAttributedLabel::drawnLines(const ui::Rect& rect) const {
    std::vector<std::string> out;
    if (!attributedText_) return out;
    const ui::Rect textRect = textRectForBounds(rect, numberOfLines());
    const auto framed = frameForWidth(textRect.width());
    const Frame& frame = *framed;
    const std::string& text = renderedAttributedText().string();
    std::size_t count = frame.lines.size();
    // A numberOfLines of 0 draws every line that fits.
    if (numberOfLines() >= 1) count = std::min(count, static_cast<std::size_t>(numberOfLines()));
    if (frame.pitch > 0) {
        // At least one line is kept even when the rect is shorter than a line.
        const auto fit = static_cast<std::size_t>(
            std::max(1.0, std::floor((textRect.height() + leading_) / frame.pitch + 1e-9)));
        count = std::min(count, fit);
    }
    for (std::size_t i = 0; i < count; ++i) out.push_back(frame.lines[i].text);
    // Only the truncating modes change the last line.
    if (count == 0 || !isTruncating(lineBreakMode())) return out;
    // The last drawn line is truncated when text follows it.
    const ui::TextLineRange& last = frame.ranges[count - 1];
    // Spaces, tabs and a single line break after the line's end are skipped. If nothing follows
    // them, the text ends there and the line is left intact.
    std::size_t after = last.end;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == '\r') ++after;
    if (after < text.size() && text[after] == '\n') ++after;
    if (last.end <= last.start || after >= text.size()) return out;
    // A single line follows the label's head, middle or tail mode; the last of several lines is
    // always cut at the tail.
    const ui::LineBreakMode mode = count == 1 ? lineBreakMode() : ui::LineBreakMode::TruncatingTail;
    const double width = textRect.width() - textInsets_.left - textInsets_.right;
    // The ellipsis is appended and the line cut to width; if the cut leaves nothing, only the
    // ellipsis is shown.
    std::string truncated = ui::truncateLine(
        text.substr(last.start, last.end - last.start) + kEllipsis, frame.font, width, mode);
    out.back() = truncated.empty() ? kEllipsis : truncated;
    return out;
}

// ---- Drawing ------------------------------------------------------------------------------

void RPTAttributedLabel::drawLines(const RPTAttributedString& text, const ui::Rect& rect,
                                   const std::optional<ui::Color>& forcedColor) const {
    ui::Canvas* canvas = ui::Canvas::current();
    // Without a current canvas, nothing is drawn.
    if (!canvas) return;
    const ui::Rect textRect = textRectForBounds(rect, numberOfLines());
    const auto framed = frameForWidth(textRect.width());
    const Frame& frame = *framed;
    const std::vector<std::string> lines = drawnLines(rect);
    const double top = textRect.minY() + textInsets_.top;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double x = lineOriginX(frame, i, textRect);
        const double y = top + static_cast<double>(i) * frame.pitch;
        const ui::TextLineRange& range = frame.ranges[i];
        // A truncated line no longer matches its laid-out text, so it is drawn as one segment.
        const bool truncated = lines[i] != frame.lines[i].text;
        // Runs of the line, each in its own colour; a truncated line in its first run's. A run
        // is placed by the width of the line before it, summed from the last run that began a
        // composed character: measuring the line up to each run again would cost a long
        // line's length per run.
        std::size_t from = range.start;
        double dx = 0;
        std::size_t anchor = range.start;
        double anchorDx = 0;
        while (from < range.end || (truncated && from == range.start)) {
            const std::size_t index = text.indexOfByteOffset(from);
            static const RPTTextAttributes kNone;
            const RPTAttributedString::Run* run = text.runAtIndex(index);
            const RPTTextAttributes& attributes = run ? run->attributes : kNone;
            std::size_t to = range.end;
            // A segment ends at its run's end or at the line's end, whichever comes first; where
            // there is no run, it ends at the line's end.
            if (run) to = std::min(range.end, text.byteOffsetOfIndex(run->range.end()));
            if (truncated) to = range.end;
            const std::string segment =
                truncated ? lines[i] : text.string().substr(from, to - from);
            const double width = frame.font.widthOfText(segment);
            const ui::Color color =
                forcedColor ? *forcedColor : attributes.foregroundColor.value_or(textColor());
            const ui::Rect box(x + dx, y, width, frame.lineHeight);
            if (attributes.backgroundFillColor || attributes.backgroundStrokeColor) {
                const double inset = attributes.backgroundLineWidth.value_or(0);
                // The background box grows by 1 horizontally and 3 vertically, less the line
                // width; a width of 1 gives 0 and 2.
                ui::Rect b = box.insetBy(-1 + inset, -3 + inset);
                const double radius = attributes.backgroundCornerRadius.value_or(0);
                if (attributes.backgroundFillColor) {
                    canvas->fillPath(ui::BezierPath::bezierPathWithRoundedRect(b, radius),
                                     *attributes.backgroundFillColor);
                }
                if (attributes.backgroundStrokeColor) {
                    canvas->strokePath(ui::BezierPath::bezierPathWithRoundedRect(b, radius),
                                       *attributes.backgroundStrokeColor, 1);
                }
            }
            canvas->drawTextLine(segment, {box.minX(), box.minY()}, frame.font, color);
            if (attributes.underline.value_or(false)) {
                // The underline is a 1-point bar placed one point below the top plus the ascender.
                canvas->fillRect(
                    ui::Rect(box.minX(), box.minY() + frame.font.ascender() + 1, width, 1), color);
            }
            if (attributes.strikeOut.value_or(false)) {
                double middle = box.minY() + frame.lineHeight / 2;
                // The strike-out line moves down for subscript (-1) and up for superscript (1).
                if (attributes.superscript.value_or(0) == -1)
                    middle += 0.25 * frame.font.ascender();
                if (attributes.superscript.value_or(0) == 1) middle -= 0.47 * frame.font.ascender();
                // The strike-out uses the run's own colour, or black, rather than the forced
                // colour.
                canvas->fillRect(ui::Rect(box.minX(), std::round(middle), width, 1),
                                 attributes.foregroundColor.value_or(ui::Color::blackColor()));
            }
            // An empty segment ends the line, so the loop cannot stall on one offset.
            if (to <= from) break;
            // Where a composed character may span runs, the anchor stays put and the text is
            // measured from it in one piece. Runs "e" and a combining accent give dx = anchorDx +
            // width("e" + accent), not the sum of the two widths.
            if (startsComposedCharacter(text.string(), from)) {
                anchor = from;
                anchorDx = dx;
            }
            dx = anchor == from
                     ? dx + width
                     : anchorDx + frame.font.widthOfText(
                                      std::string_view(text.string()).substr(anchor, to - anchor));
            from = to;
        }
    }
}

void RPTAttributedLabel::drawTextInRect(const ui::Rect& rect) {
    if (!attributedText_) {
        ui::Label::drawTextInRect(rect);
        return;
    }
    // Shrinking to fit: the fonts are scaled for this draw only.
    std::optional<RPTAttributedString> kept;
    // Shrinking applies only to labels with a line limit; the scaled fonts last for this draw
    // only.
    if (adjustsFontSizeToFitWidth() && numberOfLines() >= 1) {
        double w = sizeThatFits({0, 0}).width;
        if (numberOfLines() >= 2 && lineBreakMode() == ui::LineBreakMode::WordWrap) {
            // Multi-line labels that wrap by word widen the single-line width by a fixed factor
            // before comparing.
            w *= 1.1557273497909217;
        }
        // With a frame 100 wide and 2 lines, 200 is available. A width of 250 scales fonts by 0.8,
        // so 15 points become floor(12) = 12, never below minimumFontSize.
        const double available = frame().width() * numberOfLines();
        if (w > available && w > 0) {
            // The unscaled text is kept and restored after drawing. The changed font of the first
            // run is part of the frame key, so the layout is rebuilt for the shrunk text.
            kept = *attributedText_;
            RPTAttributedString shrunk = *attributedText_;
            std::vector<RPTAttributedString::Run> runs = shrunk.runs();
            for (auto& run : runs) {
                const ui::Font f = run.attributes.font.value_or(font());
                run.attributes.font =
                    f.fontWithSize(std::max(static_cast<double>(std::floor(
                                                static_cast<float>(f.pointSize() * available / w))),
                                            minimumFontSize()));
            }
            shrunk.setAttributes(runs);
            setAttributedText(std::move(shrunk));
        }
    }
    // The shadow is drawn first, offset, and only when the label is not highlighted.
    if (shadowColor() && !isHighlighted()) {
        drawLines(renderedAttributedText(),
                  rect.offsetBy(shadowOffset().width, shadowOffset().height), *shadowColor());
    }
    // When highlighted, the highlight colour replaces every run's colour.
    if (highlightedTextColor() && isHighlighted()) {
        drawLines(renderedAttributedText(), rect, *highlightedTextColor());
    } else {
        drawLines(renderedAttributedText(), rect, std::nullopt);
    }
    if (kept) setAttributedText(*kept);
}

std::size_t RPTAttributedLabel::characterIndexAtPoint(ui::Point point) {
    // Points outside the bounds or the text rect hit no character.
    if (!attributedText_ || !bounds().containsPoint(point)) return pf::kNotFound;
    const ui::Rect textRect = textRectForBounds(bounds(), numberOfLines());
    if (!textRect.containsPoint(point)) return pf::kNotFound;
    const auto framed = frameForWidth(textRect.width());
    const Frame& frame = *framed;
    std::size_t count = frame.lines.size();
    if (numberOfLines() >= 1) count = std::min(count, static_cast<std::size_t>(numberOfLines()));
    const double y = point.y - textRect.minY() - textInsets_.top;
    if (y < 0 || frame.pitch <= 0) return pf::kNotFound;
    const auto line = static_cast<std::size_t>(std::floor(y / frame.pitch));
    // Past the last line, or in the spacing between two lines.
    if (line >= count || y - static_cast<double>(line) * frame.pitch > frame.lineHeight) {
        return pf::kNotFound;
    }
    const double ox = lineOriginX(frame, line, textRect);
    const std::string& text = renderedAttributedText().string();
    auto offset = ui::characterOffsetAtPosition(text, frame.ranges[line], frame.font, point.x - ox);
    if (!offset) return pf::kNotFound;
    // The byte offset becomes a character index, the unit that link ranges use.
    return renderedAttributedText().indexOfByteOffset(*offset);
}

// ---- Touches ------------------------------------------------------------------------------

void RPTAttributedLabel::setLinkActive(bool active,
                                       const std::optional<RPTTextCheckingResult>& result) {
    // Without a link or active attributes, nothing changes.
    if (!result || activeLinkAttributes_.empty()) return;
    if (active) {
        if (!inactiveAttributedText_ && !attributedText_) return;
        // One copy per touch: the text shown before is set aside as it is, not copied.
        RPTAttributedString shown =
            inactiveAttributedText_ ? *inactiveAttributedText_ : *attributedText_;
        shown.addAttributes(activeLinkAttributes_, result->range);
        // The shown text is set aside only the first time, so it can be restored later.
        if (!inactiveAttributedText_) inactiveAttributedText_ = std::move(*attributedText_);
        // The characters stay: laid-out frames hold.
        attributedText_ = std::move(shown);
        setNeedsFramesetter();
        setNeedsDisplay();
    } else if (inactiveAttributedText_) {
        // The restore goes through setAttributedText with the same characters, so the generation
        // and cached layout remain.
        setAttributedText(std::move(*inactiveAttributedText_));
        inactiveAttributedText_.reset();
        setNeedsDisplay();
    }
}

void RPTAttributedLabel::touchesBegan(const ui::TouchSet& touches, const ui::Event& event) {
    // Only the first touch is hit-tested.
    activeLinkIndex_ =
        touches.empty() ? std::nullopt : linkIndexAtPoint(touches.front()->locationInView(this));
    // The link is copied for the whole touch, separately from links_.
    activeLink_ = activeLinkIndex_ ? std::optional(links_[*activeLinkIndex_]) : std::nullopt;
    if (activeLink_) {
        setLinkActive(true, activeLink_);
    } else {
        ui::Label::touchesBegan(touches, event);
    }
}

void RPTAttributedLabel::touchesMoved(const ui::TouchSet& touches, const ui::Event& event) {
    if (!activeLinkIndex_) {
        ui::Label::touchesMoved(touches, event);
        return;
    }
    // Moving off the link clears its highlight, and moving back on restores it.
    const bool over = !touches.empty() &&
                      linkIndexAtPoint(touches.front()->locationInView(this)) == activeLinkIndex_;
    setLinkActive(over, activeLink_);
}

void RPTAttributedLabel::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    if (!activeLinkIndex_) {
        ui::Label::touchesEnded(touches, event);
        return;
    }
    const bool over = !touches.empty() &&
                      linkIndexAtPoint(touches.front()->locationInView(this)) == activeLinkIndex_;
    setLinkActive(false, activeLink_);
    activeLinkIndex_.reset();
    // The link is dispatched only when the touch lifts over the same link it began on.
    if (over && activeLink_) dispatch(*activeLink_);
}

void RPTAttributedLabel::touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) {
    if (!activeLinkIndex_) {
        ui::Label::touchesCancelled(touches, event);
        return;
    }
    setLinkActive(false, activeLink_);
    activeLinkIndex_.reset();
}

void RPTAttributedLabel::dispatch(const RPTTextCheckingResult& link) {
    auto d = delegate_.lock();
    if (!d) return;
    bool handled = false;
    // A date with a time zone tries the detailed callback first, then the plain date one. A false
    // result, or a kind that has no handler, falls through to the generic callback.
    switch (link.resultType) {
        case RPTTextCheckingResult::kDate:
            if (link.date) {
                if (link.timeZone) {
                    handled = d->attributedLabelDidSelectLinkWithDateTimeZoneDuration(
                        *this, *link.date, *link.timeZone, link.duration);
                }
                if (!handled) handled = d->attributedLabelDidSelectLinkWithDate(*this, *link.date);
            }
            break;
        case RPTTextCheckingResult::kAddress:
            handled = d->attributedLabelDidSelectLinkWithAddress(*this, link.addressComponents);
            break;
        case RPTTextCheckingResult::kLink:
            if (link.URL) handled = d->attributedLabelDidSelectLinkWithURL(*this, *link.URL);
            break;
        case RPTTextCheckingResult::kPhoneNumber:
            if (link.phoneNumber) {
                handled = d->attributedLabelDidSelectLinkWithPhoneNumber(*this, *link.phoneNumber);
            }
            break;
        default:
            break;
    }
    if (!handled) d->attributedLabelDidSelectLinkWithTextCheckingResult(*this, link);
}
