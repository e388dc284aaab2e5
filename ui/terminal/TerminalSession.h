#pragma once

// Puts a terminal into the presenter's mode and back: raw input, the alternate screen, a
// hidden cursor and SGR mouse reports (1000 + 1006). The saved settings are restored by
// end(), by the destructor, at exit, when the C++ runtime terminates, and on SIGINT, SIGTERM
// and SIGHUP (the handler restores, then lets the signal end the process as before). One
// session at a time per process.

#include <termios.h>

namespace ui {

class TerminalSession {
public:
    TerminalSession(int inputFd, int outputFd);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // False when the input is no terminal or another session is active.
    bool begin();
    void end();
    bool isActive() const { return active_; }

    // The terminal's size in cells; none (false) when it cannot be read.
    bool size(int& columns, int& rows) const;

    // The bytes that put the screen back (also written on restore).
    static const char* restoreSequence();

private:
    int in_;
    int out_;
    bool active_ = false;
};

}  // namespace ui
