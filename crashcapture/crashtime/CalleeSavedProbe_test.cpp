#include "crashcapture/crashtime/CalleeSavedProbe.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cecrash {
namespace {

using I = RPT;

void keepsEverything() {}

// Breaks the calling convention on purpose: r13 is not restored.
__attribute__((naked)) void clobbersR13() { asm volatile("xorq %r13, %r13\n\tretq"); }

TEST(CalleeSavedProbeTest, TellsWhichRegisterWasNotPreserved) {
    std::uint64_t sp = 0;
    auto frame = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    EXPECT_EQ(0u, callee_saved_probe<I>(keepsEverything, &sp));
    // The probe's stack pointer lies just below the caller's frame.
    EXPECT_LT(sp, frame);
    EXPECT_GT(sp + 4096, frame);
    EXPECT_EQ(0u, sp % 16);
    EXPECT_EQ(14u, callee_saved_probe<I>(clobbersR13, &sp));
}

}  // namespace
}  // namespace cecrash
