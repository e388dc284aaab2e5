/*
 * Runs a stack of view controllers under a bar. Push, pop and replace all edit the stack, then go
 * through show(). show() brackets the view swap with appearance calls and delegate callbacks.
 * layoutContent() frames the bar and the top controller's view. The bar rebuilds its buttons and
 * title from the top controller's navigation item on each layout. It reaches the stack through a
 * plain pointer that navigationBar() sets.
 */
#include "ui/NavigationController.h"

#include "ui/Screen.h"

namespace ui {

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    // Same light grey that setBarTintColor falls back to when the tint is cleared.
    setBackgroundColor(Color::colorWithWhite(0.97, 1));
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    barTintColor_ = color;
    setBackgroundColor(color ? color : std::optional<Color>(Color::colorWithWhite(0.97, 1)));
}

std::shared_ptr<Button> NavigationBar::makeButton(const std::shared_ptr<BarButtonItem>& item) {
    auto button = Button::buttonWithType(ButtonType::System);
    button->setTitle(item->title(), ControlStateNormal);
    if (item->image()) button->setImage(item->image(), ControlStateNormal);
    button->setEnabled(item->isEnabled());
    button->setAccessibilityLabel(item->title());
    item->setOwner(weak_from_this());
    // The button's action holds the item only weakly, so tapping after the item is gone does
    // nothing.
    std::weak_ptr<BarButtonItem> weak = item;
    button->addTarget(
        [weak](Control&) {
            if (auto i = weak.lock()) i->sendAction();
        },
        ControlEventTouchUpInside);
    return button;
}

void NavigationBar::layoutSubviews() {
    // Every layout tears down the previous buttons and views and builds them again from the
    // current top item.
    for (auto* v : {static_cast<View*>(left_.get()), static_cast<View*>(right_.get()),
                    static_cast<View*>(title_.get()), titleView_.get()}) {
        if (v) v->removeFromSuperview();
    }
    left_.reset();
    right_.reset();
    titleView_.reset();
    // The title label is made once and reused across layouts.
    if (!title_) {
        title_ = std::make_shared<Label>();
        title_->setFont(Font::boldSystemFontOfSize(17));
        title_->setTextAlignment(TextAlignment::Center);
    }
    auto top = controller_ ? controller_->topViewController() : nullptr;
    if (!top) return;
    NavigationItem& item = top->navigationItem();
    item.setOwner(weak_from_this());
    double w = bounds().width(), h = bounds().height();
    std::shared_ptr<BarButtonItem> leftItem = item.leftBarButtonItem();
    // A back item is made only when the top item has no left item, there is a controller below,
    // and it is not hidden; its title is the one below's item title, or "Back" when that is empty.
    if (!leftItem && controller_->viewControllers().size() > 1 && !item.hidesBackButton()) {
        const auto& stack = controller_->viewControllers();
        std::string back = stack[stack.size() - 2]->navigationItem().title();
        NavigationController* nav = controller_;
        leftItem = BarButtonItem::createWithTitle(
            back.empty() ? "Back" : back, BarButtonItemStyle::Plain,
            [nav](BarButtonItem&) { nav->popViewControllerAnimated(true); });
        // Keeps the back item alive: its button only captures it weakly and leftItem goes out of
        // scope.
        backItem_ = leftItem;
    }
    double leftWidth = 0, rightWidth = 0;
    if (leftItem) {
        // A custom view is placed as is; otherwise a system button is built for the item.
        left_ = leftItem->customView() ? nullptr : makeButton(leftItem);
        auto v =
            leftItem->customView() ? leftItem->customView() : std::static_pointer_cast<View>(left_);
        Size s = v->sizeThatFits({w, h});
        v->setFrame(Rect(8, (h - s.height) / 2, s.width, s.height));
        addSubview(v);
        leftWidth = s.width + 8;
    }
    if (auto rightItem = item.rightBarButtonItem()) {
        right_ = rightItem->customView() ? nullptr : makeButton(rightItem);
        auto v = rightItem->customView() ? rightItem->customView()
                                         : std::static_pointer_cast<View>(right_);
        Size s = v->sizeThatFits({w, h});
        v->setFrame(Rect(w - 8 - s.width, (h - s.height) / 2, s.width, s.height));
        addSubview(v);
        rightWidth = s.width + 8;
    }
    // The title is inset equally on both sides by the wider side so it stays centred: with w 320
    // and a 50-point left button, leftWidth 58, side 66, the title spans 66 to 254.
    double side = std::max(leftWidth, rightWidth) + 8;
    if (auto tv = item.titleView()) {
        titleView_ = tv;
        Size s = tv->frame().size;
        // A title view keeps its own size and is centred in the bar.
        tv->setFrame(Rect((w - s.width) / 2, (h - s.height) / 2, s.width, s.height));
        addSubview(tv);
    } else {
        title_->setText(item.title().empty() ? top->title() : item.title());
        title_->setFrame(Rect(side, 0, std::max(0.0, w - 2 * side), h));
        addSubview(title_);
    }
}

NavigationController::NavigationController() = default;

std::shared_ptr<NavigationController> NavigationController::createWithRootViewController(
    std::shared_ptr<ViewController> root) {
    auto nav = std::make_shared<NavigationController>();
    if (root) nav->setViewControllers({std::move(root)}, false);
    return nav;
}

const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
    if (!bar_) {
        // Made on first use at screen width; the plain back-pointer lets the bar read the stack.
        bar_ = std::make_shared<NavigationBar>(
            Rect(0, 0, Screen::mainScreen().bounds().width(), NavigationBar::kHeight));
        bar_->controller_ = this;
        bar_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    }
    return bar_;
}

void NavigationController::loadView() {
    auto content = std::make_shared<View>(Screen::mainScreen().bounds());
    setView(content);
    content->addSubview(navigationBar());
    layoutContent();
}

void NavigationController::layoutContent() {
    // A no-op until the view is loaded; loadView calls it then.
    if (!isViewLoaded()) return;
    auto content = view();
    Rect b(Point(), content->bounds().size);
    auto bar = navigationBar();
    bar->setHidden(barHidden_);
    bar->setFrame(Rect(0, 0, b.width(), NavigationBar::kHeight));
    bar->setNeedsLayout();
    // The top view starts below the bar, or at 0 when the bar is hidden.
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    if (auto vc = topViewController()) {
        auto v = vc->view();
        v->setFrame(Rect(0, top, b.width(), std::max(0.0, b.height() - top)));
        v->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        // Inserted below the bar so the bar stays on top; skipped when already in place.
        if (v->superview() != content) content->insertSubviewBelowSubview(v, bar.get());
    }
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    return topViewController();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearance() const {
    if (auto top = topViewController()) return {top};
    return {};
}

void NavigationController::show(const std::shared_ptr<ViewController>& from,
                                const std::shared_ptr<ViewController>& to, bool animated) {
    // Holds a reference so the controller lives until show returns, even if a delegate callback
    // drops the last other one.
    auto self = shared_from_this();
    bool onScreen = isVisible() && isViewLoaded();
    // Same controller before and after: no appearance or delegate calls at all.
    if (from == to) return;
    auto delegate = delegate_.get();
    if (delegate && to)
        delegate->navigationControllerWillShowViewControllerAnimated(*this, to, animated);
    // Both begin calls come before the views swap and both end calls after, so each side sees will
    // and did around the change.
    if (onScreen && from) from->beginAppearance(false, animated);
    if (onScreen && to) to->beginAppearance(true, animated);
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    layoutContent();
    if (onScreen && from) from->endAppearance();
    if (onScreen && to) to->endAppearance();
    if (delegate && to)
        delegate->navigationControllerDidShowViewControllerAnimated(*this, to, animated);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
    if (!controller) return;
    auto from = topViewController();
    // The controller becomes a child before show() so its appearance calls run as a child.
    addChildViewController(controller);
    stack_.push_back(controller);
    show(from, controller, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    // The root is never popped; with one or no controller nothing changes and null is returned.
    if (stack_.size() < 2) return nullptr;
    auto gone = stack_.back();
    stack_.pop_back();
    show(gone, topViewController(), animated);
    // Removed as a child only after show() has run its disappearance calls.
    gone->removeFromParentViewController();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const ViewController* controller, bool animated) {
    std::vector<std::shared_ptr<ViewController>> gone;
    auto it = std::find_if(stack_.begin(), stack_.end(),
                           [controller](const auto& c) { return c.get() == controller; });
    // If the target is absent or already on top, nothing changes and the result is empty.
    if (it == stack_.end() || it + 1 == stack_.end()) return gone;
    auto from = topViewController();
    gone.assign(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    show(from, topViewController(), animated);
    // Removed in stack order, from just above the target up to the old top.
    for (auto& c : gone) c->removeFromParentViewController();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(
    bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> list,
                                              bool animated) {
    auto from = topViewController();
    // Every old child is removed, even one that is also in the new list; the next loop adds it
    // back.
    for (auto& c : stack_) c->removeFromParentViewController();
    stack_ = std::move(list);
    for (auto& c : stack_) addChildViewController(c);
    show(from, topViewController(), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    // The animated flag is not used; the bar hides or shows at once.
    barHidden_ = hidden;
    layoutContent();
}

}  // namespace ui
