#pragma once

// The process-wide crash state of one engine instance and what its handlers do at crash time:
// write the pending report file with the crash writer, then call the user's callback. The
// state is filled when capture is enabled, before any handler is installed, and is read-only
// afterwards except for the recorded exception.

#include <limits.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

#include "crashcapture/Image.h"
#include "crashcapture/LogWriter.h"
#include "crashcapture/SignalHandlerChain.h"
#include "crashcapture/ThreadState.h"

// What a user hands the reporter to be called after a crash report has been written.
struct CECrashReporterCallbacks {
    std::uint16_t version;  // must be 0
    void* context;
    void (*handleSignal)(siginfo_t* info, ucontext_t* uap, void* context);
};

namespace cecrash {

// The signals captured in signal mode, in registration order (abort, bus error, arithmetic,
// illegal instruction, segmentation fault, trap).
inline constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

template <class I>
struct CrashState {
    LogWriter writer{};
    char reportPath[PATH_MAX]{};
    ImageList<I> images{};
    void* userContext = nullptr;
    void (*handleSignal)(siginfo_t* info, ucontext_t* uap, void* context) = nullptr;
    std::atomic<bool> enabled{false};        // a reporter of this instance has been enabled
    std::atomic<thread_t> writingThread{0};  // the thread writing a report, 0 when none
    std::atomic<bool> crashWritten{false};   // a crash report has been written in this process
};

// The instance's state (zero at start-up).
template <class I> CrashState<I>& crash_state();

// Crash time: writes the report of crashedThread to the pending path (file 0600, the
// instance's size limit). One crash at a time: a thread crashing meanwhile waits for the
// write to end and then leaves the report as it is (6). Returns the write's status, or 6
// when the file cannot be opened, flushed or closed.
template <class I>
Status write_report(CrashState<I>* state, thread_t crashedThread, const ThreadState* current,
                    const CrashInfo* info);

// Writes a live report into fd with writer: waits while a crash report is being written.
template <class I>
Status write_live_report(LogWriter* writer, ImageList<I>* images, thread_t crashedThread,
                         const ThreadState* current, const CrashInfo* info, int fd);

// The reporter's callback in the signal handler chain (context: the crash state). Passes the
// signal on down the chain to the previous handlers; when none handles it, it is raised again.
template <class I>
bool signal_crash_callback(int signo, siginfo_t* info, void* uap, void* context,
                           const SignalNext* next);

}  // namespace cecrash
