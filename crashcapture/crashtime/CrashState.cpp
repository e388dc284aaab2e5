#include "crashcapture/crashtime/CrashState.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "platform/darwin/ExceptionBridge.h"
#include "platform/darwin/Signals.h"

namespace cecrash {

namespace {

// Takes the write slot; false when the caller itself holds it (a fault inside the writer).
template <class I>
bool takeWriteSlot(CrashState<I>* state, thread_t self) {
    for (;;) {
        thread_t expected = 0;
        if (state->writingThread.compare_exchange_strong(expected, self)) return true;
        if (expected == self) return false;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

template <class I>
Status writeInto(LogWriter* writer, ImageList<I>* images, thread_t crashedThread,
                 const ThreadState* current, const CrashInfo* info, int fd) {
    AsyncFile file;
    async_file_init<I>(&file, fd, I::kReportFileLimit);
    Status status = log_writer_write<I>(writer, pf::darwin::mach_task_self(), crashedThread, images,
                                        &file, info, current);
    if (log_writer_close<I>(writer) != kSuccess) {
        async_file_close<I>(&file);
        return kInternal;
    }
    if (!async_file_close<I>(&file)) return kInternal;
    return status;
}

}  // namespace

template <class I>
CrashState<I>& crash_state() {
    // Constant-initialised: no guard (a lock) on the crash path, nothing to run at start-up.
    static constinit CrashState<I> state{};
    return state;
}

// Writes the crash report; the caller holds the write slot.
template <class I>
Status writeCrashReport(CrashState<I>* state, thread_t crashedThread, const ThreadState* current,
                        const CrashInfo* info) {
    if (state->crashWritten.exchange(true)) return kInternal;
    int fd = open(state->partialPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kInternal;
    Status status = writeInto<I>(&state->writer, &state->images, crashedThread, current, info, fd);
    if (status == kSuccess && rename(state->partialPath, state->reportPath) != 0) {
        status = kInternal;
    }
    if (status != kSuccess) unlink(state->partialPath);
    return status;
}

template <class I>
Status write_report(CrashState<I>* state, thread_t crashedThread, const ThreadState* current,
                    const CrashInfo* info) {
    if (!takeWriteSlot<I>(state, current_thread<I>())) return kInternal;
    Status status = writeCrashReport<I>(state, crashedThread, current, info);
    state->writingThread.store(0);
    return status;
}

template <class I>
Status write_live_report(LogWriter* writer, ImageList<I>* images, thread_t crashedThread,
                         const ThreadState* current, const CrashInfo* info, int fd) {
    CrashState<I>* state = &crash_state<I>();
    thread_t self = current_thread<I>();
    if (!takeWriteSlot<I>(state, self)) return kInternal;
    Status status = writeInto<I>(writer, images, crashedThread, current, info, fd);
    state->writingThread.store(0);
    return status;
}

template <class I>
bool signal_crash_callback(int signo, siginfo_t* info, void* uap, void* context,
                           const SignalNext* next) {
    auto* state = static_cast<CrashState<I>*>(context);
    ThreadState threadState;
    thread_state_mcontext_init<I>(&threadState, static_cast<const ucontext_t*>(uap));
    // si_addr is the fault address only for faults the kernel raised (code > 0); a signal
    // sent by a process holds its sender there.
    bool fault = info && info->si_code > 0 && signo != SIGABRT;
    CrashInfo crash{pf::darwin::darwinSignalNumber(signo),
                    pf::darwin::darwinSignalCode(signo, info ? info->si_code : 0),
                    fault ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0,
                    false,
                    0,
                    nullptr,
                    0};
    // The slot is held over the user's callback too: a thread faulting meanwhile goes on (and
    // ends the process) only once both are done.
    thread_t self = current_thread<I>();
    if (takeWriteSlot<I>(state, self)) {
        Status status = writeCrashReport<I>(state, self, &threadState, &crash);
        if (status == kSuccess && state->handleSignal) {
            state->handleSignal(info, static_cast<ucontext_t*>(uap), state->userContext);
        }
        state->writingThread.store(0);
    }
    // The chain goes on, so the handler installed before this instance (the other instance's,
    // or the application's) sees the signal too; without one it is raised again.
    return signal_handler_forward<I>(next, signo, info, uap);
}

namespace {

// The Linux number of a signal the Mach mapping yields (the user's callback gets a Linux
// siginfo_t).
int linuxSignalNumber(int darwinSignal) {
    switch (darwinSignal) {
        case pf::darwin::kSIGBUS:
            return SIGBUS;
        case pf::darwin::kSIGSYS:
            return SIGSYS;
        case pf::darwin::kSIGEMT:
            return SIGILL;  // Linux has no SIGEMT
        default:
            return darwinSignal;  // SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGABRT, ...
    }
}

}  // namespace

template <class I>
pf::darwin::kern_return_t mach_crash_callback(mach_port_t task, thread_t thread,
                                              exception_type_t type, const std::int64_t* codes,
                                              std::uint32_t codeCount, void* context) {
    auto* state = static_cast<CrashState<I>*>(context);
    if (task != pf::darwin::kTaskSelfName) return pf::darwin::KERN_FAILURE;
    if (mach_exception_forward<I>(task, thread, type, codes, codeCount,
                                  &state->previousMachPorts) == pf::darwin::KERN_SUCCESS) {
        return pf::darwin::KERN_SUCCESS;
    }
    MachSignalInfo mapped;
    if (!mach_exception_get_siginfo<I>(type, codes, codeCount, kCpuTypeX86_64, &mapped)) {
        return pf::darwin::KERN_FAILURE;
    }
    ThreadState crashedState;
    const ThreadState* crashed = nullptr;
    if (const ucontext_t* uc = pf::darwin::exception_bridge_context(thread)) {
        thread_state_mcontext_init<I>(&crashedState, uc);
        crashed = &crashedState;
    }
    CrashInfo info{mapped.signo,
                   mapped.code,
                   mapped.address,
                   true,
                   static_cast<std::uint64_t>(type),
                   reinterpret_cast<const std::uint64_t*>(codes),
                   codeCount,
                   crashed};
    struct Write {
        CrashState<I>* state;
        thread_t thread;
        const CrashInfo* info;
    } write{state, thread, &info};
    Status status = thread_state_current<I>(
        [](ThreadState* current, void* c) {
            auto* w = static_cast<Write*>(c);
            return write_report<I>(w->state, w->thread, current, w->info);
        },
        &write);
    if (status == kSuccess && state->handleSignal) {
        siginfo_t signal;
        memset<I>(&signal, 0, sizeof signal);
        signal.si_signo = linuxSignalNumber(mapped.signo);
        signal.si_code = mapped.code;
        signal.si_addr = reinterpret_cast<void*>(mapped.address);
        // Linux announces no machine-context size: both instances hand over a zeroed one.
        ucontext_t machineContext;
        memset<I>(&machineContext, 0, sizeof machineContext);
        state->handleSignal(&signal, &machineContext, state->userContext);
    }
    return pf::darwin::KERN_FAILURE;
}

#define CECRASH_INSTANTIATE_CRASH_STATE(I)                                                        \
    template CrashState<I>& crash_state<I>();                                                     \
    template Status write_report<I>(CrashState<I>*, thread_t, const ThreadState*,                 \
                                    const CrashInfo*);                                            \
    template Status write_live_report<I>(LogWriter*, ImageList<I>*, thread_t, const ThreadState*, \
                                         const CrashInfo*, int);                                  \
    template bool signal_crash_callback<I>(int, siginfo_t*, void*, void*, const SignalNext*);     \
    template pf::darwin::kern_return_t mach_crash_callback<I>(                                    \
        mach_port_t, thread_t, exception_type_t, const std::int64_t*, std::uint32_t, void*);

CECRASH_INSTANTIATE_CRASH_STATE(RPT)
CECRASH_INSTANTIATE_CRASH_STATE(Tally)

}  // namespace cecrash
