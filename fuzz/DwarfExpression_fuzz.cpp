// The DWARF expression evaluator over arbitrary expression bytes, in both widths, with a
// thread state and a small stack to read: every expression ends in a status, never a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crashcapture/crashtime/DwarfExpression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using I = cecrash::RPT;
    // An empty input leaves no expression to evaluate.
    if (size == 0) return 0;
    std::vector<std::uint8_t> code(data, data + size);
    std::uint64_t stack[32];
    // Each slot holds its own address, so values read from the stack lead back into it.
    for (std::uint64_t i = 0; i < 32; ++i) stack[i] = 0x7f0000 + i * 8;
    // The expression bytes are mapped at 0x10000, the base passed to the evaluators with offset 0
    // and length code.size().
    pf::darwin::TaskRegion regions[2] = {{0x10000, code.data(), code.size(), true},
                                         {0x7f0000, stack, sizeof stack, true}};
    pf::darwin::Task task{.regions = regions, .regionCount = 2};
    cecrash::AsyncMobject mobj;
    if (cecrash::async_mobject_init<I>(&mobj, &task, 0x10000, code.size(), true) !=
        cecrash::kSuccess) {
        return 0;
    }
    cecrash::ThreadState state;
    cecrash::thread_state_init<I>(&state, cecrash::kCpuTypeArm64);
    // Registers 0 to 19 point at stack slots 0 to 19, e.g. register 2 gets 0x7f0010.
    for (std::uint32_t r = 0; r < 20; ++r)
        cecrash::thread_state_set_reg<I>(&state, r, 0x7f0000 + 8 * r);
    const cecrash::ByteOrder* order = cecrash::byte_order_native<I>();
    // 0x7f0010 is the third stack slot, so an expression that dereferences the single initial
    // value reads mapped memory.
    std::uint64_t initial64 = 0x7f0010, result64 = 0;
    cecrash::dwarf_expression_eval_64<I>(&mobj, &task, &state, order, 0x10000, 0, code.size(),
                                         &initial64, 1, &result64);
    std::uint32_t initial32 = 0x7f0010, result32 = 0;
    // The same bytes run again through the 32-bit evaluator, so each input covers both widths.
    cecrash::dwarf_expression_eval_32<I>(&mobj, &task, &state, order, 0x10000, 0, code.size(),
                                         &initial32, 1, &result32);
    cecrash::async_mobject_free<I>(&mobj);
    return 0;
}
