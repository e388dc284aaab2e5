/*
 * Runs the per-instance signal callback chain at crash time. signal_handler walks the callback
 * list from its head through dispatch, and each callback gets a SignalNext that re-enters dispatch
 * at the following node. A signal that no callback handles is re-raised with the default action.
 * previous_action_callback sits in that list: it lets later callbacks try first, then runs the
 * action saved for the signal in the second list.
 */
#include "crashcapture/crashtime/SignalHandlerChain.h"

namespace cecrash {

namespace {

template <class I>
bool dispatch(int signo, siginfo_t* info, void* uap, void* current) {
    auto& list = signal_context<I>().callbacks;
    using List = AsyncList<I, SignalCallbackEntry>;
    list.set_reading(true);
    // A null current starts the walk at the head. Otherwise current is the node whose callback
    // forwarded, so the walk resumes at the node after it.
    auto* node = current ? List::next(static_cast<typename List::Node*>(current)) : list.head();
    if (!node) {
        list.set_reading(false);
        return false;
    }
    // The continuation carries this node as its context, so forwarding from the callback re-enters
    // dispatch at the next node. The last node gets a null next, and forwarding from it returns
    // false.
    SignalNext next{dispatch<I>, node};
    bool handled = node->value.callback(signo, info, uap, node->value.context,
                                        List::next(node) ? &next : nullptr);
    // The reading flag is cleared on both return paths, after the callback has finished.
    list.set_reading(false);
    return handled;
}

}  // namespace

template <class I>
SignalContext<I>& signal_context() {
    static constinit SignalContext<I> context{};  // no guard, no allocation
    return context;
}

template <class I>
void signal_context_destroy() {
    signal_context<I>().callbacks.destroy();
    signal_context<I>().previous.destroy();
}

template <class I>
void signal_handler(int signo, siginfo_t* info, void* uap) {
    if (dispatch<I>(signo, info, uap, nullptr)) return;
    // Nothing handled it: raised again with the default action, or it would come straight
    // back to this handler.
    struct sigaction fallback;
    fallback.sa_handler = SIG_DFL;
    fallback.sa_flags = 0;
    sigemptyset(&fallback.sa_mask);
    // sa_flags 0 drops SA_SIGINFO and the empty mask adds no blocked signals, so the raise below
    // gets the system default for this signal.
    sigaction(signo, &fallback, nullptr);
    raise(signo);
}

template <class I>
bool signal_handler_forward(const SignalNext* next, int signo, siginfo_t* info, void* uap) {
    if (!next) return false;
    return next->function(signo, info, uap, next->context);
}

template <class I>
bool previous_action_callback(int signo, siginfo_t* info, void* uap, void*,
                              const SignalNext* next) {
    // Later callbacks see the signal first; the saved previous action runs only when none of them
    // handled it.
    if (next && signal_handler_forward<I>(next, signo, info, uap)) return true;
    auto& list = signal_context<I>().previous;
    using List = AsyncList<I, PreviousSignalAction>;
    list.set_reading(true);
    struct sigaction action;
    bool found = false;
    // The first entry with a matching signo wins.
    for (auto* n = list.head(); n; n = List::next(n)) {
        if (n->value.signo == signo) {
            action = n->value.action;
            found = true;
            break;
        }
    }
    // The action is copied out before the reading flag is cleared, so the previous handler runs
    // after the list is no longer being read.
    list.set_reading(false);
    if (!found) return false;
    if (action.sa_flags & SA_SIGINFO) {
        action.sa_sigaction(signo, info, uap);
        return true;
    }
    // SIG_IGN counts as handled, so signal_handler returns quietly. SIG_DFL returns false, so
    // signal_handler restores the default and re-raises.
    if (action.sa_handler == SIG_IGN) return true;
    if (action.sa_handler == SIG_DFL) return false;
    action.sa_handler(signo);
    return true;
}

#define CECRASH_INSTANTIATE_SIGNALS(I)                                                  \
    template class AsyncList<I, SignalCallbackEntry>;                                   \
    template class AsyncList<I, PreviousSignalAction>;                                  \
    template SignalContext<I>& signal_context<I>();                                     \
    template void signal_context_destroy<I>();                                          \
    template void signal_handler<I>(int, siginfo_t*, void*);                            \
    template bool signal_handler_forward<I>(const SignalNext*, int, siginfo_t*, void*); \
    template bool previous_action_callback<I>(int, siginfo_t*, void*, void*, const SignalNext*);

// Each instance tag gets its own lists and functions, since the template definitions exist only in
// this file.
CECRASH_INSTANTIATE_SIGNALS(RPT)
CECRASH_INSTANTIATE_SIGNALS(Tally)

}  // namespace cecrash

// Fixed names bind each instance's template, so the handler can be installed with the system and
// the forwarder handed to callbacks.
void RPTcecrash_signal_handler(int signo, siginfo_t* info, void* uap) {
    cecrash::signal_handler<cecrash::RPT>(signo, info, uap);
}

bool RPTCECrashSignalHandlerForward(const cecrash::SignalNext* next, int signo, siginfo_t* info,
                                    void* uap) {
    return cecrash::signal_handler_forward<cecrash::RPT>(next, signo, info, uap);
}

void Tallycecrash_signal_handler(int signo, siginfo_t* info, void* uap) {
    cecrash::signal_handler<cecrash::Tally>(signo, info, uap);
}

bool TallyCECrashSignalHandlerForward(const cecrash::SignalNext* next, int signo, siginfo_t* info,
                                      void* uap) {
    return cecrash::signal_handler_forward<cecrash::Tally>(next, signo, info, uap);
}
