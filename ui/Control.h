/*
 * Event and state masks are plain unsigned bits so callers can combine them with |. addTarget
 * registers one action for any mix of events, and targets run in the order they were added.
 * Enabled, selected and highlighted are separate flags that state() folds into one mask. The
 * content alignments only ask for a new layout here.
 */
#pragma once

// A view that sends actions for touch events, as the platform's control: enabled, selected
// and highlighted states, and actions per event mask (touch-up-inside and the others).
// A disabled control takes no touches. Main thread only.

#include <functional>
#include <vector>

#include "ui/View.h"

namespace ui {

// Bits 0 to 8 are touch events; 12 is value change; 16 to 19 are editing events. One mask can name
// several, as TouchUpInside | TouchCancel.
enum ControlEvents : unsigned {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchDownRepeat = 1u << 1,
    ControlEventTouchDragInside = 1u << 2,
    ControlEventTouchDragOutside = 1u << 3,
    ControlEventTouchDragEnter = 1u << 4,
    ControlEventTouchDragExit = 1u << 5,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventEditingDidBegin = 1u << 16,
    ControlEventEditingChanged = 1u << 17,
    ControlEventEditingDidEnd = 1u << 18,
    ControlEventEditingDidEndOnExit = 1u << 19,
};

// Normal is 0, so it is no bit; test the other states with &.
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1,
    ControlStateDisabled = 2,
    ControlStateSelected = 4,
};

enum class ContentHorizontalAlignment { Center = 0, Left = 1, Right = 2, Fill = 3 };
enum class ContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    explicit Control(const Rect& frame = Rect());

    void addTarget(Action action, unsigned controlEvents);
    void removeAllTargets();
    void sendActionsForControlEvents(unsigned controlEvents);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;
    bool isTracking() const { return tracking_; }

    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a) {
        hAlign_ = a;
        setNeedsLayout();
    }
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a) {
        vAlign_ = a;
        setNeedsLayout();
    }

    std::shared_ptr<View> hitTest(Point point, const Event* event) override;
    bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

    std::string dumpAttributes() const override;

private:
    bool inside(const Touch& touch) const;

    // Each action is paired with its event mask; actions without a callable are never stored.
    std::vector<std::pair<Action, unsigned>> targets_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    // True from touchesBegan until touchesEnded or touchesCancelled; moves and ends are ignored
    // while it is false.
    bool tracking_ = false;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
};

}  // namespace ui
