#pragma once

// The widget's explanatory view when no scenes are stored: a text and a "Configure" button
// that opens the companion app. Built by code in place of its interface file; the button
// carries a plain width constraint, widened on an iPad at the first layout. Main thread only.

#include <memory>
#include <string>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/LayoutConstraint.h"

class VNTNotConfiguredView : public ui::View {
public:
    using ui::View::View;

    // The builder: the views, the outlets and the button's width constraint.
    static std::shared_ptr<VNTNotConfiguredView> makeFromInterfaceFile(const ui::Rect& frame);

    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<ui::Button>& configureButton() const { return configureButton_; }
    bool isSetup() const { return isSetup_; }

    // The first pass rounds the button and, on an iPad, makes it 488 points wide.
    void layoutSubviews() override;
    void setText(const std::string& text) { textLabel_->setText(text); }
    void setTextColor(const ui::Color& color) { textLabel_->setTextColor(color); }
    void setButtonTitle(const std::string& title);
    void setButtonTitleColor(const ui::Color& color);
    void setButtonColor(const ui::Color& color) { configureButton_->setBackgroundColor(color); }

private:
    std::shared_ptr<ui::Label> textLabel_;
    std::shared_ptr<ui::Button> configureButton_;
    bool isSetup_ = false;
};
