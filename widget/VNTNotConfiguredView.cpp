#include "widget/VNTNotConfiguredView.h"

#include <algorithm>

#include "ui/Control.h"
#include "ui/LayoutConstraint.h"
#include "widget/DeviceType.h"
#include "widget/ViewConstraints.h"

namespace {

constexpr double kButtonWidth = 200;   // the interface file's width (phones)
constexpr double kButtonHeight = 30;
constexpr double kMargin = 8;

}  // namespace

VNTNotConfiguredView::VNTNotConfiguredView(const ui::Rect& frame) : ui::View(frame) {}

std::shared_ptr<VNTNotConfiguredView> VNTNotConfiguredView::loadFromNib(const ui::Rect& frame) {
    auto view = std::make_shared<VNTNotConfiguredView>(frame);
    view->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    auto label = std::make_shared<ui::Label>();
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setLineBreakMode(ui::LineBreakMode::WordWrap);
    auto button = std::make_shared<ui::Button>();
    view->addSubview(label);
    view->addSubview(button);
    button->addConstraint(ui::LayoutConstraint::constraintWithItem(
        button, ui::LayoutAttribute::Width, ui::LayoutRelation::Equal, nullptr,
        ui::LayoutAttribute::NotAnAttribute, 1, kButtonWidth));
    view->setTextLabel(label);
    view->setConfigureButton(button);
    view->awakeFromNib();
    view->setNeedsLayout();
    return view;
}

void VNTNotConfiguredView::layoutSubviews() {
    ui::View::layoutSubviews();
    auto button = configureButton();
    if (!isSetup_) {
        if (button) {
            button->layer().setCornerRadius(3.0);
            if (isiPad()) {
                if (auto width = widthConstraint(*button)) width->setConstant(488.0);
            }
        }
        isSetup_ = true;
    }
    // Stands in for the constraint solver: the label fills the top, the button sits centred
    // below it at the width its constraint says.
    ui::Rect b = bounds();
    double buttonWidth = kButtonWidth;
    if (button) {
        if (auto width = widthConstraint(*button)) buttonWidth = width->constant();
    }
    buttonWidth = std::min(buttonWidth, std::max(0.0, b.size.width - 2 * kMargin));
    double labelHeight = std::max(0.0, b.size.height - kButtonHeight - 3 * kMargin);
    if (auto label = textLabel()) {
        label->setFrame(ui::Rect(kMargin, kMargin, std::max(0.0, b.size.width - 2 * kMargin),
                                 labelHeight));
    }
    if (button) {
        button->setFrame(ui::Rect((b.size.width - buttonWidth) / 2, labelHeight + 2 * kMargin,
                                  buttonWidth, kButtonHeight));
    }
}

void VNTNotConfiguredView::setText(const std::string& text) {
    if (auto label = textLabel()) label->setText(text);
}

void VNTNotConfiguredView::setTextColor(const ui::Color& color) {
    if (auto label = textLabel()) label->setTextColor(color);
}

void VNTNotConfiguredView::setButtonTitle(const std::string& title) {
    if (auto button = configureButton()) button->setTitle(title, ui::ControlStateNormal);
}

void VNTNotConfiguredView::setButtonTitleColor(const ui::Color& color) {
    if (auto button = configureButton()) button->setTitleColor(color, ui::ControlStateNormal);
}

void VNTNotConfiguredView::setButtonColor(const ui::Color& color) {
    if (auto button = configureButton()) button->setBackgroundColor(color);
}
