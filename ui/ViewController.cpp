/*
 * Manages a screen controller's root view, its parent/child containment, appearance transitions
 * and modal presentation, all done at once rather than animated. The view is loaded lazily the
 * first time view() is called. Children are owned through shared pointers, while each child points
 * back to its parent with a raw pointer. Presentation uses a strong presented_ link and a weak
 * presenting_ link. Every appearance change is a beginAppearance/endAppearance pair, which records
 * its direction between the two calls and passes it on to childrenForAppearance(). Lookups such as
 * the navigation controller, presenter and extension context walk up the parent chain.
 */
#include "ui/ViewController.h"

#include <algorithm>

#include "platform/Device.h"
#include "ui/Application.h"
#include "ui/ExtensionContext.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace ui {

ViewController::ViewController() = default;

// Clears back-pointers that still name this controller, so the view and the surviving children
// never refer to a destroyed controller.
ViewController::~ViewController() {
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    for (auto& c : children_) c->parent_ = nullptr;
}

// If loadView leaves view_ null, a screen-sized view is used instead. viewDidLoad runs once per
// load, because view_ is non-null afterwards.
std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(std::make_shared<View>(Screen::mainScreen().bounds()));
        viewDidLoad();
    }
    return view_;
}

// The old view is unlinked only if it still names this controller, so a view that was handed to
// another controller keeps its new owner.
void ViewController::setView(std::shared_ptr<View> view) {
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
    auto v = std::make_shared<View>(Screen::mainScreen().bounds());
    v->setBackgroundColor(std::nullopt);
    setView(v);
}

bool ViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    return orientation == 1;
}

void ViewController::setTitle(std::string title) {
    title_ = title;
    navigationItem_.setTitle(std::move(title));
}

// Null and self are ignored. The child is detached from any earlier parent first, so it sits in
// only one children list, and re-adding it to the same parent moves it to the end.
void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) return;
    child->removeFromParentViewController();
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    if (!parent_) return;
    auto& list = parent_->children_;
    // Holds a reference so that erasing what may be the last owning entry cannot destroy this
    // object in the middle of the call. It also requires this controller to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent_ = nullptr;
}

NavigationController* ViewController::navigationController() const {
    for (const ViewController* c = this; c; c = c->parent_) {
        if (auto* n = dynamic_cast<const NavigationController*>(c)) {
            // Skips this object, so a navigation controller asking the question gets the one that
            // encloses it rather than itself.
            if (n != this) return const_cast<NavigationController*>(n);
        }
    }
    return nullptr;
}

ViewController* ViewController::rootMost() {
    ViewController* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    // Does nothing while a transition is open, or when the controller is already in the requested
    // state. This keeps will/did calls paired and never repeated.
    if (inTransition_ || visible_ == appearing) return;
    inTransition_ = true;
    appearing_ = appearing;
    animatedTransition_ = animated;
    // Keeps this controller alive across the overridable callbacks, which might release its last
    // owner.
    auto self = shared_from_this();
    if (appearing) {
        view();
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    for (auto& c : childrenForAppearance()) c->beginAppearance(appearing, animated);
}

void ViewController::endAppearance() {
    if (!inTransition_) return;
    inTransition_ = false;
    // visible_ changes before the did-callbacks run, so they already see the new state.
    visible_ = appearing_;
    auto self = shared_from_this();
    if (appearing_) {
        viewDidAppear(animatedTransition_);
    } else {
        viewDidDisappear(animatedTransition_);
    }
    for (auto& c : childrenForAppearance()) c->endAppearance();
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
    if (!controller) return;
    // Presents from the top of what is already presented from here.
    ViewController* host = rootMost();
    while (host->presented_) host = host->presented_.get();
    // host is the controller at the top of the presentation chain, starting from the outermost
    // parent, so a new modal stacks on whatever is already presented.
    auto self = host->shared_from_this();
    Window* window = host->view()->window();
    host->presented_ = controller;
    controller->presenting_ = self;
    auto view = controller->view();
    // Full-screen style, or any device other than a pad, covers the whole window. Otherwise the
    // view becomes a centred 540x620 sheet; with 1024x768 bounds its origin is (242, 74).
    bool covers = controller->modalPresentationStyle_ == ModalPresentationStyle::FullScreen ||
                  pf::Device::userInterfaceIdiom() != pf::UserInterfaceIdiom::Pad;
    Rect bounds = window ? window->bounds() : Screen::mainScreen().bounds();
    if (covers) {
        view->setFrame(bounds);
    } else {
        view->setFrame(Rect((bounds.width() - 540) / 2, (bounds.height() - 620) / 2, 540, 620));
    }
    // Call order: host willDisappear, controller willAppear, the view is added, controller
    // didAppear, host didDisappear.
    if (covers) host->beginAppearance(false, animated);
    controller->beginAppearance(true, animated);
    if (window) window->addSubview(view);
    controller->endAppearance();
    if (covers) {
        host->endAppearance();
        // The covered screen leaves the window until it shows again.
        auto hostView = host->view();
        // The covered view is removed only if it is in this window. Keeping it in
        // hiddenPresenterView_ holds a reference to it, and that is also what tells the dismiss
        // path to restore it.
        if (window && hostView->window() == window) {
            host->hiddenPresenterView_ = hostView;
            hostView->removeFromSuperview();
        }
    }
    if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated,
                                                   std::function<void()> completion) {
    // host is this controller if it presented something, otherwise its presenter. A contained
    // child defers to its parent, and a controller with none of these just runs the completion.
    std::shared_ptr<ViewController> host;
    if (presented_) {
        host = shared_from_this();
    } else if (auto p = presenting_.lock()) {
        host = p;
    } else if (parent_) {
        parent_->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    } else {
        if (completion) completion();
        return;
    }
    std::shared_ptr<ViewController> gone = host->presented_;
    // Whatever the dismissed controller presented goes first.
    if (gone->presented_) gone->dismissViewControllerAnimated(animated, nullptr);
    auto goneView = gone->view();
    Window* window = goneView->window();
    // Whether the host was covered is read from the saved view, not from the style, so a host
    // whose view was never removed is neither reinserted nor told to appear.
    bool covers = static_cast<bool>(host->hiddenPresenterView_);
    gone->beginAppearance(false, animated);
    if (covers) {
        // The saved view is inserted below the dismissed view, so it stays under it until that
        // view is removed.
        if (window) window->insertSubviewBelowSubview(host->hiddenPresenterView_, goneView.get());
        host->hiddenPresenterView_.reset();
        host->beginAppearance(true, animated);
    }
    goneView->removeFromSuperview();
    gone->endAppearance();
    if (covers) host->endAppearance();
    // The links are cleared only after every callback has run, so the callbacks can still see the
    // presenter and the presented controller.
    host->presented_.reset();
    gone->presenting_.reset();
    if (completion) completion();
}

void ViewController::setPreferredContentSize(Size size) {
    preferredContentSize_ = size;
    // Only a context found on this controller or one of its parents is told about the new size.
    if (auto context = extensionContext()) context->preferredContentSizeDidChange(*this);
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    for (const ViewController* c = this; c; c = c->parent_) {
        // Walks the parents, so a child inside a presented container reports the container's
        // presenter.
        if (auto p = c->presenting_.lock()) return p;
    }
    return nullptr;
}

std::shared_ptr<ExtensionContext> ViewController::extensionContext() const {
    for (const ViewController* c = this; c; c = c->parent_) {
        if (c->extensionContext_) return c->extensionContext_;
    }
    return nullptr;
}

int ViewController::interfaceOrientation() const {
    return Application::sharedApplication().statusBarOrientation();
}

Responder* ViewController::nextResponder() const {
    // Null when the view is not loaded or has no superview.
    if (view_) return view_->superview().get();
    return nullptr;
}

}  // namespace ui
