/*
 * Tests the register-state helpers on the x86-64 host. Tables check per-CPU layouts, names,
 * storage, callee-saved sets and DWARF round trips, and a hand-built machine context checks where
 * fields land. thread_state_current is compared with the calling frame's stack and with the
 * registers of a suspended helper thread read through the thread API.
 */
#include "crashcapture/crashtime/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace cecrash {
namespace {

using I = RPT;

// Each register gets a distinct value, 0x1000 + index, so a shared or misplaced field shows up as
// a wrong value. Setting them also marks every index valid.
ThreadState full(std::uint32_t cpu) {
    ThreadState s;
    EXPECT_EQ(kSuccess, thread_state_init<I>(&s, cpu));
    for (std::uint32_t i = 0; i < thread_state_reg_count<I>(&s); ++i) {
        thread_state_set_reg<I>(&s, i, 0x1000 + i);
    }
    return s;
}

// Joins the names of the valid registers with spaces, in index order rather than register-number
// order; for example, arm64 gives "fp x19 ...".
std::string validNames(const ThreadState& s) {
    std::string out;
    for (std::uint32_t i = 0; i < thread_state_reg_count<I>(&s); ++i) {
        if (!thread_state_has_reg<I>(&s, i)) continue;
        if (!out.empty()) out += ' ';
        out += thread_state_reg_name<I>(&s, i);
    }
    return out;
}

TEST(ThreadStateTest, LayoutsByCpuType) {
    struct Case {
        std::uint32_t cpu;
        std::uint32_t count;
        std::uint64_t gregSize;
        const char* names012;
        const char* calleeSaved;
    };
    const Case kCases[] = {
        {kCpuTypeArm64, 34, 8, "pc fp sp", "fp x19 x20 x21 x22 x23 x24 x25 x26 x27 x28"},
        {kCpuTypeArm, 17, 4, "pc r7 sp", "r7 r4 r5 r6 r8 r10 r11"},
        {kCpuTypeX86_64, 21, 8, "rip rbp rsp", "rbp rbx r12 r13 r14 r15"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.names012);
        ThreadState s = full(c.cpu);
        EXPECT_EQ(c.count, thread_state_reg_count<I>(&s));
        EXPECT_EQ(c.gregSize, thread_state_greg_size<I>(&s));
        EXPECT_EQ(2u, thread_state_stack_direction<I>(&s));
        EXPECT_EQ(c.names012, std::string(thread_state_reg_name<I>(&s, 0)) + " " +
                                  thread_state_reg_name<I>(&s, 1) + " " +
                                  thread_state_reg_name<I>(&s, 2));
        for (std::uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(0x1000u + i, thread_state_get_reg<I>(&s, i)) << i;  // no two share storage
        }
        // Only callee-saved bits survive. For 32-bit ARM those are indices 1, 7-10, 12 and 13,
        // which read back as r7 r4 r5 r6 r8 r10 r11.
        thread_state_clear_volatile_regs<I>(&s);
        EXPECT_EQ(c.calleeSaved, validNames(s));
    }
    ThreadState s;
    // 7 matches none of the three CPU type constants, so init reports it unsupported.
    EXPECT_EQ(kNotSupported, thread_state_init<I>(&s, 7));
}

TEST(ThreadStateTest, ArmKeepsThirtyTwoBits) {
    ThreadState s;
    thread_state_init<I>(&s, kCpuTypeArm);
    // A value wider than 32 bits shows the truncation on store.
    thread_state_set_reg<I>(&s, 3, 0x123456789ull);
    EXPECT_EQ(0x23456789u, thread_state_get_reg<I>(&s, 3));
    thread_state_clear_reg<I>(&s, 3);
    EXPECT_FALSE(thread_state_has_reg<I>(&s, 3));
}

TEST(ThreadStateTest, DwarfNumbers) {
    struct Case {
        std::uint32_t cpu;
        std::uint64_t dwarf;
        bool mapped;
        const char* name;
    };
    const Case kCases[] = {
        {kCpuTypeArm64, 30, true, "lr"},  {kCpuTypeArm64, 29, true, "fp"},
        {kCpuTypeArm64, 31, true, "sp"},  {kCpuTypeArm64, 0, true, "x0"},
        {kCpuTypeArm64, 32, false, ""},   {kCpuTypeArm, 7, true, "r7"},
        {kCpuTypeArm, 8, true, "r8"},     {kCpuTypeArm, 15, true, "pc"},
        {kCpuTypeArm, 16, false, ""},     {kCpuTypeX86_64, 0, true, "rax"},
        {kCpuTypeX86_64, 1, true, "rdx"}, {kCpuTypeX86_64, 6, true, "rbp"},
        {kCpuTypeX86_64, 7, true, "rsp"}, {kCpuTypeX86_64, 15, true, "r15"},
        {kCpuTypeX86_64, 16, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cpu) + "/" + std::to_string(c.dwarf));
        ThreadState s;
        thread_state_init<I>(&s, c.cpu);
        std::uint32_t index = 0;
        // ASSERT ends the case on a mapping mismatch, so an unmapped index is never used for a
        // name lookup.
        ASSERT_EQ(c.mapped, thread_state_map_dwarf_to_reg<I>(&s, c.dwarf, &index));
        if (!c.mapped) continue;
        EXPECT_STREQ(c.name, thread_state_reg_name<I>(&s, index));
        // back starts at 99, so a call that returned true without writing would fail the
        // comparison.
        std::uint64_t back = 99;
        EXPECT_TRUE(thread_state_map_reg_to_dwarf<I>(&s, index, &back));
        EXPECT_EQ(c.dwarf, back);
    }
    ThreadState arm64;
    thread_state_init<I>(&arm64, kCpuTypeArm64);
    std::uint64_t d;
    // arm64 pc has no DWARF number, and cpsr is index 33, which no number in 0-31 maps to, so the
    // reverse search finds neither.
    EXPECT_FALSE(thread_state_map_reg_to_dwarf<I>(&arm64, 0, &d));   // pc
    EXPECT_FALSE(thread_state_map_reg_to_dwarf<I>(&arm64, 33, &d));  // cpsr
}

TEST(ThreadStateTest, FromAMachineContext) {
    ucontext_t uc;
    std::memset(&uc, 0, sizeof uc);
    uc.uc_mcontext.gregs[REG_RIP] = 0x401000;
    uc.uc_mcontext.gregs[REG_RBP] = 0x7ff0;
    uc.uc_mcontext.gregs[REG_RSP] = 0x7fe0;
    uc.uc_mcontext.gregs[REG_R12] = 12;
    // Within the shared word, cs 0x33 is in bits 0-15, gs 5 in bits 16-31 and fs 4 in bits 32-47.
    uc.uc_mcontext.gregs[REG_CSGSFS] = 0x0000000400050033;  // fs 4, gs 5, cs 0x33
    ThreadState s;
    thread_state_mcontext_init<I>(&s, &uc);
    EXPECT_EQ(21u, thread_state_reg_count<I>(&s));
    EXPECT_EQ(0x401000u, thread_state_get_reg<I>(&s, 0));
    EXPECT_EQ(0x7ff0u, thread_state_get_reg<I>(&s, 1));
    EXPECT_EQ(0x7fe0u, thread_state_get_reg<I>(&s, 2));
    // Index 13 is r12 in the x86-64 order.
    EXPECT_EQ(12u, thread_state_get_reg<I>(&s, 13));
    EXPECT_EQ(0x33u, thread_state_get_reg<I>(&s, 18));
    EXPECT_EQ(4u, thread_state_get_reg<I>(&s, 19));
    EXPECT_EQ(5u, thread_state_get_reg<I>(&s, 20));
    for (std::uint32_t i = 0; i < 21; ++i) EXPECT_TRUE(thread_state_has_reg<I>(&s, i));
}

TEST(ThreadStateTest, CapturesTheCallingThread) {
    std::uint64_t sp = 0;
    Status result = thread_state_current<I>(
        [](ThreadState* state, void* context) {
            *static_cast<std::uint64_t*>(context) = thread_state_get_reg<I>(state, 2);
            // Returning a status other than success shows that thread_state_current passes the
            // callback's result through unchanged.
            return kNotFound;
        },
        &sp);
    EXPECT_EQ(kNotFound, result);
    auto here = reinterpret_cast<std::uint64_t>(&sp);
    // The captured sp must fall within 64 KiB (1 << 16) of a local of the calling frame.
    EXPECT_NEAR(static_cast<double>(here), static_cast<double>(sp), 1 << 16);
}

// The flags and segment selectors of the calling thread are the ones the kernel shows for a
// stopped thread (read from its signal frame), not whatever the stack held.
TEST(ThreadStateTest, CapturesFlagsAndSelectorsOfTheCallingThread) {
    std::uint64_t own[4];
    thread_state_current<I>(
        [](ThreadState* state, void* context) {
            for (std::uint32_t i = 0; i < 4; ++i) {
                // Indices 17-20 are rflags, cs, fs and gs.
                static_cast<std::uint64_t*>(context)[i] = thread_state_get_reg<I>(state, 17 + i);
            }
            return kSuccess;
        },
        own);
    std::atomic<bool> stop{false};
    std::atomic<thread_t> id{0};
    std::thread helper([&] {
        // The helper publishes its own thread port and spins until told to stop, giving a live
        // thread that can be suspended and read.
        id = pf::darwin::mach_thread_self();
        while (!stop) std::this_thread::yield();
    });
    while (id == 0) std::this_thread::yield();
    task_t task = pf::darwin::mach_task_self();
    ASSERT_EQ(pf::darwin::KERN_SUCCESS, pf::darwin::thread_suspend(task, id));
    ThreadState other;
    Status status = thread_state_mach_thread_init<I>(&other, task, id);
    // Resume and join come before the status assert, so a failed read still leaves the helper
    // resumed and joined.
    pf::darwin::thread_resume(task, id);
    stop = true;
    helper.join();
    ASSERT_EQ(kSuccess, status);
    // Arithmetic flags differ from place to place; the fixed bit, IF and the rest do not.
    constexpr std::uint64_t kSystemFlags = ~std::uint64_t{0x8d5};
    // 0x202 covers the fixed bit and IF named above, and both must be set in the captured flags.
    EXPECT_EQ(0x202u, own[0] & 0x202u);
    EXPECT_EQ(thread_state_get_reg<I>(&other, 17) & kSystemFlags, own[0] & kSystemFlags);
    for (std::uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(thread_state_get_reg<I>(&other, 17 + i), own[i])
            << thread_state_reg_name<I>(&other, 17 + i);
    }
}

}  // namespace
}  // namespace cecrash
