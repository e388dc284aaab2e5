#pragma once

// Recognizes a drag: it begins once the touches' centroid has moved more than 10 points,
// reports each move as a change with the translation from where it began, and ends when the
// touches lift. Main thread only.

#include <limits>

#include "ui/GestureRecognizer.h"

namespace ui {

class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 10;  // points

    using GestureRecognizer::GestureRecognizer;

    std::size_t minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(std::size_t n) { minimumTouches_ = n; }
    std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(std::size_t n) { maximumTouches_ = n; }

    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second of the last move.
    Point velocityInView(const View* view) const;

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    std::size_t minimumTouches_ = 1;
    std::size_t maximumTouches_ = std::numeric_limits<std::size_t>::max();
    Point origin_;  // window coordinates: where translation is zero
    Point last_;    // window coordinates
    double lastTime_ = 0;
    Point velocity_;
};

}  // namespace ui
