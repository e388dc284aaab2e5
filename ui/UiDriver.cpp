/*
 * Drives a Window in tests through synthetic touches, typed keys and alert buttons, advancing a
 * virtual clock between steps. After each step it settles: pending main run-loop work runs, then
 * layout, so the effects can be seen at once. touchDown stores the active touch that touchMove and
 * touchUp need, and those two do nothing without it. It also prints the view tree and finds views
 * by identifier or label.
 */
#include "ui/UiDriver.h"

#include <chrono>
#include <cmath>

#include "platform/RunLoop.h"
#include "platform/Text.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace ui {

namespace {

constexpr double kTouchDuration = 0.05;
constexpr double kBetweenTaps = 0.1;

// Writes one line per view, indented two spaces per level: class, #identifier, frame, then only
// the flags that differ from defaults, followed by the subviews.
void dumpInto(const View& v, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += v.dumpClassName();
    if (!v.accessibilityIdentifier().empty()) out += "#" + v.accessibilityIdentifier();
    Rect f = v.frame();
    out += " (" + formatNumber(f.origin.x) + "," + formatNumber(f.origin.y) + "," +
           formatNumber(f.size.width) + "," + formatNumber(f.size.height) + ")";
    if (v.isHidden()) out += " hidden";
    if (v.alpha() < 1) out += " alpha=" + formatNumber(v.alpha());
    // Labels, image views and spinners take no touches by default; others say so when off.
    bool offByDefault = dynamic_cast<const Label*>(&v) || dynamic_cast<const ImageView*>(&v) ||
                        dynamic_cast<const ActivityIndicatorView*>(&v);
    if (!v.isUserInteractionEnabled() && !offByDefault) out += " noninteractive";
    // A fully transparent background counts as none and is omitted.
    if (auto bg = v.backgroundColor(); bg && bg->alpha > 0) out += " bg=" + bg->hexString();
    const Layer& layer = v.layer();
    if (layer.cornerRadius() > 0) out += " corner=" + formatNumber(layer.cornerRadius());
    if (layer.borderWidth() > 0) {
        out += " border=" + formatNumber(layer.borderWidth()) + layer.borderColor().hexString();
    }
    out += v.dumpAttributes();
    out += "\n";
    // Hidden views show their own line but not their subviews.
    if (v.isHidden() || !v.dumpsSubviews()) return;
    for (const auto& sub : v.subviews()) dumpInto(*sub, depth + 1, out);
}

// Searches depth-first, the view before its subviews, and returns the first match on identifier or
// label.
std::shared_ptr<View> findIn(const std::shared_ptr<View>& v, const std::string& name) {
    if (v->accessibilityIdentifier() == name || v->accessibilityLabel() == name) return v;
    for (const auto& sub : v->subviews()) {
        if (auto found = findIn(sub, name)) return found;
    }
    return nullptr;
}

}  // namespace

std::string dumpViewTree(const View& root) {
    std::string out;
    dumpInto(root, 0, out);
    return out;
}

UiDriver::UiDriver(std::shared_ptr<Window> window, std::shared_ptr<pf::VirtualClock> clock)
    : window_(std::move(window)), clock_(std::move(clock)) {}

double UiDriver::timestamp() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

void UiDriver::settle() {
    pf::RunLoop::main().runPending();
    window_->layoutIfNeeded();
}

// Negative durations become zero. Settling both before and after moving the clock drains work
// queued earlier and work run after the move.
void UiDriver::advance(double seconds) {
    settle();
    clock_->advance(std::chrono::duration_cast<pf::Clock::Duration>(
        std::chrono::duration<double>(std::max(0.0, seconds))));
    settle();
}

Point UiDriver::centerOf(const View& view) const {
    Rect b = view.bounds();
    return view.convertPointToView({b.midX(), b.midY()}, nullptr);
}

void UiDriver::touchDown(Point p) {
    settle();
    // Tap count 1; the touch is kept so touchMove and touchUp can continue it.
    touch_ = Window::makeTouch(p, 1, timestamp());
    window_->sendTouches(TouchPhase::Began, {touch_}, timestamp());
    settle();
}

void UiDriver::touchMove(Point p) {
    if (!touch_) return;
    Window::moveTouch(*touch_, p, timestamp());
    window_->sendTouches(TouchPhase::Moved, {touch_}, timestamp());
    settle();
}

void UiDriver::touchUp() {
    if (!touch_) return;
    // Moving it out clears touch_ before the Ended phase is sent, so a later move or up does
    // nothing.
    auto t = std::move(touch_);
    window_->sendTouches(TouchPhase::Ended, {t}, timestamp());
    settle();
}

void UiDriver::tap(Point p) {
    touchDown(p);
    advance(kTouchDuration);
    touchUp();
}

void UiDriver::tap(const View& view) { tap(centerOf(view)); }

void UiDriver::doubleTap(Point p) {
    tap(p);
    advance(kBetweenTaps);
    settle();
    // Made here rather than in touchDown, which always uses tap count 1; the second touch carries
    // count 2.
    touch_ = Window::makeTouch(p, 2, timestamp());
    window_->sendTouches(TouchPhase::Began, {touch_}, timestamp());
    advance(kTouchDuration);
    touchUp();
}

void UiDriver::doubleTap(const View& view) { doubleTap(centerOf(view)); }

void UiDriver::longPress(Point p, double seconds) {
    touchDown(p);
    advance(seconds);
    touchUp();
}

void UiDriver::longPress(const View& view, double seconds) { longPress(centerOf(view), seconds); }

void UiDriver::drag(Point from, Point to, double seconds, int steps) {
    steps = std::max(1, steps);
    // Moves are spread evenly: from (0,0) to (100,0) in 4 steps, each after seconds/4, the touch
    // reaches 25, 50, 75, then 100.
    touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        double t = static_cast<double>(i) / steps;
        touchMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touchUp();
}

void UiDriver::pinch(Point c, double startDistance, double endDistance, double seconds, int steps) {
    steps = std::max(1, steps);
    settle();
    auto a = Window::makeTouch({c.x - startDistance / 2, c.y}, 1, timestamp());
    auto b = Window::makeTouch({c.x + startDistance / 2, c.y}, 1, timestamp());
    // Two touches sit level with c, one on each side. With start 100, end 200 and 2 steps, their
    // distance becomes 150, then 200, i.e. c.x ± 75, then ± 100.
    window_->sendTouches(TouchPhase::Began, {a, b}, timestamp());
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        double d = startDistance + (endDistance - startDistance) * i / steps;
        Window::moveTouch(*a, {c.x - d / 2, c.y}, timestamp());
        Window::moveTouch(*b, {c.x + d / 2, c.y}, timestamp());
        window_->sendTouches(TouchPhase::Moved, {a, b}, timestamp());
        settle();
    }
    window_->sendTouches(TouchPhase::Ended, {a, b}, timestamp());
    settle();
}

bool UiDriver::typeText(const std::string& text) {
    // Returns false at once unless the focused view takes text input; once typing starts, it
    // returns true even if focus leaves text input midway.
    if (!dynamic_cast<TextInput*>(window_->firstResponder())) return false;
    // One key at a time, as a keyboard sends them; the responder may change on the way
    // (return moving to the next field).
    for (const std::string& key : pf::text::composedCharacterSequences(text)) {
        auto* input = dynamic_cast<TextInput*>(window_->firstResponder());
        if (!input) break;
        if (key == "\n") {
            input->insertNewline();
        } else if (key == "\b") {
            input->deleteBackward();
        } else {
            input->insertText(key);
        }
    }
    settle();
    return true;
}

bool UiDriver::pressAlertButton(const std::string& title) {
    auto panels = ButtonPanel::visiblePanels();
    if (panels.empty()) return false;
    // Uses the last panel from visiblePanels.
    auto panel = panels.back();
    auto index = panel->indexOfButtonWithTitle(title);
    if (!index) return false;
    panel->pressButtonAtIndex(*index);
    settle();
    return true;
}

std::string UiDriver::dumpTree() const {
    // Layout runs first so the frames printed are current.
    window_->layoutIfNeeded();
    return dumpViewTree(*window_);
}

std::shared_ptr<View> UiDriver::find(const std::string& name) const {
    window_->layoutIfNeeded();
    return findIn(window_, name);
}

}  // namespace ui
