#include "widget/VNTWidgetSceneCollectionViewCell.h"

#include <algorithm>

#include "platform/Bundle.h"
#include "ui/ActivityIndicatorView.h"
#include "widget/FontTheme.h"

namespace {

constexpr double kTitleHeight = 14;
constexpr double kSpinnerSide = 30;

}  // namespace

VNTWidgetSceneCollectionViewCell::VNTWidgetSceneCollectionViewCell(const ui::Rect& frame)
    : ui::CollectionViewCell(frame) {}

std::shared_ptr<VNTWidgetSceneCollectionViewCell> VNTWidgetSceneCollectionViewCell::loadFromNib() {
    auto cell = std::make_shared<VNTWidgetSceneCollectionViewCell>(ui::Rect(0, 0, 70, 84));
    const auto& content = cell->contentView();
    // Back to front: the off label sits under the image, so it shows where there is none.
    auto offLabel = std::make_shared<ui::Label>();
    offLabel->setTextAlignment(ui::TextAlignment::Center);
    offLabel->setTextColor(ui::Color::whiteColor());
    auto imageView = std::make_shared<ui::ImageView>();
    imageView->setContentMode(ui::ContentMode::ScaleAspectFill);
    auto overlay = std::make_shared<ui::View>();
    overlay->setUserInteractionEnabled(false);
    overlay->setHidden(true);  // the active marker starts off
    auto container = std::make_shared<ui::View>();
    container->setHidden(true);
    container->setUserInteractionEnabled(false);
    auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::White);
    spinner->setHidesWhenStopped(false);
    spinner->setFrame(ui::Rect(0, 0, kSpinnerSide, kSpinnerSide));
    spinner->startAnimating();
    container->addSubview(spinner);
    auto title = std::make_shared<ui::Label>();
    title->setTextAlignment(ui::TextAlignment::Center);
    for (const std::shared_ptr<ui::View>& view :
         {std::shared_ptr<ui::View>(offLabel), std::shared_ptr<ui::View>(imageView), overlay,
          container, std::shared_ptr<ui::View>(title)}) {
        content->addSubview(view);
    }
    cell->setOffLabel(offLabel);
    cell->setImageView(imageView);
    cell->setOverlayView(overlay);
    cell->setActivityIndicatorContainer(container);
    cell->setTitleLabel(title);
    cell->awakeFromNib();
    cell->setNeedsLayout();
    return cell;
}

void VNTWidgetSceneCollectionViewCell::awakeFromNib() {
    ui::CollectionViewCell::awakeFromNib();
    if (auto image = imageView()) image->layer().setMasksToBounds(true);
    if (auto container = activityIndicatorContainer()) container->layer().setMasksToBounds(true);
    if (auto overlay = overlayView()) {
        overlay->setBackgroundColor(ui::Color::blackColor().colorWithAlphaComponent(0.5));
    }
    if (auto title = titleLabel()) title->setFont(vntFontBookWithSize(9.0f));
    if (auto off = offLabel()) {
        off->setText(pf::Bundle::mainBundle()->localizedStringForKey("OFF", "", ""));
        off->setFont(vntFontBookWithSize(14.0f));
    }
    setExclusiveTouch(true);
}

// The interface file's layout: a square image at the top, centred, the title below it; the
// overlay and the off label cover the image, the spinner's container sits in its middle.
void VNTWidgetSceneCollectionViewCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    ui::Rect bounds = this->bounds();
    double side = std::max(0.0, std::min(bounds.size.width, bounds.size.height - kTitleHeight));
    ui::Rect square((bounds.size.width - side) / 2, 0, side, side);
    for (const auto& view : {std::shared_ptr<ui::View>(imageView()), overlayView(),
                             std::shared_ptr<ui::View>(offLabel())}) {
        if (view) view->setFrame(square);
    }
    if (auto container = activityIndicatorContainer()) {
        container->setFrame(ui::Rect(square.origin.x + (side - kSpinnerSide) / 2,
                                     (side - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide));
    }
    if (auto title = titleLabel()) {
        title->setFrame(ui::Rect(0, side, bounds.size.width, bounds.size.height - side));
    }
}

void VNTWidgetSceneCollectionViewCell::setImageBorderHidden(bool hidden) {
    auto image = imageView();
    auto container = activityIndicatorContainer();
    if (hidden) {
        if (image) {
            ui::Layer& layer = image->layer();
            layer.setCornerRadius(0);
            layer.setBackgroundColor(ui::Color::clearColor());
            layer.setBorderColor(layer.backgroundColor().value_or(ui::Color::clearColor()));
            layer.setBorderWidth(0);
        }
        if (container) {
            ui::Rect b = container->bounds();
            container->layer().setCornerRadius(b.origin.x + b.size.width / 2 - 0.2);
        }
        return;
    }
    if (image) {
        ui::Layer& layer = image->layer();
        layer.setCornerRadius(3.0);
        layer.setBackgroundColor(ui::Color::whiteColor());
        layer.setBorderColor(layer.backgroundColor().value_or(ui::Color::whiteColor()));
        layer.setBorderWidth(2.0);
    }
    if (container) container->layer().setCornerRadius(2.8);
    if (auto overlay = overlayView()) overlay->layer().setCornerRadius(3.0);
}

void VNTWidgetSceneCollectionViewCell::setImageBlackOverlay(bool hidden) {
    if (auto overlay = overlayView()) overlay->setHidden(hidden);
}

void VNTWidgetSceneCollectionViewCell::showActivityIndicator() {
    if (auto container = activityIndicatorContainer()) container->setHidden(false);
}

void VNTWidgetSceneCollectionViewCell::hideActivityIndicator() {
    if (auto container = activityIndicatorContainer()) container->setHidden(true);
}
