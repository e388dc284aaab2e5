/*
 * Builds the scene tile in code and lays it out. The builder creates and stacks the views;
 * awakeFromNib styles them and must run after it, because it dereferences every outlet.
 * layoutSubviews sizes every part from the content bounds on each pass. The border, overlay and
 * spinner methods only switch state on views built here, so a reused tile can take them in any
 * order.
 */
#include "widget/VNTWidgetSceneCollectionViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/Bundle.h"
#include "widget/FontTheme.h"

namespace {

// The theme's book face; where it is not installed, the default face at the theme's size (at
// the default size titles such as "Concentrate" would not fit the tile).
void setBookFont(ui::Label& label, float size) {
    label.setFont(vntFontBookWithSize(size).value_or(ui::Font::systemFontOfSize(size)));
}

}  // namespace

std::shared_ptr<VNTWidgetSceneCollectionViewCell>
VNTWidgetSceneCollectionViewCell::makeFromInterfaceFile() {
    // Starts at 75 by 92; layoutSubviews later fits the parts to whatever bounds the grid gives.
    auto cell = std::make_shared<VNTWidgetSceneCollectionViewCell>(ui::Rect(0, 0, 75, 92));
    cell->imageView_ = std::make_shared<ui::ImageView>();
    cell->overlayView_ = std::make_shared<ui::View>();
    cell->offLabel_ = std::make_shared<ui::Label>();
    cell->activityIndicatorContainer_ = std::make_shared<ui::View>();
    cell->spinner_ = std::make_shared<ui::ActivityIndicatorView>(ui::Rect(0, 0, 20, 20));
    cell->titleLabel_ = std::make_shared<ui::Label>();
    auto content = cell->contentView();
    // Added back to front: the overlay and the spinner box sit above the image, and the title is
    // on top.
    content->addSubview(cell->imageView_);
    content->addSubview(cell->overlayView_);
    cell->overlayView_->addSubview(cell->offLabel_);
    content->addSubview(cell->activityIndicatorContainer_);
    cell->activityIndicatorContainer_->addSubview(cell->spinner_);
    content->addSubview(cell->titleLabel_);
    // Both start hidden; setImageBlackOverlay and showActivityIndicator reveal them.
    cell->overlayView_->setHidden(true);
    cell->activityIndicatorContainer_->setHidden(true);
    cell->titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    cell->offLabel_->setTextAlignment(ui::TextAlignment::Center);
    cell->offLabel_->setTextColor(ui::Color::whiteColor());
    return cell;
}

void VNTWidgetSceneCollectionViewCell::awakeFromNib() {
    ui::CollectionViewCell::awakeFromNib();
    // Masking lets the corner radii from setImageBorderHidden clip the image and the spinner box.
    imageView_->layer().setMasksToBounds(true);
    activityIndicatorContainer_->layer().setMasksToBounds(true);
    overlayView_->setBackgroundColor(ui::Color{0, 0, 0, 0.5});
    setBookFont(*titleLabel_, 9.0f);
    offLabel_->setText(pf::Bundle::mainBundle()->localizedStringForKey("OFF", "", ""));
    setBookFont(*offLabel_, 14.0f);
    setExclusiveTouch(true);
}

void VNTWidgetSceneCollectionViewCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // A square image at the top, the title below it.
    const ui::Rect bounds = contentView()->bounds();
    // The side is bounded by the width less 16 and the height less 34, and is never negative. For
    // 75 by 92 bounds: side = min(59, 58) = 58 and x = round(8.5) = 9, so the image is 58 square
    // at (9, 6) and the title sits at y 68.
    const double side = std::max(0.0, std::min(bounds.width() - 16, bounds.height() - 34));
    const ui::Rect image(std::round((bounds.width() - side) / 2), 6, side, side);
    imageView_->setFrame(image);
    overlayView_->setFrame(image);
    offLabel_->setFrame(ui::Rect(0, 0, side, side));
    // Capped at 32 and centred on the image: with side 58 the box is 32 square at (22, 19), and
    // the spinner is centred at (16, 16) inside it.
    const double spinnerSide = std::min(side, 32.0);
    activityIndicatorContainer_->setFrame(ui::Rect(image.origin.x + (side - spinnerSide) / 2,
                                                   image.origin.y + (side - spinnerSide) / 2,
                                                   spinnerSide, spinnerSide));
    spinner_->setCenter(ui::Point{spinnerSide / 2, spinnerSide / 2});
    titleLabel_->setFrame(ui::Rect(0, image.origin.y + side + 4, bounds.width(), 20));
}

void VNTWidgetSceneCollectionViewCell::setImageBorderHidden(bool hidden) {
    auto& image = imageView_->layer();
    auto& spinner = activityIndicatorContainer_->layer();
    // Each branch sets all four image properties, so a reused tile keeps nothing from its other
    // kind.
    if (hidden) {
        image.setCornerRadius(0);
        image.setBackgroundColor(ui::Color::clearColor());
        image.setBorderColor(ui::Color::clearColor());
        image.setBorderWidth(0);
        // Read from the box's current bounds, so the value is right only after layout has sized
        // it: a 32-point box at origin 0 gives 15.8.
        spinner.setCornerRadius(activityIndicatorContainer_->bounds().width() / 2 +
                                activityIndicatorContainer_->bounds().origin.x - 0.2);
    } else {
        image.setCornerRadius(3.0);
        image.setBackgroundColor(ui::Color::whiteColor());
        image.setBorderColor(ui::Color::whiteColor());
        image.setBorderWidth(2.0);
        spinner.setCornerRadius(2.8);
        // Set only here; the hidden branch leaves the overlay's radius as it was.
        overlayView_->layer().setCornerRadius(3.0);
    }
}

void VNTWidgetSceneCollectionViewCell::setImageBlackOverlay(bool hidden) {
    overlayView_->setHidden(hidden);
}

void VNTWidgetSceneCollectionViewCell::showActivityIndicator() {
    activityIndicatorContainer_->setHidden(false);
    spinner_->startAnimating();
}

void VNTWidgetSceneCollectionViewCell::hideActivityIndicator() {
    activityIndicatorContainer_->setHidden(true);
    spinner_->stopAnimating();
}
