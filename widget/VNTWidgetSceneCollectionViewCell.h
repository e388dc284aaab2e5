#pragma once

// One scene tile of the widget's grid: a square image with the title below, an overlay over
// the image that marks the active scene, an "OFF" label and a spinner in a container. The
// tile's interface is built by loadFromNib (subviews, then the outlets, then awakeFromNib),
// the collection view's builder for the tile's reuse identifier. Main thread only.

#include <memory>

#include "ui/CollectionView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/View.h"

class VNTWidgetSceneCollectionViewCell : public ui::CollectionViewCell {
public:
    explicit VNTWidgetSceneCollectionViewCell(const ui::Rect& frame = ui::Rect());

    // Makes a tile as its interface file would and wakes it. Suits
    // ui::CollectionView::registerCellBuilder.
    static std::shared_ptr<VNTWidgetSceneCollectionViewCell> loadFromNib();

    // Outlets (the views belong to the tile's tree).
    std::shared_ptr<ui::Label> titleLabel() const { return titleLabel_.lock(); }
    std::shared_ptr<ui::ImageView> imageView() const { return imageView_.lock(); }
    std::shared_ptr<ui::View> overlayView() const { return overlayView_.lock(); }
    std::shared_ptr<ui::Label> offLabel() const { return offLabel_.lock(); }
    std::shared_ptr<ui::View> activityIndicatorContainer() const {
        return activityIndicatorContainer_.lock();
    }
    void setTitleLabel(std::weak_ptr<ui::Label> v) { titleLabel_ = std::move(v); }
    void setImageView(std::weak_ptr<ui::ImageView> v) { imageView_ = std::move(v); }
    void setOverlayView(std::weak_ptr<ui::View> v) { overlayView_ = std::move(v); }
    void setOffLabel(std::weak_ptr<ui::Label> v) { offLabel_ = std::move(v); }
    void setActivityIndicatorContainer(std::weak_ptr<ui::View> v) {
        activityIndicatorContainer_ = std::move(v);
    }

    // Clipping, the overlay's colour, the fonts and the "OFF" text; the tile takes touches
    // exclusively.
    void awakeFromNib() override;
    void layoutSubviews() override;

    // true (the all-off tile): a plain image with no corners or border and a round spinner;
    // false: the white 2-point border with 3-point corners.
    void setImageBorderHidden(bool hidden);
    // true hides the active marker, false shows it.
    void setImageBlackOverlay(bool hidden);
    void showActivityIndicator();
    void hideActivityIndicator();

private:
    std::weak_ptr<ui::Label> titleLabel_;
    std::weak_ptr<ui::ImageView> imageView_;
    std::weak_ptr<ui::View> overlayView_;
    std::weak_ptr<ui::Label> offLabel_;
    std::weak_ptr<ui::View> activityIndicatorContainer_;
};
