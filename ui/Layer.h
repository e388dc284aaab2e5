#pragma once

// A node of the drawn tree, as the platform's layer: geometry, background, border, rounded
// corners, clipping, masks, shadow, image contents with their scaling filter, and sublayers.
// Every view has one; plain layers may be added under it. Layers never animate by
// themselves: a property changes at once unless it is set inside View::animateWithDuration,
// which keeps the model value and interpolates only the presentation that presenters draw.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/BezierPath.h"
#include "ui/Canvas.h"
#include "ui/Color.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

namespace ui {

class View;
class Animation;

// How contents fill the layer (and a view's image).
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// Where an image of the given size goes in bounds under a content mode.
Rect rectForContentMode(ContentMode mode, Size content, const Rect& bounds);

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer();

    static std::shared_ptr<Layer> layer() { return std::make_shared<Layer>(); }

    // Geometry (model values). The bounds origin shifts what sublayers show (scrolling).
    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return Rect(boundsOrigin_, frame_.size); }
    void setBounds(const Rect& bounds);
    Point position() const;
    void setPosition(Point position);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor);

    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(const Color& color);

    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    const std::optional<BezierPath>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<BezierPath> path);

    // Only the mask's covered area shows (its frame, its corners, or a shape layer's path).
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);

    const ImagePtr& contents() const { return contents_; }
    void setContents(ImagePtr image);
    ContentMode contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentMode gravity);
    ImageFilter magnificationFilter() const { return magnificationFilter_; }
    void setMagnificationFilter(ImageFilter filter);
    ImageFilter minificationFilter() const { return minificationFilter_; }
    void setMinificationFilter(ImageFilter filter);

    bool needsDisplayOnBoundsChange() const { return needsDisplayOnBoundsChange_; }
    void setNeedsDisplayOnBoundsChange(bool v) { needsDisplayOnBoundsChange_ = v; }
    void setNeedsDisplay();
    std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Tree.
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayerAtIndex(std::shared_ptr<Layer> layer, std::size_t index);
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();

    // The view this layer belongs to; null for plain layers.
    View* delegate() const { return delegate_; }

    // Presentation values: the model values, or where a running animation has them now.
    Rect presentationFrame() const;
    double presentationOpacity() const;
    std::optional<Color> presentationBackgroundColor() const;
    bool hasAnimations() const;

    // Draws this layer and its subtree, as presented now, in the canvas's current space
    // (the superlayer's bounds space).
    void renderInContext(Canvas& canvas) const;

    // Counts every visible change anywhere; presenters redraw when it moves.
    static std::uint64_t displayGeneration();
    static void markDisplayChanged();

protected:
    // Draws this layer's own content in its bounds space; the default draws the view's
    // drawRect or nothing.
    virtual void drawInContext(Canvas& canvas) const;
    // A mask's shape in its own bounds space.
    virtual BezierPath maskShape() const;

private:
    friend class View;
    friend class Animation;
    friend struct AnimationGroup;

    Rect frame_;
    Point boundsOrigin_;
    Point anchorPoint_{0.5, 0.5};
    std::optional<Color> backgroundColor_;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
    std::optional<Color> shadowColor_ = Color::blackColor();
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    double shadowOpacity_ = 0;
    std::optional<BezierPath> shadowPath_;
    std::shared_ptr<Layer> mask_;
    ImagePtr contents_;
    ContentMode contentsGravity_ = ContentMode::ScaleToFill;
    ImageFilter magnificationFilter_ = ImageFilter::Linear;
    ImageFilter minificationFilter_ = ImageFilter::Linear;
    bool needsDisplayOnBoundsChange_ = false;
    std::string name_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    View* delegate_ = nullptr;  // set and cleared by the owning view
    std::vector<std::shared_ptr<Animation>> animations_;
};

// A layer that draws a path, as the platform's shape layer.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> layer() { return std::make_shared<ShapeLayer>(); }

    const std::optional<BezierPath>& path() const { return path_; }
    void setPath(std::optional<BezierPath> path);
    std::optional<Color> fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color);
    std::optional<Color> strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

protected:
    void drawInContext(Canvas& canvas) const override;
    BezierPath maskShape() const override;

private:
    std::optional<BezierPath> path_;
    std::optional<Color> fillColor_ = Color::blackColor();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
};

}  // namespace ui
