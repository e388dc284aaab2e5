#pragma once

// The process-wide crash state of one engine instance and what its handlers do at crash time:
// write the pending report file with the crash writer, then call the user's callback. The
// state is filled when capture is enabled, before any handler is installed, and is read-only
// afterwards except for the recorded exception.

#include <limits.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/LogWriter.h"
#include "crashcapture/crashtime/MachException.h"
#include "crashcapture/crashtime/SignalHandlerChain.h"
#include "crashcapture/crashtime/ThreadState.h"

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

// A crash report is written under the pending report's name with this suffix and renamed into
// place when complete, so an interrupted write never replaces a pending report.
inline constexpr char kPartialReportSuffix[] = ".partial";

template <class I>
struct CrashState {
    LogWriter writer{};
    char reportPath[PATH_MAX]{};
    char partialPath[PATH_MAX]{};  // reportPath + kPartialReportSuffix
    ImageList<I> images{};
    void* userContext = nullptr;
    void (*handleSignal)(siginfo_t* info, ucontext_t* uap, void* context) = nullptr;
    std::atomic<bool> enabled{false};          // a reporter of this instance has been enabled
    std::atomic<thread_t> writingThread{0};    // the thread writing a report, 0 when none
    std::atomic<bool> crashWritten{false};     // a crash report has been written in this process
    MachExceptionPortSet previousMachPorts{};  // Mach mode: the ports registered before ours
};

// The instance's state (zero at start-up).
template <class I>
CrashState<I>& crash_state();

// Crash time: writes the report of crashedThread to the partial path (file 0600, the
// instance's size limit) and, when complete, renames it to the pending path. One crash at a
// time: a thread crashing meanwhile waits for the write to end and then leaves the report as
// it is (6); a fault of the writing thread inside the write is refused (6). Returns the
// write's status, or 6 when the file cannot be opened, flushed, closed or renamed.
template <class I>
Status write_report(CrashState<I>* state, thread_t crashedThread, const ThreadState* current,
                    const CrashInfo* info);

// Writes a live report into fd with writer: waits while a crash report is being written.
template <class I>
Status write_live_report(LogWriter* writer, ImageList<I>* images, thread_t crashedThread,
                         const ThreadState* current, const CrashInfo* info, int fd);

// The reporter's callback in the signal handler chain (context: the crash state): writes the
// report and calls the user's callback, with the handlers left installed, so a thread that
// faults meanwhile waits until both are done instead of being killed mid-write. Then passes
// the signal on down the chain to the previous handlers; when none handles it, it is raised
// again with the default action.
template <class I>
bool signal_crash_callback(int signo, siginfo_t* info, void* uap, void* context,
                           const SignalNext* next);

// The reporter's callback of the Mach exception server (context: the crash state), run on the
// server thread while the exception's thread waits: passes the exception on to the ports
// registered before; when none takes it, writes the report of the exception's thread and
// calls the user's callback with the mapped signal and a zeroed machine context. Answers
// failure (5), so the exception then arrives as a signal; an exception of another task is
// answered with failure and writes nothing.
template <class I>
pf::darwin::kern_return_t mach_crash_callback(mach_port_t task, thread_t thread,
                                              exception_type_t type, const std::int64_t* codes,
                                              std::uint32_t codeCount, void* context);

}  // namespace cecrash
