/*
 * Maps one thread's registers onto a flat index space for three layouts. Per-flavor tables give
 * each index a name, a storage field and a DWARF number, and the valid_regs bit set records which
 * indices hold known values. Every accessor switches on flavor, treats anything that is not 32-bit
 * ARM or x86-64 as arm64, and reaches storage through one field helper per layout. States come
 * from a CPU type, a signal's machine context, a suspended thread or the calling thread; the last
 * three all fill the x86-64 layout.
 */
#include "crashcapture/crashtime/ThreadState.h"

#include "platform/darwin/ThreadStop.h"

namespace cecrash {

namespace {

// These are the register counts that reg_count and the name tables use; the count field set by
// thread_state_init is separate.
constexpr std::uint32_t kArm64Count = 34;
constexpr std::uint32_t kArm32Count = 17;
constexpr std::uint32_t kX86Count = 21;

// Names are listed in index order, so index 32 is lr and index 33 is cpsr.
const char* const kArm64Names[kArm64Count] = {
    "pc",  "fp",  "sp",  "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",
    "x9",  "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20",
    "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "lr",  "cpsr"};
const char* const kArm32Names[kArm32Count] = {"pc",  "r7",  "sp",  "r0", "r1",  "r2",
                                              "r3",  "r4",  "r5",  "r6", "r8",  "r9",
                                              "r10", "r11", "r12", "lr", "cpsr"};
const char* const kX86Names[kX86Count] = {"rip", "rbp", "rsp", "rax",    "rbx", "rcx", "rdx",
                                          "rdi", "rsi", "r8",  "r9",     "r10", "r11", "r12",
                                          "r13", "r14", "r15", "rflags", "cs",  "fs",  "gs"};

// Registers a call preserves, as bit sets over the indices.
constexpr std::uint64_t kArm64CalleeSaved = (((1ull << 10) - 1) << 22) | (1ull << 1);
// Worked through the tables: arm64 keeps bits 22-31 (x19-x28) and bit 1 (fp). 32-bit ARM keeps
// bits 1, 7-10, 12 and 13 (r7, r4-r6, r8, r10, r11). x86-64 keeps bit 1 (rbp), bit 4 (rbx) and
// bits 13-16 (r12-r15).
constexpr std::uint64_t kArm32CalleeSaved = (1ull << 7) | (1ull << 8) | (1ull << 9) | (1ull << 1) |
                                            (1ull << 10) | (1ull << 12) | (1ull << 13);
constexpr std::uint64_t kX86CalleeSaved = (1ull << 1) | (1ull << 4) | (0xfull << 13);

// DWARF number -> register index.
constexpr std::uint32_t kX86Dwarf[16] = {3, 6, 5, 4, 8, 7, 1, 2, 9, 10, 11, 12, 13, 14, 15, 16};

// Any flavor other than 32-bit ARM or x86-64 falls back to the arm64 count, matching the default
// branch of every flavor switch in this file.
std::uint32_t countOf(const ThreadState* state) {
    switch (state->flavor) {
        case kFlavorArm32:
            return kArm32Count;
        case kFlavorX86_64:
            return kX86Count;
        default:
            return kArm64Count;
    }
}

// Maps an index to its field of the x86-64 layout in kX86Names order. The static_assert pins the
// structure at 21 eight-byte fields, matching the 21 names.
std::uint64_t* x86Field(ThreadState* state, std::uint32_t index) {
    auto& r = state->regs.x86_64;
    static_assert(sizeof r == 21 * 8);
    switch (index) {
        case 0:
            return &r.rip;
        case 1:
            return &r.rbp;
        case 2:
            return &r.rsp;
        case 3:
            return &r.rax;
        case 4:
            return &r.rbx;
        case 5:
            return &r.rcx;
        case 6:
            return &r.rdx;
        case 7:
            return &r.rdi;
        case 8:
            return &r.rsi;
        case 17:
            return &r.rflags;
        case 18:
            return &r.cs;
        case 19:
            return &r.fs;
        case 20:
            return &r.gs;
        default:
            // Indices 9-16 are reached by offset from r8 (9 gives r8, 16 gives r15). This holds
            // only while r8 to r15 are consecutive 64-bit fields.
            return &r.r8 + (index - 9);  // 9-16: r8-r15
    }
}

// Indices 3-31 land in x[0..28] (index 3 is x0, 31 is x28) and 32 is lr. cpsr (33) is a 32-bit
// field, so get and set handle it themselves rather than through this helper.
std::uint64_t* arm64Field(ThreadState* state, std::uint32_t index) {
    auto& r = state->regs.arm64;
    switch (index) {
        case 0:
            return &r.pc;
        case 1:
            return &r.fp;
        case 2:
            return &r.sp;
        case 32:
            return &r.lr;
        default:
            return &r.x[index - 3];
    }
}

// Index 1 is r7, so the general registers are split around it.
std::uint32_t* arm32Field(ThreadState* state, std::uint32_t index) {
    auto& r = state->regs.arm32;
    switch (index) {
        case 0:
            return &r.pc;
        case 1:
            return &r.r[7];
        case 2:
            return &r.sp;
        case 15:
            return &r.lr;
        case 16:
            return &r.cpsr;
        default:
            // Indices 3-9 give r0-r6 and 10-14 skip r7: index 10 is r[8], and index 14 is r[12].
            return index <= 9 ? &r.r[index - 3] : &r.r[index - 2];  // r0-r6, r8-r12
    }
}

}  // namespace

template <class I>
Status thread_state_init(ThreadState* state, std::uint32_t cpuType) {
    // Zeroing first leaves valid_regs at 0 and interrupted false, so a fresh state knows no
    // registers whatever the CPU type.
    memset<I>(state, 0, sizeof *state);
    // 2 marks a downward-growing stack for all three layouts.
    state->stack_direction = 2;
    switch (cpuType) {
        case kCpuTypeArm64:
            state->flavor = kFlavorArm64;
            state->count = 68;
            state->greg_size = 8;
            return kSuccess;
        case kCpuTypeArm:
            state->flavor = kFlavorArm32;
            state->count = 17;
            state->greg_size = 4;
            return kSuccess;
        case kCpuTypeX86_64:
            state->flavor = kFlavorX86_64;
            state->count = pf::darwin::x86_THREAD_STATE64_COUNT;
            state->greg_size = 8;
            return kSuccess;
        default:
            // The zeroed state is left behind on this path. Its flavor 0 falls to the arm64 branch
            // of the accessors.
            return kNotSupported;
    }
}

template <class I>
void thread_state_mcontext_init(ThreadState* state, const ucontext_t* context) {
    // The machine context is always read as x86-64. All 21 bits are then marked valid: (1 << 21) -
    // 1 sets bits 0-20.
    thread_state_init<I>(state, kCpuTypeX86_64);
    pf::darwin::x86StateFromContext(context, &state->regs.x86_64);
    state->valid_regs = (1ull << kX86Count) - 1;
}

template <class I>
Status thread_state_mach_thread_init(ThreadState* state, task_t task, thread_t thread) {
    thread_state_init<I>(state, kCpuTypeX86_64);
    if (pf::darwin::thread_get_state(task, thread, &state->regs.x86_64) !=
        pf::darwin::KERN_SUCCESS) {
        // On failure the state stays initialized as x86-64, but with no valid registers.
        return kInternal;
    }
    state->valid_regs = (1ull << kX86Count) - 1;
    return kSuccess;
}

template <class I>
void thread_state_copy(ThreadState* dest, const ThreadState* source) {
    *dest = *source;
}

template <class I>
void thread_state_clear_all_regs(ThreadState* state) {
    // Only the validity bits and the interrupted mark are dropped; the stored values stay until
    // overwritten.
    state->valid_regs = 0;
    state->interrupted = false;
}

template <class I>
void thread_state_clear_volatile_regs(ThreadState* state) {
    // Dropping interrupted makes frame_lookup_pc look a later frame up one byte back again.
    state->interrupted = false;
    switch (state->flavor) {
        case kFlavorArm32:
            // The values stay in place; only the bits outside the callee-saved mask are cleared.
            state->valid_regs &= kArm32CalleeSaved;
            break;
        case kFlavorX86_64:
            state->valid_regs &= kX86CalleeSaved;
            break;
        default:
            state->valid_regs &= kArm64CalleeSaved;
            break;
    }
}

template <class I>
bool thread_state_has_reg(const ThreadState* state, std::uint32_t index) {
    // The index < 64 check keeps the shift inside the 64-bit mask, so larger indices read as
    // unknown.
    return index < 64 && (state->valid_regs & (1ull << index)) != 0;
}

template <class I>
void thread_state_clear_reg(ThreadState* state, std::uint32_t index) {
    if (index < 64) state->valid_regs &= ~(1ull << index);
}

template <class I>
std::uint64_t thread_state_get_reg(const ThreadState* state, std::uint32_t index) {
    // The field helpers take a mutable state; here they are only read through.
    auto* s = const_cast<ThreadState*>(state);
    switch (state->flavor) {
        case kFlavorArm32:
            return *arm32Field(s, index);
        case kFlavorX86_64:
            return *x86Field(s, index);
        default:
            // cpsr is a 32-bit field, so arm64 index 33 is read from it directly and widened.
            return index == 33 ? state->regs.arm64.cpsr : *arm64Field(s, index);
    }
}

template <class I>
void thread_state_set_reg(ThreadState* state, std::uint32_t index, std::uint64_t value) {
    switch (state->flavor) {
        case kFlavorArm32:
            *arm32Field(state, index) = static_cast<std::uint32_t>(value);
            break;
        case kFlavorX86_64:
            *x86Field(state, index) = value;
            break;
        default:
            if (index == 33) {
                state->regs.arm64.cpsr = static_cast<std::uint32_t>(value);
            } else {
                *arm64Field(state, index) = value;
            }
            break;
    }
    // Writing a register marks it known, so set_reg is also how a state gains valid registers.
    state->valid_regs |= 1ull << index;
}

template <class I>
std::uint32_t thread_state_reg_count(const ThreadState* state) {
    return countOf(state);
}

template <class I>
const char* thread_state_reg_name(const ThreadState* state, std::uint32_t index) {
    switch (state->flavor) {
        case kFlavorArm32:
            // No bounds check is made here: index must be below thread_state_reg_count.
            return kArm32Names[index];
        case kFlavorX86_64:
            return kX86Names[index];
        default:
            return kArm64Names[index];
    }
}

template <class I>
std::uint32_t thread_state_stack_direction(const ThreadState* state) {
    return state->stack_direction;
}

template <class I>
std::uint64_t thread_state_greg_size(const ThreadState* state) {
    return state->greg_size;
}

template <class I>
bool thread_state_map_dwarf_to_reg(const ThreadState* state, std::uint64_t dwarf,
                                   std::uint32_t* index) {
    switch (state->flavor) {
        case kFlavorArm32:
            // For 32-bit ARM, DWARF 0-6 give indices 3-9 (r0-r6), 7 gives r7 at index 1, and 8-12
            // give 10-14 (r8-r12). Then 13 is sp, 14 is lr and 15 is pc.
            if (dwarf <= 6)
                *index = static_cast<std::uint32_t>(dwarf) + 3;
            else if (dwarf == 7)
                *index = 1;
            else if (dwarf <= 12)
                *index = static_cast<std::uint32_t>(dwarf) + 2;
            else if (dwarf == 13)
                *index = 2;
            else if (dwarf == 14)
                *index = 15;
            else if (dwarf == 15)
                *index = 0;
            else
                return false;
            return true;
        case kFlavorX86_64:
            // DWARF numbers 0-15 go through kX86Dwarf: for example, 0 gives 3 (rax), 6 gives 1
            // (rbp) and 7 gives 2 (rsp).
            if (dwarf >= 16) return false;
            *index = kX86Dwarf[dwarf];
            return true;
        default:
            // For arm64, DWARF 0-28 give indices 3-31 (x0-x28), 29 gives fp, 30 gives lr and 31
            // gives sp. pc and cpsr have no DWARF number.
            if (dwarf <= 28)
                *index = static_cast<std::uint32_t>(dwarf) + 3;
            else if (dwarf == 29)
                *index = 1;
            else if (dwarf == 30)
                *index = 32;
            else if (dwarf == 31)
                *index = 2;
            else
                return false;
            return true;
    }
}

template <class I>
bool thread_state_map_reg_to_dwarf(const ThreadState* state, std::uint32_t index,
                                   std::uint64_t* dwarf) {
    // The reverse mapping searches DWARF 0-31, which covers every number any layout maps, and the
    // first match wins. For example, x86-64 index 1 (rbp) is found at 6, while arm64 index 0 (pc)
    // is never hit, so false is returned.
    for (std::uint64_t d = 0; d < 32; ++d) {
        std::uint32_t r;
        if (thread_state_map_dwarf_to_reg<I>(state, d, &r) && r == index) {
            *dwarf = d;
            return true;
        }
    }
    return false;
}

template <class I>
Status thread_state_current(ThreadStateCallback callback, void* context) {
    // getcontext stores the callee-saved registers, rip and rsp only: the flags and segment
    // selectors are read here, and what it leaves out is 0 rather than stack garbage.
    ucontext_t uc;
    memset<I>(&uc, 0, sizeof uc);
    getcontext(&uc);
    std::uint64_t flags;
    std::uint16_t cs, fs, gs;
    // pushfq and popq copy rflags through the stack into a general register.
    asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
    asm volatile("movw %%cs, %0\n\tmovw %%fs, %1\n\tmovw %%gs, %2" : "=r"(cs), "=r"(fs), "=r"(gs));
    uc.uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(flags);
    // The kernel's layout of the shared word: cs in bits 0-15, gs 16-31, fs 32-47.
    uc.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>(
        std::uint64_t{cs} | (std::uint64_t{gs} << 16) | (std::uint64_t{fs} << 32));
    // state lives in this frame, so the pointer given to callback is valid only until callback
    // returns.
    ThreadState state;
    thread_state_mcontext_init<I>(&state, &uc);
    return callback(&state, context);
}

// Explicit instantiation for each instance tag; the templates are defined only in this file.
#define CECRASH_INSTANTIATE_THREAD_STATE(I)                                            \
    template Status thread_state_init<I>(ThreadState*, std::uint32_t);                 \
    template void thread_state_mcontext_init<I>(ThreadState*, const ucontext_t*);      \
    template Status thread_state_mach_thread_init<I>(ThreadState*, task_t, thread_t);  \
    template void thread_state_copy<I>(ThreadState*, const ThreadState*);              \
    template void thread_state_clear_all_regs<I>(ThreadState*);                        \
    template void thread_state_clear_volatile_regs<I>(ThreadState*);                   \
    template bool thread_state_has_reg<I>(const ThreadState*, std::uint32_t);          \
    template void thread_state_clear_reg<I>(ThreadState*, std::uint32_t);              \
    template std::uint64_t thread_state_get_reg<I>(const ThreadState*, std::uint32_t); \
    template void thread_state_set_reg<I>(ThreadState*, std::uint32_t, std::uint64_t); \
    template std::uint32_t thread_state_reg_count<I>(const ThreadState*);              \
    template const char* thread_state_reg_name<I>(const ThreadState*, std::uint32_t);  \
    template std::uint32_t thread_state_stack_direction<I>(const ThreadState*);        \
    template std::uint64_t thread_state_greg_size<I>(const ThreadState*);              \
    template bool thread_state_map_reg_to_dwarf<I>(const ThreadState*, std::uint32_t,  \
                                                   std::uint64_t*);                    \
    template bool thread_state_map_dwarf_to_reg<I>(const ThreadState*, std::uint64_t,  \
                                                   std::uint32_t*);                    \
    template Status thread_state_current<I>(ThreadStateCallback, void*);

CECRASH_INSTANTIATE_THREAD_STATE(RPT)
CECRASH_INSTANTIATE_THREAD_STATE(Tally)

}  // namespace cecrash
