#pragma once

// Alternate signal stacks for every thread of the process, so that a stack overflow on any
// thread still reaches the crash handler (sigaltstack is per thread). Once enabled:
// - threads started later through pthread_create (which std::thread and the platform's queues,
//   timers and run loops go through) map a stack at start and unmap it at exit: this file
//   defines pthread_create, wraps the start routine and calls a sanitizer's interceptor when
//   one is linked in, else the next definition;
// - threads alive at enabling get one through the stop-the-world signal (ThreadStop.h), which
//   they run in their handler; one that blocks that signal gets none.
// A thread that already has an alternate stack (the application's, a sanitizer's) keeps it.

#include <cstddef>

namespace cecrash {

// The usable size of each thread's stack; a guard page below it catches a handler that runs
// off its end.
inline constexpr std::size_t kThreadAlternateStackSize = 65536;

// Turns the per-thread stacks on (later calls do nothing). Registration time only.
void alternate_stacks_enable();

// The calling thread's alternate stack: its size, or 0 when it has none.
std::size_t alternate_stack_size();

}  // namespace cecrash
