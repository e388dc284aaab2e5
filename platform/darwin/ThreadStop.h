#pragma once

// Stop-the-world for the own process: suspending another thread sends it a reserved real-time
// signal whose handler stores the thread's registers in a preallocated slot and waits on a
// futex until the thread is resumed. A thread that does not answer within 100 ms (it blocks
// the signal, or is stuck in the kernel) counts as unreadable for that suspension. Everything
// here is crash-time safe: no heap, no locks, only system calls and atomics.

#include <ucontext.h>

#include <cstdint>

#include "platform/darwin/Mach.h"

namespace pf::darwin {

// The real-time signal reserved for stopping threads.
int threadStopSignal();

// Converts a signal handler's machine context into the kernel's register block.
void x86StateFromContext(const ucontext_t* context, x86_thread_state64_t* state);

// Asks thread to stop; the answer is awaited by ownThreadGetState. Fails for the calling
// thread, a thread already stopped, a thread that no longer exists, or when every slot is busy.
// With run, the thread calls run(argument, context) in its signal handler before it answers
// (it must be async-signal-safe); context is the handler's, so what run changes there (such
// as uc_stack, which the kernel reinstalls on return) holds once the thread goes on. A thread
// that never answers never runs it.
kern_return_t ownThreadSuspend(thread_t thread, void (*run)(void*, ucontext_t*) = nullptr,
                               void* argument = nullptr);
// The registers of a suspended thread, waiting for its answer until 100 ms after the suspend;
// fails when it did not answer in time (and keeps failing until it is resumed).
kern_return_t ownThreadGetState(thread_t thread, x86_thread_state64_t* state);
// Lets a suspended thread go (also one that never answered).
kern_return_t ownThreadResume(thread_t thread);

}  // namespace pf::darwin
