#pragma once

// One thread's register set in the form every frame reader shares: which registers are known,
// their names and order, which survive a call, and their DWARF numbers. Three layouts, chosen
// by the flavor: arm64 (6), 32-bit ARM (9) and x86-64 (4, this host). Indices 0, 1 and 2 are
// always the instruction, frame and stack pointers. Plain values; crash-time safe.

#include <ucontext.h>

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

inline constexpr std::uint32_t kCpuTypeArm64 = 0x0100000c;
inline constexpr std::uint32_t kCpuTypeArm = 12;
inline constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;

inline constexpr std::uint32_t kFlavorArm64 = 6;
inline constexpr std::uint32_t kFlavorArm32 = 9;
inline constexpr std::uint32_t kFlavorX86_64 = 4;

struct Arm64Registers {
    std::uint64_t x[29];
    std::uint64_t fp, lr, sp, pc;
    std::uint32_t cpsr;
    std::uint32_t pad;
};
struct Arm32Registers {
    std::uint32_t r[13];
    std::uint32_t sp, lr, pc, cpsr;
};

struct ThreadState {
    std::uint32_t stack_direction;  // 2: grows down, 1: up
    std::uint64_t greg_size;
    std::uint64_t valid_regs;  // bit n: register n is known
    std::uint32_t flavor;
    std::uint32_t count;
    // The frame was interrupted by a signal, so its pc is exact rather than a return address.
    // Set by the reader that produced the frame; clearing registers clears it.
    bool interrupted;
    union {
        Arm64Registers arm64;
        Arm32Registers arm32;
        pf::darwin::x86_thread_state64_t x86_64;
    } regs;
};
template <class I>
using thread_state = ThreadState;

// An empty set for the CPU type; 4 for a type other than arm64, ARM and x86-64.
template <class I>
Status thread_state_init(ThreadState* state, std::uint32_t cpuType);
// Every register of a signal handler's machine context (this host's), all valid.
template <class I>
void thread_state_mcontext_init(ThreadState* state, const ucontext_t* context);
// Every register of a suspended thread of the task; 6 when they cannot be read.
template <class I>
Status thread_state_mach_thread_init(ThreadState* state, task_t task, thread_t thread);
template <class I>
void thread_state_copy(ThreadState* dest, const ThreadState* source);
template <class I>
void thread_state_clear_all_regs(ThreadState* state);
// Clears every register that a call does not preserve.
template <class I>
void thread_state_clear_volatile_regs(ThreadState* state);
template <class I>
bool thread_state_has_reg(const ThreadState* state, std::uint32_t index);
template <class I>
void thread_state_clear_reg(ThreadState* state, std::uint32_t index);
// index must be below thread_state_reg_count.
template <class I>
std::uint64_t thread_state_get_reg(const ThreadState* state, std::uint32_t index);
template <class I>
void thread_state_set_reg(ThreadState* state, std::uint32_t index, std::uint64_t value);
template <class I>
std::uint32_t thread_state_reg_count(const ThreadState* state);
template <class I>
const char* thread_state_reg_name(const ThreadState* state, std::uint32_t index);
template <class I>
std::uint32_t thread_state_stack_direction(const ThreadState* state);
template <class I>
std::uint64_t thread_state_greg_size(const ThreadState* state);
template <class I>
bool thread_state_map_reg_to_dwarf(const ThreadState* state, std::uint32_t index,
                                   std::uint64_t* dwarf);
template <class I>
bool thread_state_map_dwarf_to_reg(const ThreadState* state, std::uint64_t dwarf,
                                   std::uint32_t* index);

// The address to look a frame's pc up at: a return address may lie past its call's function
// (after a call that never returns), so frames above the first are looked up one byte back,
// unless the frame came out of a signal frame (its pc is exact).
inline std::uint64_t frame_lookup_pc(const ThreadState* current, const ThreadState* previous,
                                     std::uint64_t pc) {
    return previous && !current->interrupted && pc > 0 ? pc - 1 : pc;
}

// Captures the calling thread's registers, builds a state from them and calls callback with
// it; returns what callback returns.
using ThreadStateCallback = Status (*)(ThreadState* state, void* context);
template <class I>
Status thread_state_current(ThreadStateCallback callback, void* context);

}  // namespace cecrash
