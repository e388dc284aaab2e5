#pragma once

// A rectangle of the interface, as the platform's view: frame and bounds, a tree of subviews
// (whose layers form the layer tree), appearance, autoresizing, layout, drawing on a Canvas,
// hit-testing and coordinate conversion, gesture recognizers, constraint records and view
// animations. Views are shared (std::make_shared); a view holds its subviews, its superview
// is a weak link. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Animation.h"
#include "ui/Canvas.h"
#include "ui/Color.h"
#include "ui/Geometry.h"
#include "ui/Layer.h"
#include "ui/LayoutConstraint.h"
#include "ui/Responder.h"

namespace ui {

class GestureRecognizer;
class ViewController;
class Window;

enum AutoresizingMask : unsigned {
    ViewAutoresizingNone = 0,
    ViewAutoresizingFlexibleLeftMargin = 1,
    ViewAutoresizingFlexibleWidth = 2,
    ViewAutoresizingFlexibleRightMargin = 4,
    ViewAutoresizingFlexibleTopMargin = 8,
    ViewAutoresizingFlexibleHeight = 16,
    ViewAutoresizingFlexibleBottomMargin = 32,
};

class View : public Responder, public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = Rect());
    ~View() override;

    // Geometry.
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const;
    void setCenter(Point center);
    // Kept for callers that read it (screenshots); drawing and hit-testing ignore it.
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t) { transform_ = t; }

    // Tree.
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(std::shared_ptr<View> view);
    void insertSubviewAtIndex(std::shared_ptr<View> view, std::size_t index);
    void insertSubviewBelowSubview(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewAboveSubview(std::shared_ptr<View> view, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    std::shared_ptr<View> viewWithTag(long tag);
    // The window this view is in, or null.
    Window* window() const;

    // Appearance.
    Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPtr() const { return layer_; }
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    virtual void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(ContentMode mode);
    std::optional<Color> tintColor() const;
    void setTintColor(std::optional<Color> color);

    // Interaction.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // Names: the identifier shows in dumps and finds the view in tests; the label is
    // the accessibility text.
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

    // Autoresizing of subviews when this view's size changes.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }

    // Layout: the pass runs layoutSubviews where it was asked for, top down, and skips
    // subtrees where nothing was asked for.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // Drawing: drawRect draws this view's content on the current canvas, in bounds space.
    void setNeedsDisplay();
    virtual void drawRect(const Rect& rect);

    // Hit-testing (point in this view's coordinates).
    virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    // False to keep a recognizer of another view from starting on a touch in this view.
    virtual bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const;

    // Conversion between this view and another view of the same window (null: the window).
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    Rect convertRectFromView(const Rect& rect, const View* view) const;

    // Gesture recognizers attached to this view, in the order added.
    // (Includes those the view's class attaches itself, such as a scroll view's pan.)
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const;
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);

    // Constraint records.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const {
        return constraints_;
    }
    void addConstraint(std::shared_ptr<LayoutConstraint> constraint);
    void removeConstraint(const LayoutConstraint* constraint);

    // Called once after an interface builder (a cell builder) has made the view and
    // connected its outlets.
    virtual void awakeFromNib() {}

    // Hooks of the tree.
    virtual void willMoveToSuperview(View* /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* /*subview*/) {}
    virtual void willRemoveSubview(View* /*subview*/) {}

    // Resigns the first responder inside this view's subtree.
    bool endEditing(bool force);

    // Responder chain: the view controller whose root view this is, else the superview.
    Responder* nextResponder() const override;
    ViewController* viewController() const { return controller_; }

    // Animations (see Animation.h).
    static void animateWithDuration(double duration, const std::function<void()>& animations);
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    AnimationCompletion completion);
    static void animateWithDuration(double duration, double delay, unsigned options,
                                    const std::function<void()>& animations,
                                    AnimationCompletion completion);
    // Old-style blocks: begin, set duration and stop handler, change, commit.
    static void beginAnimations(const std::string& animationId);
    static void setAnimationDuration(double duration);
    static void setAnimationDidStopHandler(
        std::function<void(const std::string& animationId, bool finished)> handler);
    static void commitAnimations();
    static void performWithoutAnimation(const std::function<void()>& changes);

    // Attaches the recognizers a view class owns (a scroll view's pan), once; the tree calls
    // it when the view gets a superview, since a view cannot refer to itself while built.
    void ensureOwnGestureRecognizers();

    // Extra attributes for dumpTree(), each starting with a space.
    virtual std::string dumpAttributes() const;
    // False for views whose subviews are their own parts (a button's label), left out of dumps.
    virtual bool dumpsSubviews() const { return true; }
    // The class name shown in dumps (the dynamic type without the ui:: namespace).
    std::string dumpClassName() const;

    // Used by the layer to draw this view's content.
    void drawLayerContent(Canvas& canvas);

protected:
    virtual void makeOwnGestureRecognizers() {}

private:
    friend class ViewController;
    void autoresizeSubviews(Size oldSize);
    void notifyMovedToWindow();

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    AffineTransform transform_;
    std::optional<Color> tintColor_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    unsigned autoresizingMask_ = ViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool opaque_ = true;
    bool needsLayout_ = true;
    // A view below may need layout; false only when none does, so a pass skips the subtree.
    bool subtreeNeedsLayout_ = false;
    bool ownRecognizersMade_ = false;
    long tag_ = 0;
    std::string accessibilityIdentifier_;
    std::string accessibilityLabel_;
    ViewController* controller_ = nullptr;  // set while this is a controller's root view
};

}  // namespace ui
