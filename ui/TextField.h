/*
 * Declares a one-line editable text control, its option enums and an optional delegate. The field
 * owns its text, placeholder and appearance. The delegate is held weakly; it answers the should-
 * questions that can veto beginning, ending, changing and returning, and it hears the did-
 * notifications. Typed keys arrive through TextInput's insertText, deleteBackward and
 * insertNewline. becomeFirstResponder and resignFirstResponder start and end editing.
 */
#pragma once

// A one-line editable text, as the platform's text field: it becomes first responder when
// tapped (the window then shows the keyboard), takes typed text through its delegate, sends
// editing events, and hands the return key to its delegate. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/TextLayout.h"

namespace ui {

// Declared ahead so the delegate's methods can take the field by reference.
class TextField;

enum class KeyboardType {
    Default = 0,
    ASCIICapable = 1,
    NumbersAndPunctuation = 2,
    URL = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7
};
enum class ReturnKeyType {
    Default = 0,
    Go = 1,
    Google = 2,
    Join = 3,
    Next = 4,
    Route = 5,
    Search = 6,
    Send = 7,
    Yahoo = 8,
    Done = 9,
    EmergencyCall = 10
};
enum class TextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class TextAutocorrectionType { Default = 0, No = 1, Yes = 2 };
enum class TextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

// Every method has a default, and the should- ones allow, so a delegate overrides only the
// questions it wants to answer.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& /*textField*/) { return true; }
    virtual void textFieldDidBeginEditing(TextField& /*textField*/) {}
    virtual bool textFieldShouldEndEditing(TextField& /*textField*/) { return true; }
    virtual void textFieldDidEndEditing(TextField& /*textField*/) {}
    virtual bool textFieldShouldChangeCharactersInRange(TextField& /*textField*/,
                                                        pf::Range /*range*/,
                                                        const std::string& /*replacementString*/) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField& /*textField*/) { return true; }
    virtual bool textFieldShouldReturn(TextField& /*textField*/) { return true; }
};

class TextField : public Control, public TextInput {
public:
    explicit TextField(const Rect& frame = Rect());

    const std::string& text() const { return text_; }
    // Replaces the text directly; unlike typed edits, it asks the delegate nothing and sends no
    // ControlEventEditingChanged.
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const Font& font() const { return font_; }
    // Redraws because drawRect measures and draws the text with this font.
    void setFont(const Font& font) {
        font_ = font;
        setNeedsDisplay();
    }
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
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle s) {
        borderStyle_ = s;
        setNeedsDisplay();
    }
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode m) { clearButtonMode_ = m; }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType t) { autocapitalization_ = t; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool v) { adjustsFontSize_ = v; }
    std::weak_ptr<TextFieldDelegate> delegate() const { return delegate_; }
    // The field never keeps its delegate alive; each call site locks it first and skips the call
    // once it is gone.
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<View> inputAccessoryView() const override { return accessory_; }
    void setInputAccessoryView(std::shared_ptr<View> view) { accessory_ = std::move(view); }
    // True from a successful becomeFirstResponder until a successful resignFirstResponder; a
    // vetoed attempt leaves it unchanged.
    bool isEditing() const { return editing_; }

    // A disabled field refuses focus, so becomeFirstResponder returns false for it.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;

    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void insertNewline() override;

    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void drawRect(const Rect& rect) override;
    std::string dumpAttributes() const override;

private:
    // The single path for typed edits from insertText and deleteBackward; range counts UTF-16
    // units of text_.
    void replaceRange(pf::Range range, const std::string& replacement);

    std::string text_;
    std::string placeholder_;
    // The font's line height sets the height of the drawn line inside the bounds.
    Font font_ = Font::systemFontOfSize(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    // None draws no border and uses the full width for text.
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::None;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    bool adjustsFontSize_ = false;
    // Set only after the delegate and window accept focus, and shown by dumpAttributes.
    bool editing_ = false;
    std::weak_ptr<TextFieldDelegate> delegate_;
    // Handed out through inputAccessoryView.
    std::shared_ptr<View> accessory_;
};

// Removes the last composed character sequence.
std::string withoutLastCharacter(const std::string& text);

}  // namespace ui
