#pragma once

// The base of gesture recognizers, as the platform's: attached to a view, it sees the touches
// that begin in that view or its subviews before the view does, moves through its states and
// calls its actions. Among the recognizers a touch reaches, one wins: when one begins or
// recognizes, the others still possible fail, unless a delegate lets both run. A recognizer
// told to require another's failure waits until that one fails, and fails when it succeeds.
// Timers run on the main run loop on pf::Clock. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "ui/Geometry.h"
#include "ui/Responder.h"

namespace pf {
class Timer;
}

namespace ui {

class View;
class GestureRecognizer;

enum class GestureRecognizerState {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,
    Recognized = 3,
    Cancelled = 4,
    Failed = 5,
};

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& /*recognizer*/) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        GestureRecognizer& /*recognizer*/, GestureRecognizer& /*other*/) {
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& /*recognizer*/,
                                                     const Touch& /*touch*/) {
        return true;
    }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using State = GestureRecognizerState;
    using Action = std::function<void(GestureRecognizer& recognizer)>;

    explicit GestureRecognizer(Action action = nullptr);
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;
    virtual ~GestureRecognizer();

    // Actions run on every state change after Possible (Changed each time).
    void addTarget(Action action);
    void removeAllTargets();

    State state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    std::weak_ptr<GestureRecognizerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool v) { cancelsTouchesInView_ = v; }

    // This recognizer recognizes only once `other` has failed, and fails when it succeeds.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);

    // The centroid of the touches (their last positions once they ended).
    virtual Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(std::size_t index, const View* view) const;

    // Used by the window to deliver touches; not for callers.
    void deliver(TouchPhase phase, const TouchSet& touches, const Event& event);
    bool receivesTouches() const;

protected:
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    // Back to Possible; subclasses clear what they tracked.
    virtual void reset() {}
    // True while the gesture may go on in a later touch sequence (the next tap of a double tap).
    virtual bool continuesAcrossSequences() const { return false; }

    // Moves the state; the arbitration above decides what really happens.
    void setState(State state);
    // The touches currently down on this recognizer.
    const TouchSet& touches() const { return touches_; }
    // One timer per recognizer: a new one replaces the old.
    void startTimer(pf::Clock::Duration after, std::function<void()> block);
    void cancelTimer();
    bool hasTimer() const;

private:
    friend class View;
    friend class GestureArena;

    void commit(State state);
    void fail();
    void fireActions();
    void resetToPossible();
    bool mayBegin();
    bool waitsForRequiredFailures() const;
    void requiredRecognizerFailed();

    std::weak_ptr<View> view_;
    std::vector<Action> actions_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<GestureRecognizer>> dependents_;  // require this one to fail
    TouchSet touches_;
    Point lastCentroid_;  // window coordinates
    State state_ = State::Possible;
    State pendingState_ = State::Possible;
    bool waiting_ = false;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::shared_ptr<pf::Timer> timer_;
};

// Where the window's touch delivery and the recognizers meet: who takes part in the current
// touches, and resets once the touches end.
class GestureArena {
public:
    static void join(const std::shared_ptr<GestureRecognizer>& recognizer);
    static void touchesDown(int count);
    static void touchesUp(int count);
    static int activeTouches();
    // Resets what finished; fails what cannot go on, when no touch is down.
    static void settle();
    static const std::vector<std::shared_ptr<GestureRecognizer>>& participants();
    static void clearForTesting();
};

}  // namespace ui
