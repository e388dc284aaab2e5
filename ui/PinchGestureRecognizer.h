#pragma once

// Recognizes two touches moving apart or together: it begins once their distance has
// changed by more than 5 points; the scale is the distance over the starting distance.
// Main thread only.

#include "ui/GestureRecognizer.h"

namespace ui {

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 5;  // points

    using GestureRecognizer::GestureRecognizer;

    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    // Scale per second of the last move.
    double velocity() const { return velocity_; }

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    double spread() const;

    double initialDistance_ = 0;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

}  // namespace ui
