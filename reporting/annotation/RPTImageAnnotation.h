#pragma once

// The marks of the screenshot editor: each a view placed on the editor's image view, drawn
// with layers so that the accepted image is the picture with every mark's layer rendered on
// it. Rectangles and arrows are shape layers, blur marks an image layer showing the picture
// pixelated 30-fold. Main thread.

#include <memory>
#include <vector>

#include "ui/Image.h"
#include "ui/Layer.h"
#include "ui/View.h"

class RPTImageAnnotation : public ui::View {
public:
    explicit RPTImageAnnotation(const ui::Rect& frame = ui::Rect());

    virtual bool resizable() const { return false; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    ui::ImagePtr sourceImage() const { return sourceImage_.lock(); }
    virtual void setSourceImage(const ui::ImagePtr& image) { sourceImage_ = image; }
    // From where drawing began to the finger (dx, dy); set while the mark is drawn.
    ui::Size movedDelta() const { return movedDelta_; }
    void setMovedDelta(ui::Size delta) { movedDelta_ = delta; }
    // The whole displayed image in this mark's coordinates.
    ui::Rect imageFrame() const { return imageFrame_; }
    void setImageFrame(const ui::Rect& frame) { imageFrame_ = frame; }

private:
    bool selected_ = false;
    std::weak_ptr<const ui::Image> sourceImage_;
    ui::Size movedDelta_;
    ui::Rect imageFrame_;
};

// A red rounded outline on a wider white halo; resizable.
class RPTRectangleImageAnnotation : public RPTImageAnnotation {
public:
    explicit RPTRectangleImageAnnotation(const ui::Rect& frame = ui::Rect());
    bool resizable() const override { return true; }
    void layoutSubviews() override;
    const std::shared_ptr<ui::ShapeLayer>& shapeLayer() const { return shapeLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& strokeLayer() const { return strokeLayer_; }

private:
    std::shared_ptr<ui::ShapeLayer> shapeLayer_;
    std::shared_ptr<ui::ShapeLayer> strokeLayer_;
};

// A red arrow with a white edge, its head where the finger is; only touches near its outline
// hit it.
class RPTArrowImageAnnotation : public RPTImageAnnotation {
public:
    explicit RPTArrowImageAnnotation(const ui::Rect& frame = ui::Rect());
    void layoutSubviews() override;
    std::shared_ptr<ui::View> hitTest(ui::Point point, const ui::Event* event) override;
    void buildShape();
    const std::shared_ptr<ui::ShapeLayer>& shapeLayer() const { return shapeLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& strokeLayer() const { return strokeLayer_; }

    // The closed outline of an arrow from start to end; empty when start and end coincide.
    static std::vector<ui::Point> arrowOutline(ui::Point start, ui::Point end, double tailWidth,
                                               double headWidth, double headLength);
    static ui::BezierPath bezierPathWithArrowFromPoint(ui::Point start, ui::Point end,
                                                       double tailWidth, double headWidth,
                                                       double headLength);
    static void getAxisAlignedArrowPoints(ui::Point points[7], double length, double tailWidth,
                                          double headWidth, double headLength);
    static ui::AffineTransform transformForStartPoint(ui::Point start, ui::Point end,
                                                      double length);

private:
    std::shared_ptr<ui::ShapeLayer> shapeLayer_;
    std::shared_ptr<ui::ShapeLayer> strokeLayer_;
    std::vector<ui::Point> outline_;  // in the view's coordinates
};

// Shows the picture beneath it pixelated; red-tinted while selected; resizable.
class RPTBlurImageAnnotation : public RPTImageAnnotation {
public:
    explicit RPTBlurImageAnnotation(const ui::Rect& frame = ui::Rect());
    bool resizable() const override { return true; }
    void setSelected(bool selected) override;
    void setSourceImage(const ui::ImagePtr& image) override;
    void layoutSubviews() override;
    const std::shared_ptr<ui::Layer>& imageLayer() const { return imageLayer_; }
    const ui::ImagePtr& scaledImage() const { return scaledImage_; }
    const std::shared_ptr<ui::Layer>& selectedLayer() const { return selectedLayer_; }

private:
    std::shared_ptr<ui::Layer> imageLayer_;
    ui::ImagePtr scaledImage_;
    std::shared_ptr<ui::Layer> selectedLayer_;
};
