/*
 * Switches a terminal into raw mode with mouse reporting on begin and back on end, and also
 * restores it when the process dies from SIGINT, SIGTERM or SIGHUP, exits normally or calls
 * std::terminate. The original settings and file descriptors live in one file-level Saved record,
 * because the signal, exit and terminate handlers cannot reach a session object. Only one session
 * can be active per process. Restoring happens at most once per begin: an atomic flag lets the
 * first caller do it and makes every later caller return.
 */
#include "ui/terminal/TerminalSession.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace ui {

namespace {

constexpr const char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[2J";
constexpr const char kRestore[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?25h\x1b[0m\x1b[?1049l";

// Plain data only: the signal handler reads it.
struct Saved {
    std::atomic<bool> active{false};
    int in = -1;
    int out = -1;
    struct termios settings;
    struct sigaction previous[3];
    std::terminate_handler previousTerminate = nullptr;
    bool atexitRegistered = false;
};
Saved saved;
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Retries writes interrupted by a signal and continues after partial writes; any other error or a
// zero-byte write gives up without a report.
void writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: write and tcsetattr only.
void restoreTerminal() {
    bool expected = true;
    // Swaps the flag from true to false, so of end, a signal, exit and terminate only the first
    // restores and later callers return at once.
    if (!saved.active.compare_exchange_strong(expected, false)) return;
    // sizeof minus 1 leaves out the string's terminating NUL; TCSAFLUSH then discards input still
    // unread before it puts back the saved settings.
    writeAll(saved.out, kRestore, sizeof kRestore - 1);
    ::tcsetattr(saved.in, TCSAFLUSH, &saved.settings);
}

void onSignal(int signo) {
    int saveErrno = errno;
    restoreTerminal();
    for (int i = 0; i < 3; ++i) {
        // Puts back this signal's previous disposition, so the raise below is handled by it and
        // not by onSignal again.
        if (kSignals[i] == signo) ::sigaction(signo, &saved.previous[i], nullptr);
    }
    // The signal stays blocked while this handler runs, so the re-raised signal is delivered once
    // the handler returns.
    errno = saveErrno;
    ::raise(signo);  // the previous disposition ends the process (or handles it)
}

void onExit() { restoreTerminal(); }

void onTerminate() {
    restoreTerminal();
    if (saved.previousTerminate) saved.previousTerminate();
    // Aborts in case the previous terminate handler returns, or when there was none.
    std::abort();
}

}  // namespace

TerminalSession::TerminalSession(int inputFd, int outputFd) : in_(inputFd), out_(outputFd) {}

TerminalSession::~TerminalSession() { end(); }

const char* TerminalSession::restoreSequence() { return kRestore; }

bool TerminalSession::begin() {
    // Saved holds a single set of settings, so a second session is refused while any session is
    // active.
    if (active_ || saved.active.load()) return false;
    struct termios t;
    if (::tcgetattr(in_, &t) != 0) return false;
    // Settings are saved before cfmakeraw changes the copy, so restoring brings back the terminal
    // as it was.
    saved.settings = t;
    saved.in = in_;
    saved.out = out_;
    ::cfmakeraw(&t);
    t.c_oflag |= OPOST | ONLCR;  // keep "\n" meaning a new line in what we print
    // With VMIN 1 and VTIME 0, a read waits for at least one byte and has no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // On failure nothing has been installed yet and saved.active stays false, so no handler will
    // restore.
    if (::tcsetattr(in_, TCSAFLUSH, &t) != 0) return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &saved.previous[i]);
    saved.previousTerminate = std::set_terminate(onTerminate);
    // atexit registrations add up and cannot be removed, so onExit is registered once per process.
    if (!saved.atexitRegistered) {
        saved.atexitRegistered = true;
        std::atexit(onExit);
    }
    saved.active.store(true);
    active_ = true;
    writeAll(out_, kEnter, sizeof kEnter - 1);
    return true;
}

void TerminalSession::end() {
    // Does nothing unless begin succeeded on this object, which keeps the destructor harmless.
    if (!active_) return;
    active_ = false;
    restoreTerminal();
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved.previous[i], nullptr);
    std::set_terminate(saved.previousTerminate);
}

bool TerminalSession::size(int& columns, int& rows) const {
    struct winsize ws;
    // Reads the size from the output first, then from the input; a zero size counts as unknown, so
    // the caller keeps its own values.
    if (::ioctl(out_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

}  // namespace ui
