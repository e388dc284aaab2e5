#pragma once

// Recognizes taps: the required number of taps, each with the required number of touches,
// each next tap beginning within 0.3 s of the previous touch-up and within 10 points of
// where the first began; moving a touch more than 10 points fails it. Main thread only.

#include "ui/GestureRecognizer.h"

namespace ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMaximumTapInterval = 0.3;  // seconds
    static constexpr double kSlop = 10;                 // points

    using GestureRecognizer::GestureRecognizer;

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n < 1 ? 1 : n; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;
    bool continuesAcrossSequences() const override { return taps_ > 0 && hasTimer(); }

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t mostTouches_ = 0;
    Point firstTap_;  // window coordinates
};

}  // namespace ui
