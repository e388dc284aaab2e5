#pragma once

// The root of one view tree, as the platform's window: it holds the root view controller's
// view, routes touches (hit-testing, then gesture recognizers, then the touched view), keeps
// the first responder and shows the keyboard for it (notifications with a fixed frame).
// Main thread only.

#include <memory>

#include "ui/View.h"

namespace ui {

class ViewController;

// Keyboard notification names and keys (the platform's own texts). The frames are
// rectangles in the platform's text form ("{{x, y}, {w, h}}").
inline constexpr const char* KeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* KeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* KeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* KeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* KeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* KeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr double kKeyboardHeight = 216;

class Window : public View {
public:
    explicit Window(const Rect& frame = Rect());
    ~Window() override;

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }

    // Delivers one phase of touches (window coordinates in the touches) at the timestamp.
    void sendTouches(TouchPhase phase, const TouchSet& touches, double timestamp);
    // The touches down now.
    const TouchSet& activeTouches() const { return active_; }
    // Makes a touch at a window location (for drivers and presenters).
    static std::shared_ptr<Touch> makeTouch(Point location, int tapCount, double timestamp);
    static void moveTouch(Touch& touch, Point location, double timestamp);

    Responder* firstResponder() const { return firstResponder_; }
    // Used by responders: records the new first responder, posting keyboard notifications
    // when a text responder starts or stops.
    void setFirstResponder(Responder* responder, bool showsKeyboard);
    // Asks the current first responder to resign on behalf of a new one; the keyboard stays.
    bool resignForTransfer();
    // The keyboard's frame while shown.
    Rect keyboardFrame() const;
    bool isKeyboardVisible() const { return keyboardVisible_; }

    // Called by a view leaving this window: a first responder inside it resigns.
    void viewWillLeaveWindow(View* view);

private:
    std::shared_ptr<ViewController> root_;
    TouchSet active_;
    Responder* firstResponder_ = nullptr;
    bool keyboardVisible_ = false;
    bool transferring_ = false;
    std::shared_ptr<View> accessory_;  // the first responder's accessory while shown
    bool visible_ = false;
};

}  // namespace ui
