#pragma once

// The bridge from fault signals to Mach exception messages: its handlers take SIGSEGV and
// SIGBUS (EXC_BAD_ACCESS, first code 1 for an unmapped address, else 2), SIGILL
// (EXC_BAD_INSTRUCTION), SIGFPE (EXC_ARITHMETIC) and SIGTRAP (EXC_BREAKPOINT), with the fault
// address as second code, send the request to the thread's or task's exception port and wait
// for the answer. On success the thread goes on; otherwise the action that was there before
// the bridge is put back, so the fault repeats (a sent signal or a trap is raised again) and
// arrives as a signal. In a forked child the bridge steps aside the same way. Crash-time safe.

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "platform/darwin/MachPorts.h"

namespace pf::darwin {

// Installs the bridge's handlers once for this process (later calls succeed and do nothing).
kern_return_t exception_bridge_install();
// The machine context of thread while it waits in the bridge for its answer, or null.
const ucontext_t* exception_bridge_context(thread_t thread);
// The exception a signal stands for; false for a signal the bridge does not take.
bool exception_bridge_map(int signo, const siginfo_t* info, exception_type_t* type,
                          std::int64_t codes[2]);
// What the handler does for one signal.
void exception_bridge_handle(int signo, siginfo_t* info, void* context);

}  // namespace pf::darwin
