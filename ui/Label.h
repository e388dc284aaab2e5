#pragma once

// A read-only text, as the platform's label: text, font, colour, alignment, line breaks and
// a number of lines, drawn in the text rectangle (centred vertically in its bounds) with the
// layout of TextLayout. Takes no touches by default. Main thread only.

#include <optional>
#include <string>

#include "ui/Font.h"
#include "ui/TextLayout.h"
#include "ui/View.h"

namespace ui {

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    // Keeps the current font when none is given (a face that is not installed).
    void setFont(const std::optional<Font>& font);
    Color textColor() const { return textColor_; }
    virtual void setTextColor(const Color& color);
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color) {
        highlightedTextColor_ = color;
        setNeedsDisplay();
    }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSizeToFitWidth_; }
    void setAdjustsFontSizeToFitWidth(bool v) {
        adjustsFontSizeToFitWidth_ = v;
        setNeedsDisplay();
    }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double size) { minimumFontSize_ = size; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) {
        enabled_ = enabled;
        setNeedsDisplay();
    }
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color) {
        shadowColor_ = color;
        setNeedsDisplay();
    }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset) {
        shadowOffset_ = offset;
        setNeedsDisplay();
    }

    Size sizeThatFits(Size size) const override;
    // Where the text sits in the bounds for the number of lines (0: as many as fit).
    virtual Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;
    virtual void drawTextInRect(const Rect& rect);
    void drawRect(const Rect& rect) override;

    // The lines drawn in the current bounds.
    TextLayout currentLayout() const;
    // The font after shrinking to fit the width, when asked to.
    Font effectiveFont() const;

    std::string dumpAttributes() const override;

private:
    std::string text_;
    Font font_ = Font::systemFontOfSize(17);
    Color textColor_ = Color::blackColor();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingTail;
    int numberOfLines_ = 1;
    bool adjustsFontSizeToFitWidth_ = false;
    double minimumFontSize_ = 0;
    bool highlighted_ = false;
    bool enabled_ = true;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
};

// Quotes a text for dumps: backslash, quote and control characters escaped.
std::string quoteForDump(const std::string& text);

}  // namespace ui
