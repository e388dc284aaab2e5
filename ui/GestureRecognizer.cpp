/*
 * Arbitrates gesture recognizers through one process-wide arena that holds the recognizers taking
 * part in the current touches and counts the touches that are down. Subclasses report progress
 * through setState, which drops a request, defers it until required recognizers fail, or commits
 * it, failing competitors that may not run alongside. Failing a recognizer wakes those waiting on
 * it. Recognizers leave the arena in resetToPossible, which runs once no touch is down, either at
 * the end of a state change or from settle.
 */
#include "ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace ui {

namespace {

struct ArenaState {
    std::vector<std::shared_ptr<GestureRecognizer>> participants;
    int activeTouches = 0;
};

ArenaState& arena() {
    static ArenaState state;
    return state;
}

bool isTerminal(GestureRecognizerState s) {
    return s == GestureRecognizerState::Ended || s == GestureRecognizerState::Cancelled ||
           s == GestureRecognizerState::Failed;
}

bool isActive(GestureRecognizerState s) {
    return s == GestureRecognizerState::Began || s == GestureRecognizerState::Changed;
}

// True when either recognizer's delegate allows the pair, so a delegate on one side is enough; an
// expired delegate counts as a refusal.
bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
    if (auto d = a.delegate().lock()) {
        if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b))
            return true;
    }
    if (auto d = b.delegate().lock()) {
        if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a))
            return true;
    }
    return false;
}

bool participates(const GestureRecognizer* r) {
    const auto& list = arena().participants;
    return std::any_of(list.begin(), list.end(), [r](const auto& p) { return p.get() == r; });
}

}  // namespace

void GestureArena::join(const std::shared_ptr<GestureRecognizer>& r) {
    if (!participates(r.get())) arena().participants.push_back(r);
}
void GestureArena::touchesDown(int count) { arena().activeTouches += count; }
// Clamped at 0, so extra touchesUp calls cannot drive the count negative.
void GestureArena::touchesUp(int count) {
    arena().activeTouches = std::max(0, arena().activeTouches - count);
}
int GestureArena::activeTouches() { return arena().activeTouches; }
const std::vector<std::shared_ptr<GestureRecognizer>>& GestureArena::participants() {
    return arena().participants;
}
void GestureArena::clearForTesting() { arena() = ArenaState{}; }

// Does nothing while any touch is down. The first pass fails recognizers still Possible that are
// neither waiting nor going on into a later sequence. The list is copied again because fail
// already resets and removes recognizers when no touch is down; the second pass resets whatever
// else ended.
void GestureArena::settle() {
    if (arena().activeTouches > 0) return;
    // Copy: failing one may reset or commit others.
    auto list = arena().participants;
    for (const auto& r : list) {
        if (r->state_ == GestureRecognizerState::Possible && !r->waiting_ &&
            !r->continuesAcrossSequences()) {
            r->fail();
        }
    }
    list = arena().participants;
    for (const auto& r : list) {
        if (isTerminal(r->state_)) r->resetToPossible();
    }
}

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() {
    if (timer_) timer_->invalidate();
}

void GestureRecognizer::addTarget(Action action) {
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::removeAllTargets() { actions_.clear(); }

// Disabling cancels an active gesture and reports it, or fails a Possible one, since fail resets
// by itself when no touch is down. A gesture already over is reset here once no touch is down.
// Enabling only sets the flag.
void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        if (isActive(state_)) {
            state_ = State::Cancelled;
            fireActions();
        } else if (state_ == State::Possible) {
            fail();
            return;
        }
        if (GestureArena::activeTouches() == 0) resetToPossible();
    }
}

// The link is recorded on both sides as weak references, so neither recognizer keeps the other
// alive. Null and self are ignored.
void GestureRecognizer::requireGestureRecognizerToFail(
    const std::shared_ptr<GestureRecognizer>& other) {
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
    other->dependents_.push_back(weak_from_this());
}

// Averages the touches' window positions, so touches at (0, 0) and (10, 20) give (5, 10), then
// converts that into view. With no touches it answers the centroid saved when the last ones ended.
Point GestureRecognizer::locationInView(const View* view) const {
    Point p = lastCentroid_;
    if (!touches_.empty()) {
        p = {};
        for (const auto& t : touches_) {
            Point l = t->locationInView(nullptr);
            p.x += l.x, p.y += l.y;
        }
        p.x /= static_cast<double>(touches_.size());
        p.y /= static_cast<double>(touches_.size());
    }
    return view ? view->convertPointFromView(p, nullptr) : p;
}

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    if (index >= touches_.size()) return {};
    return touches_[index]->locationInView(view);
}

bool GestureRecognizer::receivesTouches() const {
    return enabled_ && !waiting_ && (state_ == State::Possible || isActive(state_));
}

// Began adds the touches, without duplicates, before the subclass sees them. On Ended or Cancelled
// the centroid is saved first, and the touches are removed only after the subclass call, so
// locations can still be asked for.
void GestureRecognizer::deliver(TouchPhase phase, const TouchSet& touches, const Event& event) {
    switch (phase) {
        case TouchPhase::Began:
            for (const auto& t : touches) {
                if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) {
                    touches_.push_back(t);
                }
            }
            touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            touchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
        case TouchPhase::Cancelled: {
            lastCentroid_ = locationInView(nullptr);
            if (phase == TouchPhase::Ended) {
                touchesEnded(touches, event);
            } else {
                touchesCancelled(touches, event);
            }
            for (const auto& t : touches) {
                touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
            }
            break;
        }
    }
}

void GestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    if (isActive(state_)) {
        setState(State::Cancelled);
    } else {
        setState(State::Failed);
    }
}

// Asks the delegate first, then every view under a touch other than this recognizer's own view.
bool GestureRecognizer::mayBegin() {
    if (auto d = delegate_.lock()) {
        if (!d->gestureRecognizerShouldBegin(*this)) return false;
    }
    // A view under the touch may refuse recognizers of its ancestors (a button refuses
    // their single taps).
    auto own = view_.lock();
    for (const auto& t : touches_) {
        auto hit = t->view();
        if (hit && hit != own && !hit->gestureRecognizerShouldBegin(*this)) return false;
    }
    return true;
}

// Required recognizers that are gone or no longer in the arena are skipped, since they cannot fail
// in this sequence. Any other one not yet Failed keeps this recognizer waiting.
bool GestureRecognizer::waitsForRequiredFailures() const {
    for (const auto& weak : requiredToFail_) {
        auto r = weak.lock();
        if (!r || !participates(r.get())) continue;
        if (r->state_ != State::Failed) return true;
    }
    return false;
}

// From Possible, only Began or Ended (Recognized shares its value) may start a gesture, and
// nothing starts while waiting. A refused start fails. A start blocked by required recognizers is
// kept in pendingState_. From Began or Changed any state is taken and reported; a finished gesture
// ignores requests.
void GestureRecognizer::setState(State state) {
    if (state == State::Failed) {
        fail();
        return;
    }
    if (state_ == State::Possible) {
        if (waiting_) return;
        if (state != State::Began && state != State::Ended) return;
        if (!mayBegin()) {
            fail();
            return;
        }
        if (waitsForRequiredFailures()) {
            waiting_ = true;
            pendingState_ = state;
            return;
        }
        commit(state);
        return;
    }
    if (!isActive(state_)) return;  // already over
    state_ = state;
    fireActions();
    if (isTerminal(state_) && GestureArena::activeTouches() == 0) resetToPossible();
}

// self keeps the recognizer alive while failures and actions may drop the arena's reference to it.
void GestureRecognizer::commit(State state) {
    auto self = shared_from_this();
    // An active competitor that may not run beside this one keeps the touches.
    for (const auto& other : std::vector(arena().participants)) {
        if (other.get() != this && isActive(other->state_) && !simultaneous(*this, *other)) {
            fail();
            return;
        }
    }
    waiting_ = false;
    state_ = state;
    cancelTimer();
    for (const auto& weak : dependents_) {
        if (auto d = weak.lock()) d->fail();
    }
    for (const auto& other : std::vector(arena().participants)) {
        if (other.get() == this || !simultaneous(*this, *other)) {
            if (other.get() != this && other->state_ == State::Possible) other->fail();
        }
    }
    fireActions();
    if (isTerminal(state_) && GestureArena::activeTouches() == 0) resetToPossible();
}

// Does nothing once finished. A Possible recognizer fails silently, while an active one becomes
// Cancelled and reports it. Dependents are told through a copy, since they may commit and change
// the lists.
void GestureRecognizer::fail() {
    if (isTerminal(state_)) return;
    auto self = shared_from_this();
    bool wasActive = isActive(state_);
    state_ = wasActive ? State::Cancelled : State::Failed;
    waiting_ = false;
    cancelTimer();
    if (wasActive) fireActions();
    for (const auto& weak : std::vector(dependents_)) {
        if (auto d = weak.lock()) d->requiredRecognizerFailed();
    }
    if (GestureArena::activeTouches() == 0) resetToPossible();
}

// Commits the stored state only while waiting in Possible and once no other required recognizer is
// still pending.
void GestureRecognizer::requiredRecognizerFailed() {
    if (!waiting_ || state_ != State::Possible) return;
    if (waitsForRequiredFailures()) return;
    waiting_ = false;
    commit(pendingState_);
}

// Works on a copy of the actions, so an action may add or remove targets while they run.
void GestureRecognizer::fireActions() {
    auto self = shared_from_this();
    for (const auto& action : std::vector(actions_)) action(*this);
}

void GestureRecognizer::resetToPossible() {
    auto self = shared_from_this();
    state_ = State::Possible;
    waiting_ = false;
    touches_.clear();
    cancelTimer();
    reset();
    auto& list = arena().participants;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

// The capture is weak, so a pending timer does not keep the recognizer alive. timer_ is cleared
// before the block runs, so hasTimer is false inside it and the block may start another timer.
void GestureRecognizer::startTimer(pf::Clock::Duration after, std::function<void()> block) {
    cancelTimer();
    timer_ =
        pf::Timer::scheduledTimer(pf::RunLoop::main(), after, false,
                                  [weak = weak_from_this(), block = std::move(block)](pf::Timer&) {
                                      if (auto self = weak.lock()) {
                                          self->timer_.reset();
                                          block();
                                      }
                                  });
}

void GestureRecognizer::cancelTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

bool GestureRecognizer::hasTimer() const { return timer_ && timer_->isValid(); }

}  // namespace ui
