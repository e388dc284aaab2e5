#pragma once

// Drives a window as a user would, on the virtual clock: taps, double taps, long presses,
// drags and pinches go through hit-testing and the real gesture recognizers at virtual-clock
// times; typed text goes to the first responder; alert and sheet buttons are pressed by
// title; dumpTree() prints the view tree as stable text (format in ui/README.md).
// Main thread only.
//
// Example:
//   ui::UiDriver driver(host.window(), clock);
//   driver.tap(*cell);
//   driver.advance(0.3);   // the single tap waits for the double tap to fail
//   EXPECT_THAT(driver.dumpTree(), HasSubstr("selected"));

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace ui {

// The stable text form of a view tree (see ui/README.md).
std::string dumpViewTree(const View& root);

class UiDriver {
public:
    UiDriver(std::shared_ptr<Window> window, std::shared_ptr<pf::VirtualClock> clock);

    // Points are in window coordinates; views are tapped at their centre.
    void tap(Point point);
    void tap(const View& view);
    void doubleTap(Point point);
    void doubleTap(const View& view);
    void longPress(Point point, double seconds = 0.6);
    void longPress(const View& view, double seconds = 0.6);
    void drag(Point from, Point to, double seconds = 0.3, int steps = 10);
    // Two touches on a horizontal line through the centre, moving from one distance apart
    // to the other.
    void pinch(Point center, double startDistance, double endDistance, double seconds = 0.3,
               int steps = 10);

    // Single touches, for sequences the helpers do not cover.
    void touchDown(Point point);
    void touchMove(Point point);
    void touchUp();

    // Types into the first responder: "\n" is the return key, "\b" deletes backwards.
    // Returns false when nothing takes text.
    bool typeText(const std::string& text);
    // Presses the button of that title on the newest visible alert or sheet.
    bool pressAlertButton(const std::string& title);

    // Moves the virtual clock, running what falls due and what the main loop has pending.
    void advance(double seconds);

    std::string dumpTree() const;
    // The first view (depth first) whose identifier or label equals the name.
    std::shared_ptr<View> find(const std::string& name) const;
    Point centerOf(const View& view) const;

    const std::shared_ptr<Window>& window() const { return window_; }

private:
    double timestamp() const;
    void settle();

    std::shared_ptr<Window> window_;
    std::shared_ptr<pf::VirtualClock> clock_;
    std::shared_ptr<Touch> touch_;
};

}  // namespace ui
