/*
 * Draws the store-style header: a grey band, a bottom edge (a 3-point gradient in style 0, a
 * 1-point line otherwise) and the icon at (14, 12), with two labels placed beside the icon at x
 * 96. Each setter stores its value and marks the view for layout and/or display. layoutSubviews
 * later copies the texts into the labels, so the labels change only after a layout pass.
 */
#include "reporting/update/RPTAppStoreHeader.h"

#include "reporting/base/RPTImageHelpers.h"
#include "ui/Canvas.h"

namespace {

ui::Color grey(double value) {
    return ui::Color::colorWithRed(value / 255, value / 255, value / 255, 1);
}

std::shared_ptr<ui::Label> makeLabel(const ui::Font& font, const ui::Color& color) {
    auto label = std::make_shared<ui::Label>();
    label->setFont(font);
    label->setTextColor(color);
    label->setBackgroundColor(ui::Color::clearColor());
    return label;
}

}  // namespace

RPTAppStoreHeader::RPTAppStoreHeader(const ui::Rect& frame) : ui::View(frame) {
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    setBackgroundColor(grey(245));
}

void RPTAppStoreHeader::setHeaderText(std::string text) {
    headerText_ = std::move(text);
    setNeedsLayout();
    setNeedsDisplay();
}

void RPTAppStoreHeader::setSubHeaderText(std::string text) {
    subHeaderText_ = std::move(text);
    setNeedsLayout();
    setNeedsDisplay();
}

void RPTAppStoreHeader::setStyle(unsigned style) {
    style_ = style;
    setNeedsLayout();
    setNeedsDisplay();
}

void RPTAppStoreHeader::setIconImage(const ui::ImagePtr& image) {
    // The same image pointer skips the fitting and rounding work.
    if (image == sourceImage_) return;
    sourceImage_ = image;
    // The corner radius is read from style_ at this moment, so the style has to be set before the
    // icon for style 1 to get 16. The source image is kept for the identity check above.
    iconImage_ =
        rpt_roundedCornerImage(rpt_imageToFitSize(image, {72, 72}, true), style_ == 1 ? 16 : 12, 0);
    setNeedsDisplay();
}

void RPTAppStoreHeader::drawRect(const ui::Rect& rect) {
    ui::Canvas* canvas = ui::Canvas::current();
    if (canvas) {
        const ui::Rect b = bounds();
        if (style_ == 0) {
            canvas->saveGState();
            // Clipping to the bottom 3 points keeps the gradient, which runs from grey 186 down to
            // grey 235, off the rest of the band.
            canvas->clipToRect(ui::Rect(b.minX(), b.maxY() - 3, b.width(), 3));
            canvas->drawLinearGradient({grey(186), grey(235)}, {0, 1}, {b.midX(), b.maxY() - 3},
                                       {b.midX(), b.maxY()});
            canvas->restoreGState();
        } else {
            canvas->fillRect(ui::Rect(0, b.maxY() - 1, b.width(), 1), grey(186));
        }
        if (iconImage_)
            canvas->drawImageInRect(*iconImage_, ui::Rect(ui::Point{14, 12}, iconImage_->size()));
    }
    ui::View::drawRect(rect);
}

void RPTAppStoreHeader::layoutSubviews() {
    // Style 1 replaces the constructor's grey band colour with white; style 0 keeps the grey.
    if (style_ == 1) setBackgroundColor(ui::Color::whiteColor());
    ui::View::layoutSubviews();
    const double width = frame().width() - 24 + 72;
    // The labels are created once, on the first layout, and then reused; their frames and texts
    // are reapplied on every pass.
    if (!headerLabelView_) {
        headerLabelView_ = makeLabel(ui::Font::boldSystemFontOfSize(15), grey(61));
        addSubview(headerLabelView_);
    }
    headerLabelView_->setFrame(ui::Rect(96, 12, width, 20));
    headerLabelView_->setText(headerText_);
    if (!middleLabelView_) {
        middleLabelView_ = makeLabel(ui::Font::systemFontOfSize(10), grey(100));
        addSubview(middleLabelView_);
    }
    middleLabelView_->setFrame(ui::Rect(96, 29, width, 20));
    middleLabelView_->setText(subHeaderText_);
}
