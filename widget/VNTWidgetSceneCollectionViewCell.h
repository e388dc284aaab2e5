#pragma once

// One scene tile of the widget's grid: a square image with the scene's title below, the active
// marker (a dark overlay with the "OFF" hint) over the image, and a spinner while the scene is
// being activated. Built by code in place of its interface file: the builder makes the views
// and connects the outlets, then the grid calls awakeFromNib once. Main thread only.

#include <memory>

#include "ui/ActivityIndicatorView.h"
#include "ui/CollectionView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

class VNTWidgetSceneCollectionViewCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;

    // The builder the grid registers for its reuse identifier: the views, the outlets.
    static std::shared_ptr<VNTWidgetSceneCollectionViewCell> makeFromInterfaceFile();

    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    // The active marker.
    const std::shared_ptr<ui::View>& overlayView() const { return overlayView_; }
    const std::shared_ptr<ui::Label>& offLabel() const { return offLabel_; }
    const std::shared_ptr<ui::View>& activityIndicatorContainer() const {
        return activityIndicatorContainer_;
    }

    void awakeFromNib() override;
    void layoutSubviews() override;
    // True for the all-off tile: no border, a round spinner; false: the white 2-point border
    // with 3-point corners.
    void setImageBorderHidden(bool hidden);
    // True hides the active marker, false shows it.
    void setImageBlackOverlay(bool hidden);
    void showActivityIndicator();
    void hideActivityIndicator();

private:
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::View> overlayView_;
    std::shared_ptr<ui::Label> offLabel_;
    std::shared_ptr<ui::View> activityIndicatorContainer_;
    std::shared_ptr<ui::ActivityIndicatorView> spinner_;
};
