#pragma once

// The explanatory view the widget shows while no scenes are stored: a text and a "Configure"
// button whose width comes from its plain width constraint (488 points on an iPad, set at
// the first layout pass). loadFromNib builds it as its interface file would. Main thread.

#include <memory>
#include <string>

#include "ui/Button.h"
#include "ui/Color.h"
#include "ui/Label.h"
#include "ui/View.h"

class VNTNotConfiguredView : public ui::View {
public:
    explicit VNTNotConfiguredView(const ui::Rect& frame = ui::Rect());

    // Makes the view with its label and button (the button with a width constraint of its
    // own), connects the outlets and wakes it.
    static std::shared_ptr<VNTNotConfiguredView> loadFromNib(const ui::Rect& frame);

    std::shared_ptr<ui::Label> textLabel() const { return textLabel_.lock(); }
    std::shared_ptr<ui::Button> configureButton() const { return configureButton_.lock(); }
    void setTextLabel(std::weak_ptr<ui::Label> v) { textLabel_ = std::move(v); }
    void setConfigureButton(std::weak_ptr<ui::Button> v) { configureButton_ = std::move(v); }
    // False until the first layout pass has set the view up.
    bool isSetup() const { return isSetup_; }

    // Sets the view up once (rounded button; on an iPad a 488-point button), then places the
    // label above the button, whose width is its width constraint's constant.
    void layoutSubviews() override;

    void setText(const std::string& text);
    void setTextColor(const ui::Color& color);
    // Title and title colour of the normal state.
    void setButtonTitle(const std::string& title);
    void setButtonTitleColor(const ui::Color& color);
    void setButtonColor(const ui::Color& color);

private:
    std::weak_ptr<ui::Label> textLabel_;
    std::weak_ptr<ui::Button> configureButton_;
    bool isSetup_ = false;
};
