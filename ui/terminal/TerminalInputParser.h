#pragma once

// Turns the bytes a terminal sends in raw mode into key and mouse events: printable UTF-8,
// Enter, Backspace, Tab, Escape, control keys, the arrow keys (CSI and SS3 forms) and SGR
// mouse reports (mode 1006: "ESC [ < b ; x ; y M|m"). Bytes are outside input: unknown or
// over-long sequences are dropped, never trusted. Keeps a partial sequence between feeds.
// Not thread-safe; one per input stream.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct TerminalInputEvent {
    enum class Kind {
        Character,
        Enter,
        Backspace,
        Tab,
        Escape,
        Control,
        Up,
        Down,
        Left,
        Right,
        Mouse
    };
    enum class MouseAction { Press, Release, Drag, Move, WheelUp, WheelDown };

    Kind kind = Kind::Character;
    std::string text;  // Character: one UTF-8 character; Control: the letter ("c" for Ctrl-C)
    MouseAction action = MouseAction::Press;
    int button = 0;  // 0 left, 1 middle, 2 right
    int column = 0;  // 0-based
    int row = 0;     // 0-based

    friend bool operator==(const TerminalInputEvent&, const TerminalInputEvent&) = default;
};

class TerminalInputParser {
public:
    static constexpr std::size_t kMaxSequence = 32;

    // Parses what it can; an incomplete sequence at the end waits for the next feed.
    std::vector<TerminalInputEvent> feed(std::string_view bytes);
    // Ends a pending sequence (the input went quiet): a lone ESC is the Escape key.
    std::vector<TerminalInputEvent> flush();
    bool hasPending() const { return !pending_.empty(); }

private:
    // Parses one event at the start of pending_; returns bytes used, 0 when incomplete.
    std::size_t parseOne(std::vector<TerminalInputEvent>& out, bool final);

    std::string pending_;
    bool discarding_ = false;  // inside an over-long sequence
};

}  // namespace ui
