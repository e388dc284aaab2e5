#pragma once

// View animations: the model value of an animated property changes at once; the
// presentation moves from the old presented value to the new one over the duration on
// pf::Clock, and the block's completion runs once, from a timer on the main run loop, when
// the duration has passed (finished), or soon after every property of the block has been
// set again (superseded: not finished). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "ui/Color.h"
#include "ui/Geometry.h"

namespace pf {
class Timer;
}

namespace ui {

class Layer;

// The platform's animation options (curve in bits 16 and 17).
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1u << 1,
    AnimationOptionBeginFromCurrentState = 1u << 2,
    AnimationOptionCurveEaseInOut = 0,
    AnimationOptionCurveEaseIn = 1u << 16,
    AnimationOptionCurveEaseOut = 2u << 16,
    AnimationOptionCurveLinear = 3u << 16,
};

using AnimationCompletion = std::function<void(bool finished)>;

struct AnimationGroup;

class Animation {
public:
    enum class Property { Frame, Opacity, BackgroundColor };

    Property property;
    Rect fromFrame, toFrame;
    double fromValue = 0, toValue = 0;
    std::optional<Color> fromColor, toColor;
    pf::Clock::TimePoint start;
    pf::Clock::Duration delay{0};
    pf::Clock::Duration duration{0};
    unsigned options = 0;
    std::shared_ptr<AnimationGroup> group;

    // Eased progress (0..1) at the clock's now.
    double progress() const;
    bool isOver() const;

    // Records a change of `property` on the layer: cuts off a running animation of it (its
    // block then counts as superseded), runs `setModel`, and animates from the value
    // presented before when an animation block is open.
    static void change(Layer& layer, Property property, const std::function<void()>& setModel);

    // Opens an animation block; changes until the matching end animate.
    static void begin(double durationSeconds, double delaySeconds, unsigned options,
                      AnimationCompletion completion);
    static void end();
    static bool isInsideBlock();
    // Changes the duration, delay or curve of the innermost open block (old-style blocks).
    static void setCurrentDuration(double seconds);
    static void setCurrentDelay(double seconds);
    static void setCurrentCompletion(AnimationCompletion completion);
};

}  // namespace ui
