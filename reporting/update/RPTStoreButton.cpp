/*
 * Builds a store-style button whose look is a stack of plain layers under its title label. Style 0
 * gets a grey gradient face and a grey border, any other style a blue border, and style 1 also a
 * hidden grey border for the disabled state. setButtonData stores the label and enabled flag and
 * runs updateButtonAnimated, which recolours the title, swaps the borders, sizes the plain layers
 * to the fitted width and realigns the button in its superview. setFrame keeps those layers sized
 * with the button, and layoutSubviews keeps the label above them.
 */
#include "reporting/update/RPTStoreButton.h"

#include <algorithm>

#include "ui/Canvas.h"
#include "ui/TextLayout.h"

namespace {

// Divides each 0–255 component by 255 and makes the colour opaque, so rgb(255, 0, 0) gives red 1,
// green 0, blue 0.
ui::Color rgb(double r, double g, double b) {
    return ui::Color::colorWithRed(r / 255, g / 255, b / 255, 1);
}

// A layer filled with a vertical gradient, as the earlier look's button face.
class GradientLayer : public ui::Layer {
public:
    std::vector<ui::Color> colors;
    std::vector<double> locations;

protected:
    // The fill is clipped to the rounded bounds, so the gradient runs from the first colour at the
    // top edge to the last at the bottom without crossing the corners; the saved state keeps the
    // clip out of later drawing.
    void drawInContext(ui::Canvas& canvas) const override {
        const ui::Rect b = bounds();
        canvas.saveGState();
        canvas.clipToPath(ui::BezierPath::bezierPathWithRoundedRect(b, cornerRadius()));
        canvas.drawLinearGradient(colors, locations, {b.midX(), b.minY()}, {b.midX(), b.maxY()});
        canvas.restoreGState();
    }
};

std::shared_ptr<ui::Layer> borderLayer(const ui::Color& color) {
    auto layer = ui::Layer::layer();
    layer->setBorderColor(color);
    layer->setBorderWidth(1);
    layer->setFrame(ui::Rect(0, 0, 40, 25));
    layer->setCornerRadius(2.5);
    layer->setNeedsDisplayOnBoundsChange(true);
    return layer;
}

}  // namespace

RPTStoreButton::RPTStoreButton(const ui::Rect& frame) : ui::Button(frame) {
    layer().setNeedsDisplayOnBoundsChange(true);
    titleLabel()->setFont(ui::Font::boldSystemFontOfSize(13));
}

std::shared_ptr<RPTStoreButton> RPTStoreButton::create(ui::Point padding, unsigned style) {
    auto button = std::make_shared<RPTStoreButton>(ui::Rect(0, 0, 40, 25));
    button->customPadding_ = padding;
    button->style_ = style;
    // The target closure holds the button only weakly, so the button's own action does not keep it
    // alive.
    std::weak_ptr<RPTStoreButton> weak = button;
    button->addTarget(
        [weak](ui::Control&) {
            if (auto self = weak.lock()) self->buttonPressed();
        },
        ui::ControlEventTouchUpInside);
    if (style == 0) {
        auto gradient = std::make_shared<GradientLayer>();
        gradient->colors = {rgb(243, 243, 243), rgb(222, 222, 222)};
        gradient->locations = {0, 1};
        gradient->setFrame(ui::Rect(0, 0, 40, 25));
        gradient->setCornerRadius(2.5);
        gradient->setNeedsDisplayOnBoundsChange(true);
        button->layer().addSublayer(gradient);
    }
    // Any style other than 0 gets the blue border, but only style 1 gets the grey inactive border,
    // which updateButtonAnimated shows in place of the blue one while the button is disabled.
    button->defaultBorderLayer_ = borderLayer(style != 0 ? rgb(35, 111, 251) : rgb(191, 191, 191));
    button->layer().addSublayer(button->defaultBorderLayer_);
    if (style == 1) {
        button->inActiveBorderLayer_ = borderLayer(rgb(148, 150, 151));
        button->inActiveBorderLayer_->setHidden(true);
        button->layer().addSublayer(button->inActiveBorderLayer_);
    }
    return button;
}

void RPTStoreButton::layoutSubviews() {
    ui::Button::layoutSubviews();
    // The label stays above the border layers.
    if (layer().sublayers().empty() || layer().sublayers().back() != titleLabel()->layerPtr()) {
        bringSubviewToFront(titleLabel().get());
    }
}

void RPTStoreButton::buttonPressed() {
    if (auto delegate = buttonDelegate_.lock()) delegate->storeButtonFired(*this);
}

void RPTStoreButton::setButtonData(const RPTStoreButtonData& data, bool animated) {
    buttonData_ = data;
    updateButtonAnimated(animated);
}

void RPTStoreButton::updateButtonAnimated(bool animated) {
    if (animated) {
        // With animation, the title is cleared first and the new label is set only by the stop
        // handler once the animation finished, so the text appears after the resize.
        setTitle(std::string(), ui::ControlStateNormal);
        ui::View::beginAnimations("storeButtonUpdate");
        ui::View::setAnimationDuration(0.25);
        std::weak_ptr<ui::View> weak = weak_from_this();
        ui::View::setAnimationDidStopHandler([weak](const std::string&, bool finished) {
            auto self = std::static_pointer_cast<RPTStoreButton>(weak.lock());
            if (self && finished) self->setTitle(self->buttonData_.label, ui::ControlStateNormal);
        });
    } else {
        setTitle(buttonData_.label, ui::ControlStateNormal);
    }
    setEnabled(buttonData_.enabled);
    // While enabled, any non-zero style shows the blue border; while disabled, only style 1 swaps
    // borders, and style 0 only greys the title.
    if (buttonData_.enabled) {
        setTitleColor(style_ != 0 ? rgb(35, 111, 251) : rgb(106, 106, 106), ui::ControlStateNormal);
        if (style_ != 0) {
            if (defaultBorderLayer_) defaultBorderLayer_->setHidden(false);
            if (inActiveBorderLayer_) inActiveBorderLayer_->setHidden(true);
        }
    } else {
        setTitleColor(rgb(148, 150, 151), ui::ControlStateNormal);
        if (style_ == 1) {
            if (defaultBorderLayer_) defaultBorderLayer_->setHidden(true);
            if (inActiveBorderLayer_) inActiveBorderLayer_->setHidden(false);
        }
    }
    // The plain layers take the new width and keep their height.
    resizeLayers(sizeThatFits(ui::Size()).width, std::nullopt);
    ui::EdgeInsets insets = titleEdgeInsets();
    setTitleEdgeInsets(ui::EdgeInsets{2, insets.left, 0, 0});
    alignToSuperview();
    if (animated) ui::View::commitAnimations();
}

// The passed size is ignored. The label is measured within 120 points of width and the current
// height, then 24 points are added to the width and the height is raised to at least 25, so a
// label measuring 60 by 16 gives 84 by 25.
ui::Size RPTStoreButton::sizeThatFits(ui::Size) const {
    const ui::Size measured = ui::sizeOfText(buttonData_.label, titleLabel()->font(),
                                             ui::Size{kMaxLabelWidth, frame().height()});
    return {measured.width + 24, std::max(kMinHeight, measured.height)};
}

// Layers with a delegate are skipped. Every other sublayer keeps its origin, takes the given width
// and either the given height or its own current height, and is redrawn.
void RPTStoreButton::resizeLayers(double width, std::optional<double> height) {
    for (const auto& sublayer : layer().sublayers()) {
        if (sublayer->delegate()) continue;  // a subview's layer is laid out by its view
        const ui::Rect frame = sublayer->frame();
        sublayer->setFrame(
            ui::Rect(frame.origin, ui::Size{width, height.value_or(frame.height())}));
        sublayer->setNeedsDisplay();
    }
}

void RPTStoreButton::setFrame(const ui::Rect& frame) {
    ui::Button::setFrame(frame);
    resizeLayers(frame.width(), frame.height());
}

void RPTStoreButton::alignToSuperview() {
    sizeToFit();
    auto superview = this->superview();
    if (!superview) return;
    const ui::Size size = frame().size;
    // The right edge sits twice padding.x in from the superview's right edge: with a superview 320
    // wide, a button 84 wide and padding.x 10, x is 320 - 84 - 20 = 216.
    setFrame(ui::Rect(superview->frame().width() - size.width - 2 * customPadding_.x,
                      customPadding_.y, size.width, size.height));
}
