/*
 * Lays each toast out around a word-wrapped white label, centres it near the parent's bottom, and
 * fades it in or out over 0.2 s with view animations. The shared instance remembers the last toast
 * shown. showToastView hides that toast before showing the next one, and hideToast leaves the
 * record unchanged.
 */
#include "widget/VNTWidgetToastViewManager.h"

#include "ui/BezierPath.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/TextLayout.h"
#include "widget/FontTheme.h"
#include "widget/VNTWidgetToastView.h"

std::shared_ptr<VNTWidgetToastViewManager> VNTWidgetToastViewManager::instance() {
    // Built once, on the first call; every caller gets the same manager.
    static const auto manager = std::make_shared<VNTWidgetToastViewManager>();
    return manager;
}

void VNTWidgetToastViewManager::showToastView(const std::shared_ptr<VNTWidgetToastView>& toast,
                                              const std::shared_ptr<ui::View>& parent,
                                              double marginFromBottom) {
    if (!toast || !parent) return;
    // The earlier toast's own timer keeps running; when it fires, it only hides that earlier toast
    // again.
    if (currentToastView_) currentToastView_->hide();
    currentToastView_ = toast;

    auto label = std::make_shared<ui::Label>();
    // The theme's body font; where it is not installed, the default face at the body's size.
    label->setFont(vntFontBody().value_or(ui::Font::systemFontOfSize(14)));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTextColor(ui::Color::whiteColor());
    label->setText(toast->text());
    label->setBackgroundColor(ui::Color::clearColor());
    label->setLineBreakMode(ui::LineBreakMode::WordWrap);
    label->setNumberOfLines(0);
    toast->addSubview(label);

    const ui::Rect parentBounds = parent->bounds();
    // The label may use the parent's width less 30 points and any height, so in a 320-point
    // parent, text wider than 290 points wraps onto more lines.
    const ui::Size fits = label->sizeThatFits({parentBounds.width() - 30, ui::kUnbounded});
    label->setFrame(ui::Rect(5, 5, fits.width, fits.height).integral());
    const ui::Size size = label->frame().size;
    // Worked example: a 320×276 parent, a margin of 20 and a 100×17 label give a 110×27 toast at
    // (105, 239), with 5 points of padding around the label. An odd label width lands on a half
    // point, which integral widens by one.
    toast->setFrame(ui::Rect(parentBounds.width() / 2 - size.width / 2 - 5,
                             parentBounds.height() - marginFromBottom - size.height,
                             size.width + 10, size.height + 10)
                        .integral());
    // Starts invisible, so the fade below is the first thing shown.
    toast->setAlpha(0);
    parent->addSubview(toast);
    auto& layer = toast->layer();
    layer.setShadowColor(ui::Color::blackColor());
    layer.setShadowOffset({0, 0});
    layer.setShadowRadius(2.0);
    layer.setShadowOpacity(0.6);
    // Set after the final frame, so the shadow matches the toast's size.
    layer.setShadowPath(ui::BezierPath::bezierPathWithRect(toast->bounds()));
    toast->setNeedsDisplay();
    ui::View::animateWithDuration(kFadeDuration, [&toast] { toast->setAlpha(1.0); });
}

void VNTWidgetToastViewManager::hideToast(const std::shared_ptr<VNTWidgetToastView>& toast) {
    if (!toast) return;
    ui::View::animateWithDuration(
        kFadeDuration, [&toast] { toast->setAlpha(0); },
        [toast](bool) { toast->removeFromSuperview(); });
}
