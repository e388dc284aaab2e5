#pragma once

// A label that lays out and draws attributed text itself: links found by its data detectors
// (web links, phone numbers, postal addresses, dates) or added by hand are drawn with link
// attributes, highlighted while touched and reported to the delegate when a touch ends on
// them; runs may carry rounded background boxes and a strike-through. Layout is ui's word wrap
// in the label's font; indexes are UTF-16 units. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reporting/text/RPTAttributedString.h"
#include "reporting/text/RPTDataDetector.h"
#include "ui/Label.h"
#include "ui/TextHitTesting.h"

class RPTAttributedLabel;

// Each hook answers true when the delegate implements it; false sends the link on to the next
// fallback (the text-checking result hook last).
class RPTAttributedLabelDelegate {
public:
    virtual ~RPTAttributedLabelDelegate() = default;
    virtual bool attributedLabelDidSelectLinkWithURL(RPTAttributedLabel&, const std::string&) {
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithAddress(RPTAttributedLabel&,
                                                         const pf::Dictionary&) {
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithPhoneNumber(RPTAttributedLabel&,
                                                             const std::string&) {
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithDate(RPTAttributedLabel&, pf::Date) {
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithDateTimeZoneDuration(RPTAttributedLabel&, pf::Date,
                                                                      const std::string&, double) {
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithTextCheckingResult(RPTAttributedLabel&,
                                                                    const RPTTextCheckingResult&) {
        return false;
    }
};

class RPTAttributedLabel : public ui::Label {
public:
    // Vertical placement of text shorter than the bounds.
    enum VerticalAlignment : std::int32_t { Center = 0, Top = 1, Bottom = 2 };
    // The label's detector bits.
    static constexpr std::uint64_t kDetectPhoneNumber = 1, kDetectLink = 2, kDetectAddress = 4,
                                   kDetectCalendarEvent = 8, kDetectAll = ~std::uint64_t{0};

    explicit RPTAttributedLabel(const ui::Rect& frame = ui::Rect());

    // A plain text takes the label attributes; links are detected again.
    void setText(const std::string& text);
    void setText(const RPTAttributedString& text);
    using ConfigureBlock = std::function<RPTAttributedString(RPTAttributedString)>;
    void setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(const std::string& text,
                                                                      ConfigureBlock block);
    void setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(
        const RPTAttributedString& text, ConfigureBlock block);
    const std::optional<RPTAttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(const RPTAttributedString& text);
    void setAttributedText(RPTAttributedString&& text);
    void setNeedsFramesetter();
    // The text with context-coloured runs resolved to the text colour (cached; the text itself
    // when it has none).
    const RPTAttributedString& renderedAttributedText() const;
    // The attributes a plain text gets.
    RPTTextAttributes labelAttributes() const;

    std::uint64_t dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(std::uint64_t types);
    std::vector<RPTTextCheckingResult> detectedLinksInString(const std::string& text,
                                                             pf::Range range) const;
    const std::vector<RPTTextCheckingResult>& links() const { return links_; }
    void addLinkWithTextCheckingResult(const RPTTextCheckingResult& result,
                                       const std::optional<RPTTextAttributes>& attributes);
    void addLinkWithTextCheckingResult(const RPTTextCheckingResult& result);
    void addLinkToURL(const std::string& url, pf::Range range);
    void addLinkToAddress(const pf::Dictionary& components, pf::Range range);
    void addLinkToPhoneNumber(const std::string& phoneNumber, pf::Range range);
    void addLinkToDate(pf::Date date, pf::Range range);
    void addLinkToDate(pf::Date date, const std::string& timeZone, double duration,
                       pf::Range range);
    std::optional<RPTTextCheckingResult> linkAtCharacterIndex(std::size_t index) const;
    std::optional<RPTTextCheckingResult> linkAtPoint(ui::Point point);
    // The UTF-16 index of the character under the point, or pf::kNotFound.
    std::size_t characterIndexAtPoint(ui::Point point);
    const std::optional<RPTTextCheckingResult>& activeLink() const { return activeLink_; }

    const RPTTextAttributes& linkAttributes() const { return linkAttributes_; }
    void setLinkAttributes(RPTTextAttributes attributes) {
        linkAttributes_ = std::move(attributes);
    }
    const RPTTextAttributes& activeLinkAttributes() const { return activeLinkAttributes_; }
    void setActiveLinkAttributes(RPTTextAttributes a) { activeLinkAttributes_ = std::move(a); }
    std::weak_ptr<RPTAttributedLabelDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTAttributedLabelDelegate> d) { delegate_ = std::move(d); }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; }
    double leading() const { return leading_; }
    void setLeading(double leading) { leading_ = leading; }
    double lineHeightMultiple() const { return lineHeightMultiple_; }
    void setLineHeightMultiple(double m) { lineHeightMultiple_ = m; }
    double firstLineIndent() const { return firstLineIndent_; }
    void setFirstLineIndent(double indent) { firstLineIndent_ = indent; }
    const ui::EdgeInsets& textInsets() const { return textInsets_; }
    void setTextInsets(ui::EdgeInsets insets) { textInsets_ = insets; }
    VerticalAlignment verticalAlignment() const { return verticalAlignment_; }
    void setVerticalAlignment(VerticalAlignment a) { verticalAlignment_ = a; }

    void setTextColor(const ui::Color& color) override;
    void setHighlighted(bool highlighted) override;
    void setLinkActive(bool active, const std::optional<RPTTextCheckingResult>& result);

    ui::Rect textRectForBounds(const ui::Rect& bounds, int numberOfLines) const override;
    void drawTextInRect(const ui::Rect& rect) override;
    ui::Size sizeThatFits(ui::Size size) const override;
    // The lines drawTextInRect draws into the rect, truncation applied.
    std::vector<std::string> drawnLines(const ui::Rect& rect) const;

    void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) override;

private:
    // The text laid out for a width: lines with their source ranges.
    struct Frame {
        ui::Font font;
        std::vector<ui::TextLine> lines = {};
        std::vector<ui::TextLineRange> ranges = {};
        double lineHeight = 0;
        double pitch = 0;  // from one line's top to the next
    };
    // What a frame was laid out from.
    struct FrameKey {
        std::uint64_t textGeneration = 0;
        double width = 0;
        std::optional<ui::Font> font;
        double leading = 0;
        double lineHeightMultiple = 0;
        const ui::FontMetrics* metrics = nullptr;
        friend bool operator==(const FrameKey&, const FrameKey&) = default;
    };
    std::shared_ptr<const Frame> frameForWidth(double width) const;
    ui::Size suggestedSize(double width, double height, int lineLimit) const;
    double lineOriginX(const Frame& frame, std::size_t line, const ui::Rect& textRect) const;
    void drawLines(const RPTAttributedString& text, const ui::Rect& rect,
                   const std::optional<ui::Color>& forcedColor) const;
    std::optional<std::size_t> linkIndexAtPoint(ui::Point point);
    void dispatch(const RPTTextCheckingResult& link);

    mutable bool needsFramesetter_ = true;
    VerticalAlignment verticalAlignment_ = Center;
    std::optional<RPTAttributedString> attributedText_;
    std::optional<RPTAttributedString> inactiveAttributedText_;
    mutable std::optional<RPTAttributedString> renderedAttributedText_;  // cache
    std::weak_ptr<RPTAttributedLabelDelegate> delegate_;
    std::uint64_t dataDetectorTypes_ = 0;
    std::shared_ptr<const RPTDataDetector> dataDetector_;
    std::vector<RPTTextCheckingResult> links_;
    RPTTextAttributes linkAttributes_;
    RPTTextAttributes activeLinkAttributes_;
    double shadowRadius_ = 0;
    double leading_ = 0;
    double lineHeightMultiple_ = 0;
    double firstLineIndent_ = 0;
    std::optional<RPTTextCheckingResult> activeLink_;
    std::optional<std::size_t> activeLinkIndex_;  // which entry of links_ is active
    ui::EdgeInsets textInsets_;
    mutable std::mutex framesetterMutex_;         // rebuilding the cached text
    std::uint64_t textGeneration_ = 0;            // counts changes of the text's characters
    mutable std::shared_ptr<const Frame> frame_;  // the last frame laid out, from frameKey_
    mutable FrameKey frameKey_;
};
