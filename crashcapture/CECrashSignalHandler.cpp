/*
 * Installs the engine's process handler for fatal signals and keeps, per instance type, two lists
 * shared with the crash-time handler. One list holds the callbacks the handler calls, and the
 * other holds the actions each installed signal replaced. sharedHandler creates the single handler
 * once, with an mmap'd alternate stack, a heap node allocator and an exit-time teardown of the
 * signal context. Registering a signal sets that stack for the calling thread, turns on per-thread
 * stacks for the others and appends a forwarding callback. It installs the process handler only
 * when no replaced action is yet recorded for the signal. registerHandlerForSignal then prepends
 * the user's callback, so the newest callback runs first; resetHandlers empties both lists under
 * the same lock.
 */
#include "crashcapture/CECrashSignalHandler.h"

#include <errno.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

#include "crashcapture/AlternateStacks.h"
#include "crashcapture/Support.h"

namespace cecrash {

namespace {

// Each instance type gets its own mutex, so registrations of the two instances do not wait on each
// other.
template <class I>
std::mutex& registrationMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

template <class I>
std::shared_ptr<CECrashSignalHandler<I>> CECrashSignalHandler<I>::sharedHandler() {
    // A function-local static is initialised once, even with concurrent callers. A failed
    // allocation leaves it null, and every later call returns null too.
    static std::shared_ptr<CECrashSignalHandler> shared = [] {
        install_heap_node_allocator();
        // signal_context_destroy<I> is queued to run at normal process exit.
        std::atexit([] { signal_context_destroy<I>(); });
        std::shared_ptr<CECrashSignalHandler> handler(new CECrashSignalHandler());
        void* stack = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The handler created above is released here, and callers get a null pointer.
        if (stack == MAP_FAILED) return std::shared_ptr<CECrashSignalHandler>();
        handler->sigstk_.ss_sp = stack;
        handler->sigstk_.ss_size = kAlternateStackSize;
        // ss_flags 0 makes sigaltstack enable the region rather than disable it.
        handler->sigstk_.ss_flags = 0;
        return handler;
    }();
    return shared;
}

template <class I>
CECrashSignalHandler<I>::~CECrashSignalHandler() {
    // The shared handler lives for the process; its stack may still be installed.
}

template <class I>
bool CECrashSignalHandler<I>::registerHandlerWithSignal(int signo, pf::ErrorPtr* error) {
    std::lock_guard lock(registrationMutex<I>());
    // sigaltstack affects only the calling thread, so whichever thread registers gets the shared
    // stack; repeated calls set the same region again.
    if (sigaltstack(&sigstk_, nullptr) != 0) {
        populate_posix_error<I>(error, errno, "Could not initialize alternative signal stack");
        return false;
    }
    // The stack above serves this thread only; every other thread gets one of its own.
    alternate_stacks_enable();
    auto& context = signal_context<I>();
    // The forwarding callback is appended on every call, even when the signal is already
    // installed, and it sits behind the prepended user callbacks. Registering SIGUSR2 twice leaves
    // two forwarding entries.
    context.callbacks.append({previous_action_callback<I>, nullptr});
    context.previous.set_reading(true);
    bool installed = false;
    for (auto* n = context.previous.head(); n; n = AsyncList<I, PreviousSignalAction>::next(n)) {
        if (n->value.signo == signo) installed = true;
    }
    context.previous.set_reading(false);
    // The check uses the recorded list rather than the current sigaction, so a handler someone
    // else installed since then is left in place.
    if (installed) return true;
    struct sigaction action {};
    action.sa_sigaction = signal_handler<I>;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK lets the handler run when the thread's own stack has overflowed. SA_SIGINFO
    // selects the three-argument sa_sigaction form. The empty mask blocks nothing beyond the
    // delivered signal.
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    PreviousSignalAction previous{signo, {}};
    // The action being replaced is stored in previous.action, where the forwarding callback can
    // find it later.
    if (sigaction(signo, &action, &previous.action) != 0) {
        populate_posix_error<I>(error, errno, "Failed to register signal handler");
        return false;
    }
    // A signal is recorded only after its handler is installed, so a failed sigaction leaves no
    // entry and a later call tries again.
    context.previous.append(previous);
    return true;
}

template <class I>
bool CECrashSignalHandler<I>::registerHandlerForSignal(int signo, SignalCallback callback,
                                                       void* context, pf::ErrorPtr* error) {
    // std::mutex is not recursive, so the lock is taken only after registration has released it.
    if (!registerHandlerWithSignal(signo, error)) return false;
    std::lock_guard lock(registrationMutex<I>());
    // Prepending puts the newest callback at the head: registering A and then B runs B first.
    signal_context<I>().callbacks.prepend({callback, context});
    return true;
}

template <class I>
void CECrashSignalHandler<I>::resetHandlers() {
    std::lock_guard lock(registrationMutex<I>());
    auto& context = signal_context<I>();
    while (auto* n = context.callbacks.head()) context.callbacks.remove(n);
    while (auto* n = context.previous.head()) context.previous.remove(n);
}

// The member definitions live in this file, so both instance types are instantiated here.
template class CECrashSignalHandler<RPT>;
template class CECrashSignalHandler<Tally>;

}  // namespace cecrash
