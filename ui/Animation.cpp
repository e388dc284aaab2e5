/*
 * Implements block-based layer animations on pf::Clock. begin pushes an AnimationGroup onto a
 * stack of open blocks, and each property change made through change records a from/to Animation
 * on the layer and in the innermost group. end closes that group and arms a main-run-loop timer
 * for delay plus duration; when it fires, finishNow strips the group's animations from their
 * layers and runs the completion. Changing a property while it is still animating cuts the old
 * animation off and marks its group superseded, so that group's completion receives false.
 */
#include "ui/Animation.h"

#include <algorithm>
#include <chrono>

#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "ui/Layer.h"

namespace ui {

struct AnimationGroup {
    AnimationCompletion completion;
    pf::Clock::Duration delay{0};
    pf::Clock::Duration duration{0};
    unsigned options = 0;
    int live = 0;  // animations of this block still running
    bool superseded = false;
    bool closed = false;  // the block has ended (its timer is armed)
    bool completed = false;
    // Weak: a scheduled timer keeps itself (and through its block, this group) alive.
    std::weak_ptr<pf::Timer> timer;
    // Both layer and animation are weak; finishNow skips pairs where either is gone.
    std::vector<std::pair<std::weak_ptr<Layer>, std::weak_ptr<Animation>>> members;

    void finishNow(bool finished);
};

namespace {

// Nested blocks stack up; the innermost one is at the back, and changes join only that one.
std::vector<std::shared_ptr<AnimationGroup>>& openBlocks() {
    static std::vector<std::shared_ptr<AnimationGroup>> blocks;
    return blocks;
}

// Negative seconds clamp to zero.
pf::Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<pf::Clock::Duration>(
        std::chrono::duration<double>(std::max(0.0, s)));
}

}  // namespace

void AnimationGroup::finishNow(bool finished) {
    // Runs at most once. exchange takes the completion out before calling it, so a completion that
    // ends up here again does nothing.
    if (completed) return;
    completed = true;
    if (auto t = timer.lock()) t->invalidate();
    for (auto& [weakLayer, weakAnimation] : members) {
        auto layer = weakLayer.lock();
        auto animation = weakAnimation.lock();
        if (!layer || !animation) continue;
        auto& list = layer->animations_;
        list.erase(std::remove(list.begin(), list.end(), animation), list.end());
    }
    members.clear();
    Layer::markDisplayChanged();
    // A group whose timer fired but which had one property cut off still reports false.
    if (auto done = std::exchange(completion, nullptr)) done(finished && !superseded);
}

namespace {

void schedule(const std::shared_ptr<AnimationGroup>& group, pf::Clock::Duration after) {
    // Rescheduling invalidates any earlier timer; a zero delay completes on the next run-loop
    // pass. The timer captures the group strongly, so it keeps the group alive until it fires.
    if (auto t = group->timer.lock()) t->invalidate();
    group->timer = pf::Timer::scheduledTimer(pf::RunLoop::main(), after, false,
                                             [group](pf::Timer&) { group->finishNow(true); });
}

}  // namespace

double Animation::progress() const {
    auto now = pf::Clock::current()->now();
    auto elapsed = now - start - delay;
    if (elapsed <= pf::Clock::Duration::zero()) return 0;
    if (duration <= pf::Clock::Duration::zero() || elapsed >= duration) return 1;
    double t = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(duration);
    // Bits 16-17 pick the curve. At t = 0.5: ease-in gives 0.25, ease-out 0.75, linear 0.5, and
    // the default 0.25·(3−1) = 0.5.
    switch (options & (3u << 16)) {
        case AnimationOptionCurveEaseIn:
            return t * t;
        case AnimationOptionCurveEaseOut:
            return 1 - (1 - t) * (1 - t);
        case AnimationOptionCurveLinear:
            return t;
        default:
            return t * t * (3 - 2 * t);  // symmetric ease-in-out
    }
}

bool Animation::isOver() const { return pf::Clock::current()->now() >= start + delay + duration; }

void Animation::change(Layer& layer, Property property, const std::function<void()>& setModel) {
    // Where the layer is presented now, before the change.
    Rect fromFrame = layer.presentationFrame();
    double fromOpacity = layer.presentationOpacity();
    std::optional<Color> fromColor = layer.presentationBackgroundColor();

    // A running animation of the property is cut off.
    auto& list = layer.animations_;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->property == property) {
            std::shared_ptr<AnimationGroup> group = (*it)->group;
            it = list.erase(it);
            if (group && !group->completed) {
                group->superseded = true;
                // Cutting off the last live animation of a closed block completes that block on
                // the next pass.
                if (--group->live == 0 && group->closed) schedule(group, {});
            }
        } else {
            ++it;
        }
    }

    setModel();
    Layer::markDisplayChanged();

    // Outside a block, or with zero duration, the change takes effect at once with no animation.
    if (openBlocks().empty()) return;
    std::shared_ptr<AnimationGroup> group = openBlocks().back();
    if (group->duration <= pf::Clock::Duration::zero()) return;
    auto animation = std::make_shared<Animation>();
    animation->property = property;
    switch (property) {
        case Property::Frame:
            // A change to the same value records no animation.
            if (fromFrame == layer.frame()) return;
            animation->fromFrame = fromFrame;
            animation->toFrame = layer.frame();
            break;
        case Property::Opacity:
            if (fromOpacity == layer.opacity()) return;
            animation->fromValue = fromOpacity;
            animation->toValue = layer.opacity();
            break;
        case Property::BackgroundColor:
            if (fromColor == layer.backgroundColor()) return;
            animation->fromColor = fromColor;
            animation->toColor = layer.backgroundColor();
            break;
    }
    animation->start = pf::Clock::current()->now();
    animation->delay = group->delay;
    // Timing is copied now, so later setCurrentDuration or setCurrentDelay calls do not alter this
    // animation.
    animation->duration = group->duration;
    animation->options = group->options;
    animation->group = group;
    list.push_back(animation);
    group->members.emplace_back(layer.weak_from_this(), animation);
    ++group->live;
}

void Animation::begin(double duration, double delay, unsigned options,
                      AnimationCompletion completion) {
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    group->duration = seconds(duration);
    group->delay = seconds(delay);
    group->options = options;
    openBlocks().push_back(group);
}

void Animation::end() {
    if (openBlocks().empty()) return;
    std::shared_ptr<AnimationGroup> group = openBlocks().back();
    openBlocks().pop_back();
    group->closed = true;
    // A closed block that animated nothing and has no completion needs no timer.
    if (group->live == 0 && !group->completion) return;
    if (group->live == 0) {
        // Nothing animated (or everything already cut off): complete on the next pass.
        schedule(group, {});
    } else {
        // Measured from end, while each animation is timed from its own change.
        schedule(group, group->delay + group->duration);
    }
}

bool Animation::isInsideBlock() { return !openBlocks().empty(); }

// These affect only the innermost open block; outside a block they do nothing.
void Animation::setCurrentDuration(double s) {
    if (!openBlocks().empty()) openBlocks().back()->duration = seconds(s);
}
void Animation::setCurrentDelay(double s) {
    if (!openBlocks().empty()) openBlocks().back()->delay = seconds(s);
}
void Animation::setCurrentCompletion(AnimationCompletion completion) {
    if (!openBlocks().empty()) openBlocks().back()->completion = std::move(completion);
}

}  // namespace ui
