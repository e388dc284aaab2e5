/*
 * Edits pass through replaceRange, which asks the delegate, rebuilds the string around a UTF-16
 * range, stores it with setText and then reports the change. Focus moves through
 * becomeFirstResponder and resignFirstResponder, each asking the delegate before changing state.
 * layoutSubviews and drawRect lay the text out at the same inset width, so the scrollable content
 * height and the drawn lines agree.
 */
#include "ui/TextView.h"

#include "ui/Label.h"
#include "ui/Window.h"

namespace ui {

TextView::TextView(const Rect& frame) : ScrollView(frame) {}

void TextView::setText(std::string text) {
    text_ = std::move(text);
    setNeedsLayout();
    setNeedsDisplay();
}

void TextView::setFont(const Font& font) {
    font_ = font;
    setNeedsLayout();
    setNeedsDisplay();
}

bool TextView::isFirstResponder() const {
    Window* w = window();
    return w && w->firstResponder() == this;
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    Window* w = window();
    if (!w || !canBecomeFirstResponder()) return false;
    // Holds a strong reference so that a delegate callback releasing the view cannot destroy it
    // mid-call.
    auto self = shared_from_this();
    if (auto d = delegate_.lock(); d && !d->textViewShouldBeginEditing(*this)) return false;
    // The window must first get its current responder to resign; if that is refused, this view
    // stays unfocused.
    if (!w->resignForTransfer()) return false;
    // Set before the window records the view, so the view already reads as editing when the window
    // changes.
    editing_ = true;
    w->setFirstResponder(this, true);
    if (auto d = delegate_.lock()) d->textViewDidBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = shared_from_this();
    if (auto d = delegate_.lock(); d && !d->textViewShouldEndEditing(*this)) return false;
    editing_ = false;
    if (Window* w = window()) w->setFirstResponder(nullptr, false);
    if (auto d = delegate_.lock()) d->textViewDidEndEditing(*this);
    return true;
}

void TextView::replaceRange(pf::Range range, const std::string& replacement) {
    if (!editable_) return;
    auto self = shared_from_this();
    if (auto d = delegate_.lock();
        d && !d->textViewShouldChangeTextInRange(*this, range, replacement)) {
        return;
    }
    // If the location is out of range, the head is the whole text and nothing is replaced inside
    // it. For text "abc", insertText("d") passes {3, 0}: the head is "abc", the tail "", and the
    // result "abcd".
    std::string head = pf::text::substringToIndex(text_, range.location).value_or(text_);
    std::string tail = pf::text::substringFromIndex(text_, range.end()).value_or("");
    setText(head + replacement + tail);
    if (auto d = delegate_.lock()) d->textViewDidChange(*this);
}

void TextView::insertText(const std::string& text) {
    replaceRange(pf::Range{pf::text::utf16Length(text_), 0}, text);
}

void TextView::deleteBackward() {
    if (text_.empty()) return;
    std::string shorter = withoutLastCharacter(text_);
    // The deleted span is measured in UTF-16 units, like every range here, so it can be wider than
    // one unit, e.g. {1, 2} if withoutLastCharacter drops the emoji of "a😀".
    std::size_t from = pf::text::utf16Length(shorter);
    replaceRange(pf::Range{from, pf::text::utf16Length(text_) - from}, "");
}

void TextView::touchesEnded(const TouchSet& touches, const Event& event) {
    // A touch ending inside the bounds focuses the view and is not passed on to the scroll view.
    if (!touches.empty() && bounds().containsPoint(touches.front()->locationInView(this))) {
        becomeFirstResponder();
        return;
    }
    ScrollView::touchesEnded(touches, event);
}

void TextView::layoutSubviews() {
    // The inset applies on both sides, so a view 100 wide wraps its text at 84.
    double width = bounds().width() - 2 * kTextInset;
    TextLayout layout = layoutText(text_, font_, width, 0, LineBreakMode::WordWrap);
    setContentSize({bounds().width(), layout.size().height + 2 * kTextInset});
}

void TextView::drawRect(const Rect&) {
    Canvas* c = Canvas::current();
    if (!c || text_.empty()) return;
    double width = bounds().width() - 2 * kTextInset;
    TextLayout layout = layoutText(text_, font_, width, 0, LineBreakMode::WordWrap);
    Point o = contentOffset();
    // Subtracting the content offset moves the drawn lines as the view scrolls.
    c->drawTextLayout(layout, Rect(kTextInset - o.x, kTextInset - o.y, width, layout.size().height),
                      font_, textColor_, alignment_);
}

std::string TextView::dumpAttributes() const {
    std::string s = " text=" + quoteForDump(text_);
    if (editing_) s += " editing";
    return s + ScrollView::dumpAttributes();
}

}  // namespace ui
