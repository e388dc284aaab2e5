#pragma once

// Registers the engine's process handler for fatal signals and users' callbacks with it. One
// shared instance per engine instance, created once; it owns the 64 KiB alternate signal
// stack, installed for the thread that registers (every other thread, alive or started later,
// gets one of its own: AlternateStacks.h). Registration runs on the caller's thread
// under a process-wide lock; the handler itself runs on the crashing thread (see
// SignalHandlerChain.h).

#include <signal.h>

#include <memory>

#include "crashcapture/crashtime/SignalHandlerChain.h"
#include "platform/Error.h"

namespace cecrash {

template <class I>
class CECrashSignalHandler {
public:
    static constexpr std::size_t kAlternateStackSize = 65536;

    // The shared handler; null when its stack could not be allocated.
    static std::shared_ptr<CECrashSignalHandler> sharedHandler();

    CECrashSignalHandler(const CECrashSignalHandler&) = delete;
    CECrashSignalHandler& operator=(const CECrashSignalHandler&) = delete;
    ~CECrashSignalHandler();

    // Installs the process handler for signo (once per signal) and puts callback first in the
    // chain. False with the registration's error when that fails.
    bool registerHandlerForSignal(int signo, SignalCallback callback, void* context,
                                  pf::ErrorPtr* error);
    // Installs the process handler for one signal and adds a forwarding callback.
    bool registerHandlerWithSignal(int signo, pf::ErrorPtr* error);
    // Empties the callback and previous-action lists; the process handlers stay installed.
    static void resetHandlers();

private:
    CECrashSignalHandler() = default;

    stack_t sigstk_{};
};

}  // namespace cecrash

using RPTCECrashSignalHandler = cecrash::CECrashSignalHandler<cecrash::RPT>;
using TallyCECrashSignalHandler = cecrash::CECrashSignalHandler<cecrash::Tally>;
