/*
 * Turns raw touches into control events. touchesBegan starts tracking and highlights the control.
 * Moves keep the highlight equal to whether the touch is inside a widened area, reporting enter,
 * exit and drag events. Ending or cancelling stops tracking and sends one final event. Each event
 * bit set reaches every target whose mask shares it.
 */
#include "ui/Control.h"

#include "ui/TapGestureRecognizer.h"

namespace ui {

Control::Control(const Rect& frame) : View(frame) { setOpaque(false); }

void Control::addTarget(Action action, unsigned events) {
    if (action) targets_.emplace_back(std::move(action), events);
}

void Control::removeAllTargets() { targets_.clear(); }

void Control::sendActionsForControlEvents(unsigned events) {
    // Holds a strong reference so the control stays alive while an action runs, even if that
    // action removes it from the view tree.
    auto self = shared_from_this();
    // Iterates a copy, so an action that adds or removes targets does not disturb this loop; such
    // changes apply from the next send. Each matching action runs once per call, even when several
    // of its bits match.
    for (const auto& [action, mask] : std::vector(targets_)) {
        if (mask & events) action(*this);
    }
}

void Control::setEnabled(bool enabled) {
    enabled_ = enabled;
    // Disabling drops the highlight by assigning the field; an overridden setHighlighted is not
    // called for this.
    if (!enabled) highlighted_ = false;
    setNeedsLayout();
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    selected_ = selected;
    setNeedsLayout();
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsLayout();
    setNeedsDisplay();
}

unsigned Control::state() const {
    // A bitmask: highlighted and selected together give 1 | 4 = 5; a normal control gives 0.
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

std::shared_ptr<View> Control::hitTest(Point point, const Event* event) {
    // A disabled control returns no hit, so the touch can reach views behind it.
    if (!enabled_) return nullptr;
    return View::hitTest(point, event);
}

bool Control::gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const {
    // A single tap on a control is the control's, not a tap of a view around it.
    if (auto* tap = dynamic_cast<const TapGestureRecognizer*>(&recognizer)) {
        // Only one-finger single-tap recognizers on other views are refused. A double-tap
        // recognizer, or any recognizer on the control itself, may still begin.
        if (tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1 &&
            recognizer.view().get() != this) {
            return false;
        }
    }
    return true;
}

bool Control::inside(const Touch& touch) const {
    // The platform keeps a touch "inside" within a margin around the control.
    return bounds().insetBy(-70, -70).containsPoint(touch.locationInView(this));
}

void Control::touchesBegan(const TouchSet& touches, const Event&) {
    tracking_ = true;
    setHighlighted(true);
    unsigned events = ControlEventTouchDown;
    // On the second tap of a double tap, one send carries TouchDown | TouchDownRepeat.
    if (!touches.empty() && touches.front()->tapCount() > 1) events |= ControlEventTouchDownRepeat;
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const TouchSet& touches, const Event&) {
    if (!tracking_ || touches.empty()) return;
    bool in = inside(*touches.front());
    // The highlight follows the touch. Crossing the edge sends enter or exit before the
    // drag-inside or drag-outside event that every move sends.
    if (in != highlighted_) {
        setHighlighted(in);
        sendActionsForControlEvents(in ? ControlEventTouchDragEnter : ControlEventTouchDragExit);
    }
    sendActionsForControlEvents(in ? ControlEventTouchDragInside : ControlEventTouchDragOutside);
}

void Control::touchesEnded(const TouchSet& touches, const Event&) {
    // A touch that began elsewhere, or was already cancelled, sends nothing.
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    // An empty touch set counts as ending outside.
    bool in = !touches.empty() && inside(*touches.front());
    sendActionsForControlEvents(in ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

std::string Control::dumpAttributes() const {
    // Each part starts with a space so it can follow other attributes; a normal control gives an
    // empty string.
    std::string s;
    if (!enabled_) s += " disabled";
    if (selected_) s += " selected";
    if (highlighted_) s += " highlighted";
    return s;
}

}  // namespace ui
