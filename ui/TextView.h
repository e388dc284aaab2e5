/*
 * Declares TextView, a ScrollView that also acts as a TextInput, and its delegate, whose defaults
 * allow every focus change and edit. The view holds its text, font, color, alignment and keyboard
 * settings itself, keeps the delegate weakly and the accessory view strongly. Changing the text or
 * font requests both layout and display, while color and alignment request display only.
 */
#pragma once

// A scrolling, editable multi-line text, as the platform's text view: it becomes first
// responder when tapped, takes typed text (return inserts a line break) through its
// delegate and reports each change. Main thread only.

#include <memory>
#include <string>

#include "platform/Text.h"
#include "ui/Font.h"
#include "ui/ScrollView.h"
#include "ui/TextField.h"
#include "ui/TextLayout.h"

namespace ui {

class TextView;

// Every hook has a default, so a delegate overrides only the ones it needs; the "Should" hooks can
// veto focus changes or edits.
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView& /*textView*/) { return true; }
    virtual void textViewDidBeginEditing(TextView& /*textView*/) {}
    virtual bool textViewShouldEndEditing(TextView& /*textView*/) { return true; }
    virtual void textViewDidEndEditing(TextView& /*textView*/) {}
    virtual bool textViewShouldChangeTextInRange(TextView& /*textView*/, pf::Range /*range*/,
                                                 const std::string& /*replacementText*/) {
        return true;
    }
    virtual void textViewDidChange(TextView& /*textView*/) {}
};

class TextView : public ScrollView, public TextInput {
public:
    explicit TextView(const Rect& frame = Rect());

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color) {
        textColor_ = color;
        setNeedsDisplay();
    }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) {
        alignment_ = a;
        setNeedsDisplay();
    }
    bool isEditable() const { return editable_; }
    // Read by canBecomeFirstResponder and replaceRange: while false, the view cannot gain focus
    // and edits are dropped.
    void setEditable(bool editable) { editable_ = editable; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    std::weak_ptr<TextViewDelegate> textViewDelegate() const { return delegate_; }
    void setTextViewDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }
    void setInputAccessoryView(std::shared_ptr<View> view) { accessory_ = std::move(view); }
    bool isEditing() const { return editing_; }

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;

    void insertText(const std::string& text) override;
    void deleteBackward() override;
    // Newlines go through insertText and so through the delegate, like typed text.
    void insertNewline() override { insertText("\n"); }

    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    std::string dumpAttributes() const override;

    // The margin in points on every side, used by both layout and drawing.
    static constexpr double kTextInset = 8;

private:
    // Every edit passes through here; the range counts UTF-16 units of text_.
    void replaceRange(pf::Range range, const std::string& replacement);

    std::string text_;
    Font font_ = Font::systemFontOfSize(12);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    // True from a successful becomeFirstResponder until resignFirstResponder succeeds.
    bool editing_ = false;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    KeyboardType keyboardType_ = KeyboardType::Default;
    // Not owned: it is locked afresh for each callback, and an expired delegate is skipped.
    std::weak_ptr<TextViewDelegate> delegate_;
    std::shared_ptr<View> accessory_;
};

}  // namespace ui
