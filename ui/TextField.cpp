/*
 * Implements the text field's editing. Focus moves through the window's first-responder slot, and
 * the delegate can veto each move. Every typed edit or deletion passes through replaceRange, so
 * the delegate can refuse it and targets get ControlEventEditingChanged. drawRect paints the
 * border, then the text or placeholder, centered vertically and cut with a tail ellipsis.
 */
#include "ui/TextField.h"

#include "ui/Label.h"
#include "ui/Window.h"

namespace ui {

std::string withoutLastCharacter(const std::string& text) {
    // For "a" followed by an emoji, the last sequence is the emoji's bytes, so only "a" remains;
    // empty text comes back unchanged.
    auto chars = pf::text::composedCharacterSequences(text);
    if (chars.empty()) return text;
    return text.substr(0, text.size() - chars.back().size());
}

TextField::TextField(const Rect& frame) : Control(frame) {}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

bool TextField::isFirstResponder() const {
    Window* w = window();
    return w && w->firstResponder() == this;
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    Window* w = window();
    if (!w || !canBecomeFirstResponder()) return false;
    // The strong reference keeps the field alive while delegate and action callbacks run, even if
    // one drops its last other owner.
    auto self = shared_from_this();
    if (auto d = delegate_.lock(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    // The current first responder must give way first; if it refuses, nothing changes.
    if (!w->resignForTransfer()) return false;
    editing_ = true;
    w->setFirstResponder(this, true);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(*this);
    setNeedsDisplay();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = shared_from_this();
    if (auto d = delegate_.lock(); d && !d->textFieldShouldEndEditing(*this)) return false;
    editing_ = false;
    if (Window* w = window()) w->setFirstResponder(nullptr, false);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    if (auto d = delegate_.lock()) d->textFieldDidEndEditing(*this);
    setNeedsDisplay();
    return true;
}

void TextField::replaceRange(pf::Range range, const std::string& replacement) {
    auto self = shared_from_this();
    if (auto d = delegate_.lock();
        d && !d->textFieldShouldChangeCharactersInRange(*this, range, replacement)) {
        return;
    }
    // When substringToIndex yields nothing, head is the whole text and the replacement is
    // appended. For example, "abc" with range {3, 0} and "d" becomes "abcd".
    std::string head = pf::text::substringToIndex(text_, range.location).value_or(text_);
    std::string tail = pf::text::substringFromIndex(text_, range.end()).value_or("");
    text_ = head + replacement + tail;
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEventEditingChanged);
}

void TextField::insertText(const std::string& text) {
    replaceRange(pf::Range{pf::text::utf16Length(text_), 0}, text);
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    std::string shorter = withoutLastCharacter(text_);
    // For "a" plus an emoji outside the Basic Multilingual Plane, the UTF-16 lengths are 3 and 1,
    // so range {1, 2} removes both surrogate units.
    std::size_t from = pf::text::utf16Length(shorter);
    replaceRange(pf::Range{from, pf::text::utf16Length(text_) - from}, "");
}

void TextField::insertNewline() {
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) {
        if (!d->textFieldShouldReturn(*this)) return;
    }
    // The return key only sends this event, so the field stays first responder unless a target or
    // the delegate resigns it.
    sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    Control::touchesEnded(touches, event);
    // Only a touch lifted inside the bounds starts editing, so sliding off before release does
    // not.
    if (!touches.empty() && bounds().containsPoint(touches.front()->locationInView(this))) {
        becomeFirstResponder();
    }
}

void TextField::drawRect(const Rect&) {
    Canvas* c = Canvas::current();
    if (!c) return;
    Rect b(Point(), bounds().size);
    if (borderStyle_ == TextBorderStyle::RoundedRect) {
        c->fillPath(BezierPath::bezierPathWithRoundedRect(b, 5), Color::whiteColor());
        c->strokeBorder(b, 5, 1, Color::lightGrayColor());
    } else if (borderStyle_ != TextBorderStyle::None) {
        c->strokeBorder(b, 0, 1, Color::darkGrayColor());
    }
    bool showPlaceholder = text_.empty();
    const std::string& shown = showPlaceholder ? placeholder_ : text_;
    if (shown.empty()) return;
    // Bordered styles keep 7 points of horizontal padding per side.
    Rect inner = b.insetBy(borderStyle_ == TextBorderStyle::None ? 0 : 7, 0);
    std::string line = truncateLine(shown, font_, inner.width(), LineBreakMode::TruncatingTail);
    TextLayout layout;
    layout.lineHeight = font_.lineHeight();
    layout.lines.push_back({line, font_.widthOfText(line)});
    // With an inner height of 31 and a line height of 20, the line starts 5.5 below the top.
    Rect textRect(inner.minX(), inner.minY() + (inner.height() - layout.lineHeight) / 2,
                  inner.width(), layout.lineHeight);
    c->drawTextLayout(layout, textRect, font_,
                      showPlaceholder ? Color::colorWithWhite(0.7, 1) : textColor_, alignment_);
}

std::string TextField::dumpAttributes() const {
    std::string s = " text=" + quoteForDump(text_);
    if (!placeholder_.empty()) s += " placeholder=" + quoteForDump(placeholder_);
    if (editing_) s += " editing";
    return s + Control::dumpAttributes();
}

}  // namespace ui
