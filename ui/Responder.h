#pragma once

// Touches, events and the responder chain, as the platform's: a touch keeps its window
// location, phase and tap count; an event groups the touches of one delivery; a responder
// receives them and may become first responder (which shows the keyboard for text input).
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "ui/Geometry.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class Touch {
public:
    // Location in the view's coordinates (the window's when view is null).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    // Where the touch began, in the view's coordinates.
    Point initialLocationInView(const View* view) const;
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    // The view hit when the touch began.
    std::shared_ptr<View> view() const { return view_.lock(); }
    const std::vector<std::weak_ptr<GestureRecognizer>>& gestureRecognizers() const {
        return recognizers_;
    }

private:
    friend class Window;
    Point location_;          // window coordinates
    Point previousLocation_;  // window coordinates
    Point initialLocation_;   // window coordinates
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    double timestamp_ = 0;
    std::weak_ptr<View> view_;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
    bool cancelledForView_ = false;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

class Event {
public:
    const TouchSet& allTouches() const { return touches_; }
    double timestamp() const { return timestamp_; }

private:
    friend class Window;
    TouchSet touches_;
    double timestamp_ = 0;
};

// Text input of the first responder (the keyboard's target).
class TextInput {
public:
    virtual ~TextInput() = default;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    // The return key.
    virtual void insertNewline() = 0;
};

class Responder {
public:
    Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    virtual ~Responder() = default;

    virtual Responder* nextResponder() const { return nullptr; }
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder() { return true; }
    virtual bool isFirstResponder() const { return false; }
    // Shown above the keyboard while this responder edits text.
    virtual std::shared_ptr<View> inputAccessoryView() const { return nullptr; }

    // Touches that no gesture recognizer took; the default passes them to the next responder.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
};

}  // namespace ui
