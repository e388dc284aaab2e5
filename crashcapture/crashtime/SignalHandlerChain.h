#pragma once

// The crash-time half of the signal handler chain: the one process handler installed for
// each fatal signal, which runs the registered callbacks in order (users' first, newest
// first, then the forwarding callbacks that hand the signal to the handler installed before
// the engine), and re-raises a signal no callback handled with its default action restored.
// Lists live in a per-instance context that registrations fill (CECrashSignalHandler.h).

#include <signal.h>

#include "crashcapture/crashtime/AsyncList.h"
#include "crashcapture/crashtime/Instance.h"

namespace cecrash {

// Where a callback passes the signal on; null for the last callback.
struct SignalNext {
    bool (*function)(int signo, siginfo_t* info, void* uap, void* context);
    void* context;
};

// Returns true when it handled the signal.
using SignalCallback = bool (*)(int signo, siginfo_t* info, void* uap, void* context,
                                const SignalNext* next);

struct SignalCallbackEntry {
    SignalCallback callback;
    void* context;
};

struct PreviousSignalAction {
    int signo;
    struct sigaction action;
};

template <class I>
struct SignalContext {
    AsyncList<I, SignalCallbackEntry> callbacks;
    AsyncList<I, PreviousSignalAction> previous;
};

// The instance's lists (zero at start-up; freed at process exit by signal_context_destroy).
template <class I>
SignalContext<I>& signal_context();
template <class I>
void signal_context_destroy();

// The handler installed with the system.
template <class I>
void signal_handler(int signo, siginfo_t* info, void* uap);
// Passes the signal to next; false when there is none.
template <class I>
bool signal_handler_forward(const SignalNext* next, int signo, siginfo_t* info, void* uap);
// Forwards to next, then to the action installed before the engine for this signal.
template <class I>
bool previous_action_callback(int signo, siginfo_t* info, void* uap, void* context,
                              const SignalNext* next);

}  // namespace cecrash

// The names handed to the system and to callbacks, one per instance.
void RPTcecrash_signal_handler(int signo, siginfo_t* info, void* uap);
bool TallyCECrashSignalHandlerForward(const cecrash::SignalNext* next, int signo, siginfo_t* info,
                                      void* uap);
void Tallycecrash_signal_handler(int signo, siginfo_t* info, void* uap);
bool RPTCECrashSignalHandlerForward(const cecrash::SignalNext* next, int signo, siginfo_t* info,
                                    void* uap);
