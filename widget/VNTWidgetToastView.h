#pragma once

// A short-lived message at the bottom of a view: a rounded black box with white centred text
// that fades in, stays for its show time (3 seconds unless set) and fades out. Shown and
// hidden through VNTWidgetToastViewManager, which keeps one toast at a time. Main thread only.

#include <memory>
#include <string>

#include "ui/View.h"

namespace pf {
class Timer;
}

class VNTWidgetToastView : public ui::View {
public:
    static constexpr double kDefaultShowTime = 3.0;

    // initWithText: a clear, non-interactive view that does not clip, keeping its bottom
    // margin and horizontal centre when its parent resizes.
    explicit VNTWidgetToastView(std::string text);
    ~VNTWidgetToastView() override;

    const std::string& text() const { return text_; }
    bool shouldNotAutomaticallyDisappear() const { return shouldNotAutomaticallyDisappear_; }
    void setShouldNotAutomaticallyDisappear(bool value) {
        shouldNotAutomaticallyDisappear_ = value;
    }
    // Seconds; 0 means the default of 3.
    double customShowTime() const { return customShowTime_; }
    void setCustomShowTime(double seconds) { customShowTime_ = seconds; }

    // Shows the toast in parent, margin points above its bottom, and arms the dismiss timer.
    void showInView(const std::shared_ptr<ui::View>& parent, double marginFromBottom);
    void hide();
    void timerFinished();
    bool hasDismissTimer() const { return dismissTimer_ != nullptr; }

    void drawRect(const ui::Rect& rect) override;

private:
    std::string text_;
    std::shared_ptr<pf::Timer> dismissTimer_;
    bool shouldNotAutomaticallyDisappear_ = false;
    double customShowTime_ = 0;
};
