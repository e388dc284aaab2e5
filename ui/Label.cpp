/*
 * Draws a label's text. Setters store a value and ask for a redraw. drawRect lays the text out at
 * the effective font, trims it to the lines that fit the height, and draws it in the vertically
 * centred text rectangle. effectiveFont shrinks overflowing single-line text when asked to, while
 * sizeThatFits measures at the base font. quoteForDump escapes text for attribute dumps.
 */
#include "ui/Label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

std::string quoteForDump(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other bytes below 0x20 become a two-digit hex escape, such as \x0d for a
                // carriage return. Bytes from 0x80 up pass through unchanged, because the cast
                // makes them unsigned.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void Label::setFont(const Font& font) {
    font_ = font;
    setNeedsDisplay();
}
void Label::setFont(const std::optional<Font>& font) {
    if (font) setFont(*font);
}
void Label::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}
void Label::setLineBreakMode(LineBreakMode m) {
    lineBreakMode_ = m;
    setNeedsDisplay();
}
void Label::setNumberOfLines(int lines) {
    // Negative counts clamp to 0, the value meaning as many lines as fit.
    numberOfLines_ = std::max(0, lines);
    setNeedsDisplay();
}
void Label::setHighlighted(bool h) {
    highlighted_ = h;
    setNeedsDisplay();
}

Font Label::effectiveFont() const {
    if (!adjustsFontSizeToFitWidth_ || numberOfLines_ != 1 || text_.empty()) return font_;
    double width = bounds().width();
    double natural = font_.widthOfText(text_);
    // Keeps the font when the text already fits or measures nothing. Otherwise the point size
    // scales by width over natural width and is floored: 17 pt, 100 wide, 170 natural gives 10.
    // That is then raised to the minimum font size and to at least 1.
    if (natural <= width || natural <= 0) return font_;
    double size = std::max(minimumFontSize_, std::floor(font_.pointSize() * width / natural));
    return font_.fontWithSize(std::max(1.0, size));
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    if (numberOfLines_ == 1) {
        // A single line measures only the text before the first newline, or all of it when there
        // is none.
        return {std::ceil(font_.widthOfText(text_.substr(0, text_.find('\n')))),
                std::ceil(font_.lineHeight())};
    }
    // A zero or negative width lays out with no wrap limit.
    double width = size.width > 0 ? size.width : kUnbounded;
    TextLayout layout = layoutText(text_, font_, width, numberOfLines_, lineBreakMode_);
    Size s = layout.size();
    return {std::ceil(s.width), std::ceil(s.height)};
}

TextLayout Label::currentLayout() const {
    Font f = effectiveFont();
    return layoutText(text_, f, bounds().width(), numberOfLines_, lineBreakMode_);
}

Rect Label::textRectForBounds(const Rect& b, int numberOfLines) const {
    Font f = effectiveFont();
    TextLayout layout = layoutText(text_, f, b.width(), numberOfLines, lineBreakMode_);
    // Fits floor(height / lineHeight) lines, at least one. In 50-high bounds with 20-point lines,
    // 2 fit, so 3 laid-out lines give h = 40 and y = minY + 5.
    std::size_t fit =
        layout.lineHeight > 0
            ? static_cast<std::size_t>(std::max(1.0, std::floor(b.height() / layout.lineHeight)))
            : layout.lines.size();
    double h = layout.lineHeight * static_cast<double>(std::min(layout.lines.size(), fit));
    double y = b.minY() + std::max(0.0, (b.height() - h) / 2);
    return Rect(b.minX(), y, b.width(), std::min(h, b.height()));
}

void Label::drawTextInRect(const Rect& rect) {
    Canvas* canvas = Canvas::current();
    if (!canvas || text_.empty()) return;
    Font f = effectiveFont();
    TextLayout layout = layoutText(text_, f, rect.width(), numberOfLines_, lineBreakMode_);
    if (layout.lineHeight > 0) {
        auto fit = static_cast<std::size_t>(
            std::max(1.0, std::floor(rect.height() / layout.lineHeight + 1e-9)));
        if (layout.lines.size() > fit) layout.lines.resize(fit);
    }
    Rect textRect = textRectForBounds(rect, numberOfLines_);
    Color color = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    // Disabled text draws at half its colour's alpha.
    if (!enabled_) color = color.colorWithAlphaComponent(color.alpha * 0.5);
    // The shadow goes first, under the text, and is skipped while highlighted.
    if (shadowColor_ && !highlighted_) {
        canvas->drawTextLayout(layout, textRect.offsetBy(shadowOffset_.width, shadowOffset_.height),
                               f, *shadowColor_, alignment_);
    }
    canvas->drawTextLayout(layout, textRect, f, color, alignment_);
}

void Label::drawRect(const Rect&) { drawTextInRect(bounds()); }

std::string Label::dumpAttributes() const { return " text=" + quoteForDump(text_); }

}  // namespace ui
