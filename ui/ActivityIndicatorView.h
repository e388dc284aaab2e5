#pragma once

// A spinner, as the platform's activity indicator: it turns while animating (four phases a
// second on pf::Clock) and hides when stopped unless told otherwise. Main thread only.

#include <optional>

#include "platform/Clock.h"
#include "ui/View.h"

namespace ui {

enum class ActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(
        ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    explicit ActivityIndicatorView(const Rect& frame);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style);
    Color color() const;
    void setColor(std::optional<Color> color) {
        color_ = color;
        setNeedsDisplay();
    }

    // 0..3, from the time since animating began.
    int phase() const;

    void drawRect(const Rect& rect) override;
    std::string dumpAttributes() const override;

private:
    ActivityIndicatorViewStyle style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    pf::Clock::TimePoint started_;
};

}  // namespace ui
