#pragma once

// A check that a function preserves the registers a call must preserve: the probe loads fixed
// patterns into rbx and r12 to r15, stores its stack pointer, calls the function, and compares
// the registers afterwards. Its call-frame information describes where it saved the caller's
// registers, so unwinders can be checked against it too.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

// The patterns, in the order rbx, r12, r13, r14, r15.
inline constexpr std::uint64_t kProbePatterns[5] = {0x1234567887654321ull, 0x02468aceeca86420ull,
                                                    0x13579bdffdb97531ull, 0x1122334455667788ull,
                                                    0x0022446688aaccee};
// Their register indices in an x86-64 thread state.
inline constexpr std::uint32_t kProbeRegisters[5] = {4, 13, 14, 15, 16};

// Calls function with the patterns loaded; *stackPointer gets the probe's stack pointer at the
// call (the call pushes the return address just below it). Returns 0 when all five registers
// still hold their patterns, else the thread-state index of the first that does not.
template <class I>
std::uint32_t callee_saved_probe(void (*function)(), std::uint64_t* stackPointer);

}  // namespace cecrash
