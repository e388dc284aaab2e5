// The DWARF call-frame reader over an arbitrary section: 8 bytes of pc, 1 byte choosing the
// target width and section kind, 8 bytes seeding the register values, then the section.
// Finding the FDE, parsing, running the program and applying it must end in a status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crashcapture/crashtime/DwarfFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using I = cecrash::RPT;
    // 8 bytes of pc, 1 flag byte, 8 bytes of seed and at least one section byte make 18.
    if (size < 18) return 0;
    std::uint64_t pc, seed;
    std::memcpy(&pc, data, 8);
    // The seed starts at byte 9, skipping the flag byte at 8.
    std::memcpy(&seed, data + 9, 8);
    // Bit 0 clear selects 64-bit and bit 1 selects the debug-frame kind, e.g. a flag byte of 3
    // gives a 32-bit debug-frame section.
    bool m64 = !(data[8] & 1);
    bool debugFrame = data[8] & 2;
    constexpr std::uint64_t kSection = 0x40000;
    // The section is everything after the seed, from byte 17 on.
    std::vector<std::uint8_t> section(data + 17, data + size);
    std::uint64_t stack[32];
    for (std::uint64_t i = 0; i < 32; ++i) stack[i] = 0x7f0000 + i * 8;
    pf::darwin::TaskRegion regions[2] = {{kSection, section.data(), section.size(), true},
                                         {0x7f0000, stack, sizeof stack, true}};
    pf::darwin::Task task{.regions = regions, .regionCount = 2};
    cecrash::AsyncMobject mobj;
    if (cecrash::async_mobject_init<I>(&mobj, &task, kSection, section.size(), true) !=
        cecrash::kSuccess) {
        return 0;
    }
    const cecrash::ByteOrder* order = cecrash::byte_order_native<I>();
    cecrash::FrameReaderRecord reader;
    cecrash::frame_reader_init<I>(&reader, &mobj, order, m64, debugFrame);
    cecrash::DwarfFdeInfo fde;
    if (cecrash::frame_reader_find_entry<I>(&reader, 0, pc, &fde) == cecrash::kSuccess) {
        cecrash::DwarfPtrState ptr;
        cecrash::dwarf_ptr_state_init<I>(&ptr, order);
        cecrash::DwarfCieInfo cie;
        // Parser and evaluator are chosen by width once, so both widths go through the one path
        // below.
        auto parse = m64 ? cecrash::dwarf_cie_parse_64<I> : cecrash::dwarf_cie_parse_32<I>;
        auto eval =
            m64 ? cecrash::dwarf_cfa_program_eval_64<I> : cecrash::dwarf_cfa_program_eval_32<I>;
        cecrash::DwarfCfaState state;
        cecrash::dwarf_cfa_state_init<I>(&state);
        // The CIE lives at the section base plus the FDE's CIE offset; its initial instructions
        // run first and the FDE's instructions then build on the same state, and the chain stops
        // at the first step that fails.
        if (parse(&cie, &mobj, order, &ptr, kSection + fde.cie_offset) == cecrash::kSuccess &&
            eval(&state, &mobj, pc, fde.pc_start, &cie, &ptr, order, kSection,
                 cie.initial_instructions_offset,
                 cie.initial_instructions_length) == cecrash::kSuccess &&
            eval(&state, &mobj, pc, fde.pc_start, &cie, &ptr, order, kSection,
                 fde.instructions_offset, fde.instructions_length) == cecrash::kSuccess) {
            cecrash::ThreadState current, next;
            // The target register set follows the width: arm64 for 64-bit, arm for 32-bit.
            cecrash::thread_state_init<I>(&current,
                                          m64 ? cecrash::kCpuTypeArm64 : cecrash::kCpuTypeArm);
            for (std::uint32_t r = 0; r < cecrash::thread_state_reg_count<I>(&current); ++r) {
                // Register r is set only when seed bit r % 64 is set, to stack slot (seed + r) %
                // 24; e.g. seed 5, register 0: bit 0 is set, so it gets 0x7f0000 + 8 * 5 =
                // 0x7f0028.
                if (seed >> (r % 64) & 1) {
                    cecrash::thread_state_set_reg<I>(&current, r, 0x7f0000 + 8 * ((seed + r) % 24));
                }
            }
            auto apply =
                m64 ? cecrash::dwarf_cfa_state_apply_64<I> : cecrash::dwarf_cfa_state_apply_32<I>;
            // Its status is ignored: applying only has to return.
            apply(&state, &task, &cie, &current, order, &next);
        }
    }
    // Reached only after a successful init, on every path past it.
    cecrash::async_mobject_free<I>(&mobj);
    return 0;
}
