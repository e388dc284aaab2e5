#pragma once

// Shows an image, as the platform's image view: the image is the layer's contents, placed
// by the content mode (stretchable images stretch between their caps). Takes no touches by
// default. Main thread only.

#include "ui/Image.h"
#include "ui/View.h"

namespace ui {

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = Rect());
    explicit ImageView(ImagePtr image);

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    void setContentMode(ContentMode mode) override;
    Size sizeThatFits(Size size) const override;
    std::string dumpAttributes() const override;

private:
    void update();

    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace ui
