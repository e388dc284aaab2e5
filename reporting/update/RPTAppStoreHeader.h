#pragma once

// The update screen's table header in the style of a store page: the app icon (fitted into
// 72 points with rounded corners), the app's name and the company below it, over a light grey
// band with a bottom edge (a gradient in the earlier look). Shared; main thread only.

#include <memory>
#include <string>

#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/View.h"

class RPTAppStoreHeader : public ui::View {
public:
    explicit RPTAppStoreHeader(const ui::Rect& frame = ui::Rect());

    const std::string& headerText() const { return headerText_; }
    void setHeaderText(std::string text);
    const std::string& subHeaderText() const { return subHeaderText_; }
    void setSubHeaderText(std::string text);
    const ui::ImagePtr& iconImage() const { return iconImage_; }
    // Fits the image into 72 points and rounds its corners (16 in the later look, else 12).
    void setIconImage(const ui::ImagePtr& image);
    // 0: the earlier look, 1: the later one.
    unsigned style() const { return style_; }
    void setStyle(unsigned style);

    const std::shared_ptr<ui::Label>& headerLabel() const { return headerLabelView_; }
    const std::shared_ptr<ui::Label>& middleLabel() const { return middleLabelView_; }

    void drawRect(const ui::Rect& rect) override;
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::Label> headerLabelView_;
    std::shared_ptr<ui::Label> middleLabelView_;
    std::string headerText_;
    std::string subHeaderText_;
    ui::ImagePtr iconImage_;
    ui::ImagePtr sourceImage_;
    unsigned style_ = 0;
};
