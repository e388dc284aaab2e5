/*
 * Carries out View's tree, layout, hit-testing, conversion, recognizer and animation operations.
 * Tree edits keep the subviews_ order and the layer's sublayer order the same, and they fire the
 * move hooks and window notifications in a fixed order. Size changes autoresize subviews and mark
 * layout; layout then runs top down, with subtree flags letting untouched branches be skipped.
 * Hit-testing and coordinate conversion both work from frame and bounds origins, and animation
 * calls bracket changes between Animation::begin and Animation::end.
 */
#include "ui/View.h"

#include <cxxabi.h>

#include <algorithm>
#include <typeinfo>

#include "ui/GestureRecognizer.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace ui {

namespace {
// A stack of identifiers from beginAnimations. commitAnimations pops it, so nested old-style
// blocks each keep their own identifier, and a stop handler takes the innermost one.
std::vector<std::string>& oldStyleIds() {
    static std::vector<std::string> ids;
    return ids;
}
}  // namespace

// By default each touch phase is passed up the responder chain; a responder with no next one drops
// it.
void Responder::touchesBegan(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesBegan(t, e);
}
void Responder::touchesMoved(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesMoved(t, e);
}
void Responder::touchesEnded(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesEnded(t, e);
}
void Responder::touchesCancelled(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesCancelled(t, e);
}

// The layer keeps a raw back pointer to the view for drawing, and the frame is written straight
// into the layer field.
View::View(const Rect& frame) : layer_(std::make_shared<Layer>()) {
    layer_->delegate_ = this;
    layer_->frame_ = frame;
}

// The layer is shared and can outlive the view, so its back pointer is cleared; each subview loses
// its superview link.
View::~View() {
    layer_->delegate_ = nullptr;
    for (auto& sub : subviews_) sub->superview_.reset();
}

// Subviews are autoresized and layout is marked only when the size changes; a pure move leaves
// both alone.
void View::setFrame(const Rect& frame) {
    Size old = layer_->frame().size;
    layer_->setFrame(frame);
    if (!(old == frame.size)) {
        autoresizeSubviews(old);
        setNeedsLayout();
    }
}

void View::setBounds(const Rect& bounds) {
    Size old = layer_->frame().size;
    layer_->setBounds(bounds);
    if (!(old == bounds.size)) {
        autoresizeSubviews(old);
        setNeedsLayout();
    }
}

Point View::center() const {
    Rect f = frame();
    return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
}

// The size is kept and the origin is placed so that the centre lands on c. For example, a frame of
// (0,0,100,40) with setCenter(60,60) becomes (10,40,100,40).
void View::setCenter(Point c) {
    Rect f = frame();
    setFrame(Rect(c.x - f.size.width / 2, c.y - f.size.height / 2, f.size.width, f.size.height));
}

// Spreads this view's size change over each subview's flexible margins and sizes. For example, the
// width goes from 300 to 400 and a subview has x=50, width 100 and a flexible left margin and
// width. The total is 150, so dx = 100*50/150 ≈ 33.3 and dwidth ≈ 66.7.
void View::autoresizeSubviews(Size old) {
    if (!autoresizesSubviews_) return;
    Size now = frame().size;
    double dw = now.width - old.width, dh = now.height - old.height;
    for (auto& sub : subviews_) {
        unsigned m = sub->autoresizingMask_;
        if (m == ViewAutoresizingNone) continue;
        Rect f = sub->frame();
        // The change is shared among the flexible parts in proportion to their sizes.
        auto distribute = [](double delta, bool flexA, double a, bool flexB, double b, bool flexC,
                             double c, double& outA, double& outB) {
            double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
            int count = flexA + flexB + flexC;
            outA = outB = 0;
            if (count == 0) return;
            // When every flexible part is zero or negative, for instance a zero-width view at the
            // left edge, the change is split evenly by count. A flexible right margin has no
            // output, but it still takes its share away from the others.
            if (total <= 0) {
                outA = flexA ? delta / count : 0;
                outB = flexB ? delta / count : 0;
                return;
            }
            outA = flexA ? delta * a / total : 0;
            outB = flexB ? delta * b / total : 0;
        };
        double dx, dwidth, dy, dheight;
        distribute(dw, m & ViewAutoresizingFlexibleLeftMargin, f.origin.x,
                   m & ViewAutoresizingFlexibleWidth, f.size.width,
                   m & ViewAutoresizingFlexibleRightMargin, old.width - f.maxX(), dx, dwidth);
        distribute(dh, m & ViewAutoresizingFlexibleTopMargin, f.origin.y,
                   m & ViewAutoresizingFlexibleHeight, f.size.height,
                   m & ViewAutoresizingFlexibleBottomMargin, old.height - f.maxY(), dy, dheight);
        // If the subview's size changes, setFrame autoresizes its own subviews in turn.
        sub->setFrame(
            Rect(f.origin.x + dx, f.origin.y + dy, f.size.width + dwidth, f.size.height + dheight));
    }
}

void View::addSubview(std::shared_ptr<View> view) {
    insertSubviewAtIndex(std::move(view), subviews_.size());
}

void View::insertSubviewAtIndex(std::shared_ptr<View> view, std::size_t index) {
    // A null view, or the view itself, is ignored.
    if (!view || view.get() == this) return;
    // The old window is captured before any removal so that a change of window can be detected at
    // the end.
    Window* oldWindow = view->window();
    if (view->superview().get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        auto at = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // Erasing first shifts later entries down by one. For example, with [a,v,b,c], inserting v
        // at 3 gives index 2 and [a,b,v,c], so v still ends up just below c.
        if (at < index) --index;
    } else {
        // The hook sees the new superview first, then sees nullptr again inside
        // removeFromSuperview.
        view->willMoveToSuperview(this);
        view->removeFromSuperview();
    }
    // Any index past the end appends.
    index = std::min(index, subviews_.size());
    // The layer goes below the layer of the subview it is placed under.
    if (index < subviews_.size()) {
        // The layer order must follow the subview order for drawing.
        layer_->insertSublayerBelow(view->layer_, subviews_[index]->layer_.get());
    } else {
        layer_->addSublayer(view->layer_);
    }
    // The link is set before ensureOwnGestureRecognizers and the hooks run, so they can see the
    // superview.
    view->superview_ = weak_from_this();
    view->ensureOwnGestureRecognizers();
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->setNeedsLayout();
    didAddSubview(view.get());
    view->didMoveToSuperview();
    // The whole subtree is told when the window differs from the one before the move.
    if (view->window() != oldWindow) view->notifyMovedToWindow();
}

void View::insertSubviewBelowSubview(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [sibling](const auto& v) { return v.get() == sibling; });
    // A sibling that is not found gives the end index, so the view is appended.
    insertSubviewAtIndex(std::move(view), static_cast<std::size_t>(it - subviews_.begin()));
}

void View::insertSubviewAboveSubview(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [sibling](const auto& v) { return v.get() == sibling; });
    // A sibling that is not found also appends.
    std::size_t index = it == subviews_.end()
                            ? subviews_.size()
                            : static_cast<std::size_t>(it - subviews_.begin()) + 1;
    insertSubviewAtIndex(std::move(view), index);
}

void View::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    Window* oldWindow = window();
    // The window is told while the view is still attached, before any tree change.
    if (oldWindow) oldWindow->viewWillLeaveWindow(this);
    parent->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    auto self = shared_from_this();  // keep alive through the hooks
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superview_.reset();
    layer_->removeFromSuperlayer();
    didMoveToSuperview();
    // didMoveToWindow runs over the subtree only when the view had been in a window.
    if (oldWindow) notifyMovedToWindow();
}

void View::notifyMovedToWindow() {
    didMoveToWindow();
    // A copy of the list is walked so that hooks which edit the tree do not break the iteration.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->notifyMovedToWindow();
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [view](const auto& v) { return v.get() == view; });
    // A view that is not a subview is ignored, here and in sendSubviewToBack.
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    layer_->addSublayer(keep->layer_);
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [view](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayerAtIndex(keep->layer_, 0);
}

bool View::isDescendantOfView(const View* view) const {
    // The walk starts at this view, so a view counts as its own descendant.
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (v == view) return true;
    }
    return false;
}

std::shared_ptr<View> View::viewWithTag(long tag) {
    // Pre-order search, self first. Tags default to 0, so viewWithTag(0) returns this view unless
    // its tag was changed.
    if (tag_ == tag) return shared_from_this();
    for (auto& sub : subviews_) {
        if (auto found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

Window* View::window() const {
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (auto* w = dynamic_cast<const Window*>(v)) return const_cast<Window*>(w);
    }
    return nullptr;
}

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

std::optional<Color> View::tintColor() const {
    // The nearest tint set on this view or an ancestor wins; with none set, a fixed default is
    // returned, never nullopt.
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (v->tintColor_) return v->tintColor_;
    }
    return Color::colorWithRed(0, 122.0 / 255, 1, 1);
}

void View::setTintColor(std::optional<Color> color) {
    tintColor_ = color;
    setNeedsDisplay();
}

void View::setNeedsLayout() {
    needsLayout_ = true;
    // An ancestor already marked has all of its own ancestors marked too.
    for (auto v = superview_.lock(); v && !v->subtreeNeedsLayout_; v = v->superview_.lock()) {
        v->subtreeNeedsLayout_ = true;
    }
}

void View::layoutIfNeeded() {
    // This view lays itself out before its subviews, so a parent's layoutSubviews can set child
    // frames first.
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
        Layer::markDisplayChanged();
    }
    if (!subtreeNeedsLayout_) return;
    // The flag stays up while the subviews are walked, so a view marked meanwhile (by a
    // sibling's layoutSubviews, or one already walked) marks no further than here; it is
    // worked out again from the subviews afterwards.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->layoutIfNeeded();
    subtreeNeedsLayout_ = std::any_of(subviews_.begin(), subviews_.end(), [](const auto& sub) {
        return sub->needsLayout_ || sub->subtreeNeedsLayout_;
    });
}

// The default keeps the current size, so sizeToFit changes nothing unless a subclass overrides
// this.
Size View::sizeThatFits(Size) const { return frame().size; }

void View::sizeToFit() {
    Rect f = frame();
    Size s = sizeThatFits(f.size);
    setFrame(Rect(f.origin, s));
}

void View::setNeedsDisplay() { Layer::markDisplayChanged(); }

void View::drawRect(const Rect&) {}

void View::drawLayerContent(Canvas& canvas) {
    ScopedCurrentCanvas current(&canvas);
    // The rect is in bounds space at the origin; standardizing turns a negative-size frame into a
    // positive one.
    drawRect(Rect(Point(), frame().size).standardized());
}

std::shared_ptr<View> View::hitTest(Point point, const Event* event) {
    // A hidden view, a noninteractive view or a nearly transparent one hides its whole subtree
    // from touches.
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01) return nullptr;
    // A subview sticking out of this view's bounds cannot be hit outside them, because this check
    // runs first.
    if (!pointInside(point, event)) return nullptr;
    // Subviews are walked last to first, so the one drawn on top is hit first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& sub = *it;
        Rect f = sub->frame();
        Rect b = sub->bounds();
        // For example, a point (50,30) in a subview with frame origin (10,20) and bounds origin
        // (0,5) becomes (40,15).
        Point local{point.x - f.minX() + b.origin.x, point.y - f.minY() + b.origin.y};
        if (auto hit = sub->hitTest(local, event)) return hit;
    }
    return shared_from_this();
}

bool View::pointInside(Point point, const Event*) const {
    return bounds().standardized().containsPoint(point);
}

bool View::gestureRecognizerShouldBegin(const GestureRecognizer&) const { return true; }

namespace {
// Offset of a view's bounds space in window space.
Point originInWindow(const View* view) {
    Point p;
    for (const View* v = view; v; v = v->superview().get()) {
        Rect f = v->frame().standardized();
        Rect b = v->bounds();
        // For a window at the root, only its bounds offset counts; its frame does not, so window
        // space starts at the window's bounds origin.
        if (!v->superview() && dynamic_cast<const Window*>(v)) {
            p.x += -b.origin.x;
            p.y += -b.origin.y;
            break;
        }
        p.x += f.minX() - b.origin.x;
        p.y += f.minY() - b.origin.y;
    }
    return p;
}
}  // namespace

// Both views are measured from the window origin, and the point is moved by the difference; a null
// view stands for window space.
Point View::convertPointToView(Point point, const View* view) const {
    Point a = originInWindow(this);
    Point b = view ? originInWindow(view) : Point();
    return {point.x + a.x - b.x, point.y + a.y - b.y};
}

Point View::convertPointFromView(Point point, const View* view) const {
    Point a = view ? originInWindow(view) : Point();
    Point b = originInWindow(this);
    return {point.x + a.x - b.x, point.y + a.y - b.y};
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
    // Only the origin is converted; the size is unchanged.
    return Rect(convertPointToView(rect.origin, view), rect.size);
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const {
    return Rect(convertPointFromView(rect.origin, view), rect.size);
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    // A recognizer on another view is detached first. Adding it again to the same view moves it to
    // the end of the list.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer.get());
    recognizer->view_ = weak_from_this();
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                           [recognizer](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    (*it)->view_.reset();
    recognizers_.erase(it);
}

void View::addConstraint(std::shared_ptr<LayoutConstraint> constraint) {
    if (constraint) constraints_.push_back(std::move(constraint));
}

void View::removeConstraint(const LayoutConstraint* constraint) {
    constraints_.erase(
        std::remove_if(constraints_.begin(), constraints_.end(),
                       [constraint](const auto& c) { return c.get() == constraint; }),
        constraints_.end());
}

bool View::endEditing(bool force) {
    // The result is true when there is nothing to resign: no window, no first responder, or a
    // first responder outside this subtree. force skips canResignFirstResponder.
    Window* w = window();
    if (!w) return true;
    auto* responder = dynamic_cast<View*>(w->firstResponder());
    if (!responder || !responder->isDescendantOfView(this)) return true;
    if (!force && !responder->canResignFirstResponder()) return false;
    return responder->resignFirstResponder();
}

Responder* View::nextResponder() const {
    // A controller's root view passes events to its controller before its superview.
    if (controller_) return controller_;
    return superview_.lock().get();
}

void View::animateWithDuration(double duration, const std::function<void()>& animations) {
    animateWithDuration(duration, 0, 0, animations, nullptr);
}

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               AnimationCompletion completion) {
    animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

void View::animateWithDuration(double duration, double delay, unsigned options,
                               const std::function<void()>& animations,
                               AnimationCompletion completion) {
    // Property changes made inside animations are collected between begin and end; a null
    // animations still opens and closes the block.
    Animation::begin(duration, delay, options, std::move(completion));
    if (animations) animations();
    Animation::end();
}

void View::beginAnimations(const std::string& animationId) {
    oldStyleIds().push_back(animationId);
    // The duration is 0.2 until setAnimationDuration changes it.
    Animation::begin(0.2, 0, 0, nullptr);
}

void View::setAnimationDuration(double duration) { Animation::setCurrentDuration(duration); }

void View::setAnimationDidStopHandler(
    std::function<void(const std::string& animationId, bool finished)> handler) {
    // Outside an old-style block, or with an empty handler, this does nothing. Otherwise the
    // handler is bound to the innermost block's identifier.
    if (oldStyleIds().empty() || !handler) return;
    std::string id = oldStyleIds().back();
    Animation::setCurrentCompletion(
        [id, handler = std::move(handler)](bool finished) { handler(id, finished); });
}

void View::commitAnimations() {
    // An unmatched commit is ignored, so Animation::end is not called without a begin.
    if (oldStyleIds().empty()) return;
    oldStyleIds().pop_back();
    Animation::end();
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    // A zero-duration block applies the changes at once.
    Animation::begin(0, 0, 0, nullptr);
    if (changes) changes();
    Animation::end();
}

std::string View::dumpClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // If demangling fails, the mangled name is used; the buffer returned by __cxa_demangle is
    // freed in either case.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Only a leading "ui::" is removed, so names from other or nested namespaces keep their
    // prefix.
    if (name.rfind("ui::", 0) == 0) name.erase(0, 4);
    return name;
}

std::string View::dumpAttributes() const { return {}; }

const std::vector<std::shared_ptr<GestureRecognizer>>& View::gestureRecognizers() const {
    // Even read-only access makes the class's own recognizers, so callers always see them.
    const_cast<View*>(this)->ensureOwnGestureRecognizers();
    return recognizers_;
}

void View::ensureOwnGestureRecognizers() {
    // While no shared_ptr owns the view yet, making recognizers is put off and the flag stays
    // false, so a later call tries again.
    if (ownRecognizersMade_ || weak_from_this().expired()) return;
    ownRecognizersMade_ = true;
    makeOwnGestureRecognizers();
}

}  // namespace ui
