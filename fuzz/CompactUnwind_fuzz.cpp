// The compact-unwind reader over an arbitrary section: 4 bytes of pc offset, 1 byte choosing
// the architecture, then the section. Finding, decoding and applying the entry (over a small
// stack) must end in a status, never a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crashcapture/crashtime/CompactUnwind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using I = cecrash::RPT;
    // Needs 4 bytes of pc, 1 selector byte and at least one section byte, so the section handed to
    // the reader is never empty.
    if (size < 6) return 0;
    std::uint32_t pc;
    std::memcpy(&pc, data, 4);
    // Only the low bit of byte 4 counts: an odd byte picks x86_64 and an even one arm64.
    std::uint32_t cpu = data[4] & 1 ? cecrash::kCpuTypeX86_64 : cecrash::kCpuTypeArm64;
    std::vector<std::uint8_t> section(data + 5, data + size);
    std::uint64_t stack[32];
    // Each slot holds its own address (0x7f0000, 0x7f0008, ...), so a value loaded from the stack
    // points back into it.
    for (std::uint64_t i = 0; i < 32; ++i) stack[i] = 0x7f0000 + i * 8;
    // The section sits at 0x10000 and the stack at 0x7f0000; the task can read only these two
    // regions.
    pf::darwin::TaskRegion regions[2] = {{0x10000, section.data(), section.size(), true},
                                         {0x7f0000, stack, sizeof stack, true}};
    pf::darwin::Task task{.regions = regions, .regionCount = 2};
    cecrash::AsyncMobject mobj;
    if (cecrash::async_mobject_init<I>(&mobj, &task, 0x10000, section.size(), true) !=
        cecrash::kSuccess) {
        return 0;
    }
    cecrash::CompactUnwindReader reader;
    std::uint32_t function = 0, encoding = 0;
    if (cecrash::compact_unwind_reader_init<I>(&reader, &mobj, cpu) == cecrash::kSuccess &&
        cecrash::compact_unwind_reader_find_entry<I>(&reader, pc, &function, &encoding) ==
            cecrash::kSuccess) {
        cecrash::CompactUnwindEntry entry;
        if (cecrash::compact_unwind_entry_init<I>(&entry, cpu, encoding) == cecrash::kSuccess) {
            cecrash::ThreadState state, next;
            cecrash::thread_state_init<I>(&state, cpu);
            for (std::uint32_t r = 0; r < cecrash::thread_state_reg_count<I>(&state); ++r) {
                // Registers cycle through the first 16 stack slots, e.g. register 17 gets 0x7f0000
                // + 8 * 1 = 0x7f0008.
                cecrash::thread_state_set_reg<I>(&state, r, 0x7f0000 + 8 * (r % 16));
            }
            // The found function is an offset into the section, so it is rebased onto 0x10000.
            cecrash::compact_unwind_apply<I>(&task, 0x10000 + function, &state, &entry, &next);
        }
    }
    // Reached only after a successful init, whether or not an entry was found or applied.
    cecrash::async_mobject_free<I>(&mobj);
    return 0;
}
