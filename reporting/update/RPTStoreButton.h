#pragma once

// The store-style action button of the update screen: a rounded border (blue while enabled,
// grey while disabled in the later look; a grey gradient in the earlier look) around a label
// that sizes the button, kept at a padding from its superview's top right corner. A press
// tells the delegate. Shared; main thread only.

#include <memory>
#include <optional>

#include "reporting/update/RPTStoreButtonData.h"
#include "ui/Button.h"
#include "ui/Layer.h"

class RPTStoreButton;

class RPTStoreButtonDelegate {
public:
    virtual ~RPTStoreButtonDelegate() = default;
    virtual void storeButtonFired(RPTStoreButton& button) = 0;
};

class RPTStoreButton : public ui::Button {
public:
    static constexpr double kMaxLabelWidth = 120;
    static constexpr double kMinHeight = 25;

    // initWithPadding:style: style 0 is the earlier look, 1 the later one.
    static std::shared_ptr<RPTStoreButton> create(ui::Point padding, unsigned style);
    explicit RPTStoreButton(const ui::Rect& frame = ui::Rect());

    void setButtonData(const RPTStoreButtonData& data) { setButtonData(data, false); }
    void setButtonData(const RPTStoreButtonData& data, bool animated);
    const RPTStoreButtonData& buttonData() const { return buttonData_; }
    void updateButtonAnimated(bool animated);
    // Moves the button to its padding from the superview's top right corner at its fitting size.
    void alignToSuperview();

    void setButtonDelegate(std::weak_ptr<RPTStoreButtonDelegate> delegate) {
        buttonDelegate_ = std::move(delegate);
    }
    unsigned style() const { return style_; }
    ui::Point customPadding() const { return customPadding_; }
    void setCustomPadding(ui::Point padding) { customPadding_ = padding; }
    const std::shared_ptr<ui::Layer>& defaultBorderLayer() const { return defaultBorderLayer_; }
    const std::shared_ptr<ui::Layer>& inActiveBorderLayer() const { return inActiveBorderLayer_; }

    // The label's size within 120 points plus 24 points of width, at least 25 high.
    ui::Size sizeThatFits(ui::Size size) const override;
    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;

private:
    void buttonPressed();
    void resizeLayers(double width, std::optional<double> height);

    std::shared_ptr<ui::Layer> defaultBorderLayer_;
    std::shared_ptr<ui::Layer> inActiveBorderLayer_;
    std::weak_ptr<RPTStoreButtonDelegate> buttonDelegate_;
    RPTStoreButtonData buttonData_;
    unsigned style_ = 0;
    ui::Point customPadding_;
};
