/*
 * Keeps the tab controllers, the optional selected index and a lazily made bar. Every change of
 * list or selection goes through rebuildButtons for the bar and through show or layoutContent for
 * the content view. show makes the appearance calls around swapping views. layoutContent puts the
 * bar at the bottom and the selected view above it, and does nothing until the root view is
 * loaded. Tab buttons call selectTabAtIndex, so taps consult the delegate while setSelectedIndex
 * does not.
 */
#include "ui/TabBarController.h"

#include <algorithm>

#include "ui/Screen.h"

namespace ui {

TabBar::TabBar(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::colorWithWhite(0.97, 1));
}

void TabBar::layoutSubviews() {
    View::layoutSubviews();
    if (buttons_.empty()) return;
    // Tabs share the width equally: 320 points over 4 buttons gives 80 each, at x 0, 80, 160 and
    // 240.
    const double width = bounds().width() / static_cast<double>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setFrame(Rect(width * static_cast<double>(i), 0, width, kHeight));
    }
}

const std::shared_ptr<TabBar>& TabBarController::tabBar() {
    if (!bar_) {
        // The bar is sized to the screen width before any root view exists; layoutContent later
        // refits it to the content view.
        bar_ = std::make_shared<TabBar>(
            Rect(0, 0, Screen::mainScreen().bounds().width(), TabBar::kHeight));
        bar_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    }
    return bar_;
}

void TabBarController::loadView() {
    // setView comes first because layoutContent returns early while no view is loaded.
    auto content = std::make_shared<View>(Screen::mainScreen().bounds());
    setView(content);
    content->addSubview(tabBar());
    rebuildButtons();
    layoutContent();
}

void TabBarController::setViewControllers(Controllers controllers, bool /*animated*/) {
    auto previous = selectedViewController();
    // Controllers missing from the new list are detached, and only the one on screen has its view
    // taken out.
    for (const auto& controller : controllers_) {
        if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end()) {
            if (controller == previous && controller->isViewLoaded()) {
                controller->view()->removeFromSuperview();
            }
            controller->removeFromParentViewController();
        }
    }
    controllers_ = std::move(controllers);
    for (const auto& controller : controllers_) addChildViewController(controller);
    // Clearing the selection first makes show treat the change as coming from no selection, so no
    // old controller gets disappearance calls.
    selected_.reset();
    rebuildButtons();
    show(controllers_.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ ? controllers_[*selected_] : nullptr;
}

void TabBarController::setSelectedIndex(std::size_t index) {
    // Out-of-range indices are ignored.
    if (index < controllers_.size()) show(index);
}

bool TabBarController::selectTabAtIndex(std::size_t index) {
    // Answers false for an out-of-range index or a refusal; a refusal leaves the selection
    // unchanged.
    if (index >= controllers_.size()) return false;
    auto controller = controllers_[index];
    auto delegate = delegate_.get();
    if (delegate && !delegate->tabBarControllerShouldSelectViewController(*this, controller)) {
        return false;
    }
    show(index);
    // The delegate is looked up again: the first call may have replaced it.
    if (auto current = delegate_.get())
        current->tabBarControllerDidSelectViewController(*this, controller);
    return true;
}

void TabBarController::beginCustomizingTabBar() {
    if (auto delegate = delegate_.get()) {
        delegate->tabBarControllerWillBeginCustomizingViewControllers(*this, controllers_);
    }
}

void TabBarController::endCustomizingTabBar(Controllers controllers) {
    // Compares controller pointers in order, so the same tabs reordered count as changed.
    const bool changed = controllers != controllers_;
    if (auto delegate = delegate_.get()) {
        delegate->tabBarControllerWillEndCustomizingViewControllersChanged(*this, controllers,
                                                                           changed);
    }
    if (changed) {
        // The selected controller is found by pointer in the new list, so the selection follows
        // its controller; it becomes empty if that controller is gone.
        auto selected = selectedViewController();
        controllers_ = std::move(controllers);
        rebuildButtons();
        auto it = std::find(controllers_.begin(), controllers_.end(), selected);
        selected_ = it == controllers_.end()
                        ? std::nullopt
                        : std::optional<std::size_t>(it - controllers_.begin());
        layoutContent();
    }
    if (auto delegate = delegate_.get()) {
        // After a change controllers_ holds the new list here; without one it already equals the
        // argument.
        delegate->tabBarControllerDidEndCustomizingViewControllersChanged(*this, controllers_,
                                                                          changed);
    }
}

std::vector<std::shared_ptr<ViewController>> TabBarController::childrenForAppearance() const {
    // Only the selected tab's controller gets appearance calls forwarded.
    if (auto selected = selectedViewController()) return {selected};
    return {};
}

void TabBarController::show(std::optional<std::size_t> index) {
    auto from = selectedViewController();
    auto to = index ? controllers_[*index] : nullptr;
    // The index is stored before the early return, so reselecting the same controller still
    // records it.
    selected_ = index;
    if (from == to) return;
    // Appearance calls happen only while this controller is visible with a loaded view; both begin
    // calls precede the view swap and both end calls follow it.
    const bool onScreen = isVisible() && isViewLoaded();
    if (onScreen && from) from->beginAppearance(false, false);
    if (onScreen && to) to->beginAppearance(true, false);
    // layoutContent then adds the new controller's view, so the old one must leave first.
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    layoutContent();
    if (onScreen && from) from->endAppearance();
    if (onScreen && to) to->endAppearance();
}

void TabBarController::rebuildButtons() {
    auto bar = tabBar();
    for (const auto& button : bar->buttons_) button->removeFromSuperview();
    bar->buttons_.clear();
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        auto button = Button::buttonWithType(ButtonType::Custom);
        // The title is copied now; a later title change shows only after the buttons are rebuilt.
        button->setTitle(controllers_[i]->title(), ControlStateNormal);
        // The action holds the controller weakly and takes the index by value, so a tap goes
        // through selectTabAtIndex and its delegate checks.
        std::weak_ptr<ViewController> weak = weak_from_this();
        button->addTarget(
            [weak, i](Control&) {
                if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) {
                    self->selectTabAtIndex(i);
                }
            },
            ControlEventTouchUpInside);
        bar->addSubview(button);
        bar->buttons_.push_back(std::move(button));
    }
    bar->setNeedsLayout();
}

void TabBarController::layoutContent() {
    if (!isViewLoaded()) return;
    auto content = view();
    const Rect b(Point(), content->bounds().size);
    auto bar = tabBar();
    // Example: a 480-point-high view puts the bar at y 431 and the selected view in 0 to 431; the
    // max keeps the bar at 0 in views shorter than 49.
    const double barTop = std::max(0.0, b.height() - TabBar::kHeight);
    bar->setFrame(Rect(0, barTop, b.width(), TabBar::kHeight));
    bar->setNeedsLayout();
    if (auto selected = selectedViewController()) {
        auto v = selected->view();
        v->setFrame(Rect(0, 0, b.width(), barTop));
        v->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        // Inserting below the bar keeps the bar drawn over the content.
        if (v->superview() != content) content->insertSubviewBelowSubview(v, bar.get());
    }
}

}  // namespace ui
