/*
 * Button that can swap its image for a spinning activity indicator. The indicator is created on
 * first use to cover the bounds and is kept matched to them by layoutSubviews.
 */
#include "reporting/feedback/RPTActivityIndicatorButton.h"

void RPTActivityIndicatorButton::setShowsActivityIndicator(bool showsIndicator) {
    // Repeated calls with the current value return early. Showing adds a rounded grey border and
    // clears the image; hiding removes the border and fades out the indicator.
    if (indicatorVisible_ == showsIndicator) return;
    if (!indicator_) {
        indicator_ = std::make_shared<ui::ActivityIndicatorView>(bounds());
        addSubview(indicator_);
        indicator_->setColor(ui::Color::blackColor());
    }
    indicatorVisible_ = showsIndicator;
    if (showsIndicator) {
        indicator_->startAnimating();
        indicator_->setAlpha(1);
        layer().setBorderWidth(1);
        layer().setBorderColor(ui::Color::lightGrayColor());
        layer().setCornerRadius(5);
        imageView()->setImage(nullptr);
    } else {
        indicator_->stopAnimating();
        layer().setCornerRadius(0);
        indicator_->setAlpha(0);
        layer().setBorderWidth(0);
    }
}

void RPTActivityIndicatorButton::layoutSubviews() {
    ui::Button::layoutSubviews();
    if (indicator_) indicator_->setFrame(bounds());
}
