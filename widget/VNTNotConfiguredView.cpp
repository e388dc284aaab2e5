/*
 * Builds the not-configured view in code and lays it out by hand. The label fills the top with a
 * 10-point inset at each side. The button, 30 points high, is centred 10 points above the bottom
 * edge. Its width comes from its own width constraint, which the builder sets to 200. Layout reads
 * that constant on every pass, so later changes to it take effect.
 */
#include "widget/VNTNotConfiguredView.h"

#include <algorithm>

#include "widget/DeviceType.h"
#include "widget/ViewConstraints.h"

std::shared_ptr<VNTNotConfiguredView> VNTNotConfiguredView::makeFromInterfaceFile(
    const ui::Rect& frame) {
    auto view = std::make_shared<VNTNotConfiguredView>(frame);
    view->setBackgroundColor(ui::Color::clearColor());
    view->textLabel_ = std::make_shared<ui::Label>();
    view->textLabel_->setNumberOfLines(0);
    // Two lines of the explanation fit above the button in 92 points; the default 17 points
    // would show only the first.
    view->textLabel_->setFont(ui::Font::systemFontOfSize(14));
    view->textLabel_->setTextAlignment(ui::TextAlignment::Center);
    view->configureButton_ = std::make_shared<ui::Button>();
    view->addSubview(view->textLabel_);
    view->addSubview(view->configureButton_);
    view->configureButton_->addConstraint(ui::LayoutConstraint::constraintWithItem(
        view->configureButton_, ui::LayoutAttribute::Width, ui::LayoutRelation::Equal, nullptr,
        ui::LayoutAttribute::NotAnAttribute, 1.0, 200.0));
    return view;
}

void VNTNotConfiguredView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (!isSetup_) {
        configureButton_->layer().setCornerRadius(3.0);
        // Only the first pass widens the button, so a later change to the constant is not
        // overwritten.
        if (isiPad()) {
            if (auto width = widthConstraint(*configureButton_)) width->setConstant(488.0);
        }
        isSetup_ = true;
    }
    // The text over the button, both centred.
    const ui::Rect b = bounds();
    auto width = widthConstraint(*configureButton_);
    // The width is capped to the bounds less 20: at 320 wide, the iPad's 488 becomes 300.
    const double buttonWidth = std::min(width ? width->constant() : 200.0, b.width() - 20);
    // The label gets the height less 54, kept at zero or more. In 92 points it runs from 8 to 46
    // and the button from 52 to 82, which leaves a 6-point gap.
    textLabel_->setFrame(ui::Rect(10, 8, b.width() - 20, std::max(0.0, b.height() - 54)));
    configureButton_->setFrame(
        ui::Rect((b.width() - buttonWidth) / 2, b.height() - 40, buttonWidth, 30));
}

void VNTNotConfiguredView::setButtonTitle(const std::string& title) {
    configureButton_->setTitle(title, 0);
}

void VNTNotConfiguredView::setButtonTitleColor(const ui::Color& color) {
    configureButton_->setTitleColor(color, 0);
}
