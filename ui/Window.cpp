/*
 * Implements the window. The root view controller's view fills the bounds and gets appearance
 * calls only while the window is visible. Touches passed to sendTouches are hit-tested at Began
 * and bound to the recognizers that will follow them; each phase then goes to those recognizers
 * first and to the touched views second. Changes of first responder drive the accessory view and
 * the keyboard notifications. The window is registered with the shared Application from
 * construction to destruction, and key-window state is kept there.
 */
#include "ui/Window.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "ui/Application.h"
#include "ui/GestureRecognizer.h"
#include "ui/ViewController.h"

namespace ui {

// Touch locations are stored in window coordinates. A null view gets them unchanged; otherwise
// they are converted from the window (nullptr) into that view.
Point Touch::locationInView(const View* view) const {
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}
Point Touch::previousLocationInView(const View* view) const {
    return view ? view->convertPointFromView(previousLocation_, nullptr) : previousLocation_;
}
Point Touch::initialLocationInView(const View* view) const {
    return view ? view->convertPointFromView(initialLocation_, nullptr) : initialLocation_;
}

Window::Window(const Rect& frame) : View(frame) {
    Application::sharedApplication().addWindow(this);
}

Window::~Window() { Application::sharedApplication().removeWindow(this); }

// The old root's view leaves, with disappear calls if the window is visible, before the new one is
// added. The new view is sized to the bounds and resizes with the window. If the window isn't
// visible yet, makeKeyAndVisible sends the appear calls later.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (root_) {
        if (visible_) root_->beginAppearance(false, false);
        root_->view()->removeFromSuperview();
        if (visible_) root_->endAppearance();
    }
    root_ = std::move(controller);
    if (!root_) return;
    auto view = root_->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    if (visible_) root_->beginAppearance(true, false);
    addSubview(view);
    if (visible_) root_->endAppearance();
}

// The window becomes key on every call, but the root gets its appear calls only on the first,
// since visible_ is never reset here.
void Window::makeKeyAndVisible() {
    Application::sharedApplication().makeKey(this);
    if (visible_) return;
    visible_ = true;
    if (root_) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

bool Window::isKeyWindow() const { return Application::sharedApplication().keyWindow() == this; }

// All three locations start at the same point, so previous and initial equal the current location
// until moveTouch.
std::shared_ptr<Touch> Window::makeTouch(Point location, int tapCount, double timestamp) {
    auto t = std::make_shared<Touch>();
    t->location_ = t->previousLocation_ = t->initialLocation_ = location;
    t->tapCount_ = tapCount;
    t->timestamp_ = timestamp;
    t->phase_ = TouchPhase::Began;
    return t;
}

// Keeps the old location as previous; the phase is left for sendTouches to set.
void Window::moveTouch(Touch& touch, Point location, double timestamp) {
    touch.previousLocation_ = touch.location_;
    touch.location_ = location;
    touch.timestamp_ = timestamp;
}

void Window::sendTouches(TouchPhase phase, const TouchSet& touches, double timestamp) {
    // The strong reference keeps this window alive until the method returns, even if a handler
    // drops its last owner.
    auto self = shared_from_this();
    // Pending layout is applied first so hit-testing sees current frames; the call at 335 applies
    // layout that the handlers caused.
    layoutIfNeeded();
    Event event;
    event.timestamp_ = timestamp;
    for (const auto& t : touches) {
        t->phase_ = phase;
        t->timestamp_ = timestamp;
    }
    // A touch is bound to its view and recognizers only at Began. Every later phase reuses
    // t->view_ and t->recognizers_ unchanged.
    if (phase == TouchPhase::Began) {
        for (const auto& t : touches) {
            Point p = t->location_;
            // Adding the bounds origin turns the window location into bounds coordinates for
            // hitTest; with origin (0, 0) the point is unchanged.
            Point local{p.x + bounds().origin.x, p.y + bounds().origin.y};
            auto hit = hitTest(local, &event);
            t->view_ = hit;
            t->recognizers_.clear();
            // Walks from the hit view up to the root, so recognizers are collected innermost
            // first. Disabled ones and those whose delegate declines are skipped; a delegate that
            // is gone vetoes nothing. Each recognizer kept joins the arena.
            for (auto v = hit; v; v = v->superview()) {
                v->ensureOwnGestureRecognizers();
                for (const auto& r : v->gestureRecognizers()) {
                    if (!r->isEnabled()) continue;
                    if (auto d = r->delegate().lock()) {
                        if (!d->gestureRecognizerShouldReceiveTouch(*r, *t)) continue;
                    }
                    t->recognizers_.push_back(r);
                    GestureArena::join(r);
                }
            }
            active_.push_back(t);
        }
        // Tells the arena how many fingers went down in this call.
        GestureArena::touchesDown(static_cast<int>(touches.size()));
    }
    // The event carries every touch still down, not only the ones in this phase.
    event.touches_ = active_;

    // Recognizers first, each with the touches of this phase it follows. (A handful of
    // recognizers and views at most: lists searched in order beat maps here.)
    std::vector<std::pair<std::shared_ptr<GestureRecognizer>, TouchSet>> byRecognizer;
    // Groups touches by recognizer so each one gets a single delivery with all the touches it
    // follows, skipping recognizers already destroyed. For example, two fingers on a view with one
    // pan recognizer give one entry holding both touches.
    for (const auto& t : touches) {
        for (const auto& weak : t->recognizers_) {
            auto r = weak.lock();
            if (!r) continue;
            auto it = std::find_if(byRecognizer.begin(), byRecognizer.end(),
                                   [&r](const auto& entry) { return entry.first == r; });
            if (it == byRecognizer.end()) {
                byRecognizer.emplace_back(std::move(r), TouchSet{t});
            } else {
                it->second.push_back(t);
            }
        }
    }
    for (const auto& [r, followed] : byRecognizer) {
        // A recognizer that no longer receives touches keeps its entry but gets nothing.
        if (r->receivesTouches()) r->deliver(phase, followed, event);
    }

    // Then the views, unless a recognizer that took the touch cancels it there.
    struct ViewTouches {
        std::shared_ptr<View> view;
        TouchSet deliver, cancel;
    };
    std::vector<ViewTouches> byView;
    for (const auto& t : touches) {
        auto v = t->view();
        // A touch already cancelled for its view gets nothing more, so a view sees at most one
        // cancel per touch.
        if (!v || t->cancelledForView_) continue;
        bool taken = false;
        for (const auto& weak : t->recognizers_) {
            auto r = weak.lock();
            // Only a recognizer with cancelsTouchesInView that has begun, changed or ended takes
            // the touch; in any other state the view keeps it.
            if (!r || !r->cancelsTouchesInView()) continue;
            auto s = r->state();
            if (s == GestureRecognizerState::Began || s == GestureRecognizerState::Changed ||
                s == GestureRecognizerState::Ended) {
                taken = true;
            }
        }
        auto it = std::find_if(byView.begin(), byView.end(),
                               [&v](const ViewTouches& entry) { return entry.view == v; });
        if (it == byView.end()) it = byView.insert(byView.end(), ViewTouches{std::move(v), {}, {}});
        // A taken touch is cancelled for the view once and marked, so later phases skip it at 288.
        if (taken) {
            t->cancelledForView_ = true;
            it->cancel.push_back(t);
        } else {
            it->deliver.push_back(t);
        }
    }
    for (const auto& [v, deliver, cancel] : byView) {
        // A view's cancels go out before its deliveries in the same call.
        if (!cancel.empty()) v->touchesCancelled(cancel, event);
        if (deliver.empty()) continue;
        switch (phase) {
            case TouchPhase::Began:
                v->touchesBegan(deliver, event);
                break;
            case TouchPhase::Moved:
            // Stationary touches reach views as moves.
            case TouchPhase::Stationary:
                v->touchesMoved(deliver, event);
                break;
            case TouchPhase::Ended:
                v->touchesEnded(deliver, event);
                break;
            case TouchPhase::Cancelled:
                v->touchesCancelled(deliver, event);
                break;
        }
    }

    // Finished touches leave the active set, then the arena hears how many lifted and settles.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        for (const auto& t : touches)
            active_.erase(std::remove(active_.begin(), active_.end(), t), active_.end());
        GestureArena::touchesUp(static_cast<int>(touches.size()));
        GestureArena::settle();
    }
    layoutIfNeeded();
}

// The keyboard sits at the bottom of the bounds, with its fixed height plus any accessory's. For
// example, 375 by 667 bounds with a 44-point accessory give (0, 407, 375, 260).
Rect Window::keyboardFrame() const {
    Rect b = bounds();
    double h = kKeyboardHeight + (accessory_ ? accessory_->frame().height() : 0);
    return Rect(0, b.height() - h, b.width(), h);
}

// With no first responder there is nothing to resign. While transferring_ is set, a resign that
// clears the responder leaves the keyboard up, with no hide and show notifications.
bool Window::resignForTransfer() {
    if (!firstResponder_) return true;
    transferring_ = true;
    bool ok = firstResponder_->resignFirstResponder();
    transferring_ = false;
    return ok;
}

void Window::setFirstResponder(Responder* responder, bool showsKeyboard) {
    firstResponder_ = responder;
    if (transferring_ && !responder) return;  // the next responder takes the keyboard over
    auto& center = pf::NotificationCenter::defaultCenter();
    // The accessory shows only with the keyboard and sits just above it; in a 667-high window a
    // 44-point accessory lands at y = 667 − 216 − 44 = 407.
    auto accessory = responder && showsKeyboard ? responder->inputAccessoryView() : nullptr;
    if (accessory != accessory_) {
        if (accessory_) accessory_->removeFromSuperview();
        accessory_ = accessory;
        if (accessory_) {
            Rect b = bounds();
            double h = accessory_->frame().height();
            accessory_->setFrame(Rect(0, b.height() - kKeyboardHeight - h, b.width(), h));
            addSubview(accessory_);
        }
    }
    // Begin and end frames are the same text. Notifications go out only when visibility actually
    // changes, so moving between two keyboard responders posts nothing.
    std::string frame = stringFromRect(keyboardFrame());
    pf::Dictionary info{{KeyboardFrameBeginUserInfoKey, pf::Value(frame)},
                        {KeyboardFrameEndUserInfoKey, pf::Value(frame)}};
    if (showsKeyboard && !keyboardVisible_) {
        keyboardVisible_ = true;
        center.post(KeyboardWillShowNotification, nullptr, info);
        center.post(KeyboardDidShowNotification, nullptr, info);
    } else if (!showsKeyboard && keyboardVisible_) {
        keyboardVisible_ = false;
        center.post(KeyboardWillHideNotification, nullptr, info);
        center.post(KeyboardDidHideNotification, nullptr, info);
    }
}

void Window::viewWillLeaveWindow(View* view) {
    // Only a first responder that is a View can lie inside the leaving subtree; any other kind is
    // left alone.
    auto* v = dynamic_cast<View*>(firstResponder_);
    if (v && v->isDescendantOfView(view)) v->resignFirstResponder();
}

}  // namespace ui
