/*
 * Declares a control that keeps a title, colours and images per control state and mirrors the
 * resolved values into its own label and image view, which it sizes and lays out. Setters for
 * state-keyed values refresh at once, while inset setters only request layout.
 */
#pragma once

// A push button, as the platform's: per-state titles, title colours, images and background
// images (a state without its own falls back to normal), a title label and an image view
// laid out in the content rectangle, and the control's actions. Main thread only.

#include <map>
#include <optional>
#include <string>

#include "ui/Control.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace ui {

// Button.cpp gives only System distinct handling: its title colour, disabled dimming and minimum
// height. Every other value behaves like Custom there.
enum class ButtonType {
    Custom = 0,
    System = 1,
    DetailDisclosure = 2,
    InfoLight = 3,
    InfoDark = 4,
    ContactAdd = 5
};

class Button : public Control {
public:
    explicit Button(const Rect& frame = Rect());
    static std::shared_ptr<Button> buttonWithType(ButtonType type);

    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    std::string currentTitle() const;
    void setTitleColor(std::optional<Color> color, unsigned state);
    std::optional<Color> titleColorForState(unsigned state) const;
    Color currentTitleColor() const;
    void setTitleShadowColor(std::optional<Color> color, unsigned state);
    void setImage(ImagePtr image, unsigned state);
    ImagePtr imageForState(unsigned state) const;
    ImagePtr currentImage() const;
    void setBackgroundImage(ImagePtr image, unsigned state);
    ImagePtr backgroundImageForState(unsigned state) const;
    ImagePtr currentBackgroundImage() const;

    // These are shared handles to live subviews. Text, text colour, shadow colour and image set on
    // them directly are overwritten by the next refresh.
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    EdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
    // Insets change only geometry, so they mark layout dirty without refreshing content.
    void setContentEdgeInsets(EdgeInsets insets) {
        contentEdgeInsets_ = insets;
        setNeedsLayout();
    }
    EdgeInsets titleEdgeInsets() const { return titleEdgeInsets_; }
    void setTitleEdgeInsets(EdgeInsets insets) {
        titleEdgeInsets_ = insets;
        setNeedsLayout();
    }
    EdgeInsets imageEdgeInsets() const { return imageEdgeInsets_; }
    void setImageEdgeInsets(EdgeInsets insets) {
        imageEdgeInsets_ = insets;
        setNeedsLayout();
    }
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool v) { adjustsImageWhenHighlighted_ = v; }
    bool showsTouchWhenHighlighted() const { return showsTouchWhenHighlighted_; }
    void setShowsTouchWhenHighlighted(bool v) { showsTouchWhenHighlighted_ = v; }

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    std::string dumpAttributes() const override;
    // Debug dumps stop at the button, so its label and image view are not listed; dumpAttributes
    // reports the title instead.
    bool dumpsSubviews() const override { return false; }

private:
    template <typename T>
    static std::optional<T> lookup(const std::map<unsigned, T>& table, unsigned state);
    void refresh();

    ButtonType type_ = ButtonType::Custom;
    // Each map is keyed by a control-state value, which may combine bits. A missing key resolves
    // through lookup's fallback, never straight to a default.
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Color> shadowColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgrounds_;
    // Created in the constructor, so never null; they join the view tree only in layoutSubviews.
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentEdgeInsets_;
    EdgeInsets titleEdgeInsets_;
    EdgeInsets imageEdgeInsets_;
    bool adjustsImageWhenHighlighted_ = true;
    bool showsTouchWhenHighlighted_ = false;
    // Set on the first layoutSubviews so the two subviews are added exactly once.
    bool subviewsAdded_ = false;
};

}  // namespace ui
