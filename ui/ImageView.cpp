/*
 * Shows an image as its layer's contents. Every setter stores its value and calls update, which
 * hands the layer the highlighted image only while highlighted and one is set, otherwise the plain
 * image. The content mode is mirrored into the layer's contents gravity.
 */
#include "ui/ImageView.h"

namespace ui {

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

ImageView::ImageView(ImagePtr image) : ImageView(Rect()) {
    // Sizes the view to the image at the origin before storing it; a null image leaves the empty
    // frame.
    if (image) setFrame(Rect(Point(), image->size()));
    setImage(std::move(image));
}

void ImageView::setImage(ImagePtr image) {
    image_ = std::move(image);
    update();
}

void ImageView::setHighlightedImage(ImagePtr image) {
    highlightedImage_ = std::move(image);
    update();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    update();
}

void ImageView::setContentMode(ContentMode mode) {
    View::setContentMode(mode);
    layer().setContentsGravity(mode);
}

void ImageView::update() {
    layer().setContents(highlighted_ && highlightedImage_ ? highlightedImage_ : image_);
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size(); }

std::string ImageView::dumpAttributes() const {
    if (!image_) return " image=none";
    return " image=" + formatNumber(image_->size().width) + "x" +
           formatNumber(image_->size().height) + "@" + formatNumber(image_->scale());
}

}  // namespace ui
