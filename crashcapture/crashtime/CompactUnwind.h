#pragma once

// The compact-unwind reader: finds the 32-bit encoding that covers a pc in an image's
// "__TEXT"/"__unwind_info" section (version 1: first-level index, regular and compressed
// second-level pages), decodes it for arm64, x86-64 or x86, and applies it to a thread state
// to give the caller's registers. Crash-time safe: the section is read through a memory
// object, the stack through the task's safe reads.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/MemoryObject.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

inline constexpr std::uint32_t kCpuTypeX86 = 7;
inline constexpr std::uint32_t kCompactUnwindMaxRegisters = 10;
inline constexpr std::uint32_t kCompactUnwindNoRegister = 0xffffffff;

struct CompactUnwindReader {
    const AsyncMobject* mobj;
    std::uint32_t cpu_type;
    struct {
        std::uint32_t version;
        std::uint32_t common_encodings_offset;
        std::uint32_t common_encodings_count;
        std::uint32_t personalities_offset;
        std::uint32_t personalities_count;
        std::uint32_t index_offset;
        std::uint32_t index_count;
    } header;
    const ByteOrder* byte_order;
};
template <class I>
using compact_unwind_reader = CompactUnwindReader;

// Entry types.
enum CompactUnwindType : std::uint32_t {
    kCompactFrame = 1,               // frame-based
    kCompactFramelessImmediate = 2,  // stack size in the encoding
    kCompactFramelessIndirect = 3,   // stack size in the function's code
    kCompactDwarf = 4,
    kCompactNone = 5,
};

struct CompactUnwindEntry {
    std::uint32_t type;
    std::uint32_t cpu_type;
    std::int64_t stack_offset;  // by type: offset to the saved registers, stack size,
                                // offset of the size immediate, or FDE offset
    std::uint32_t stack_adjust;
    std::uint32_t return_address_register;  // kCompactUnwindNoRegister: on the stack
    std::uint32_t register_count;
    std::uint32_t registers[kCompactUnwindMaxRegisters];  // kCompactUnwindNoRegister: skipped
};
template <class I>
using compact_unwind_entry = CompactUnwindEntry;

// 4 for another CPU type or version, 5 when the header does not fit in the section.
template <class I>
Status compact_unwind_reader_init(CompactUnwindReader* reader, const AsyncMobject* mobj,
                                  std::uint32_t cpuType);
// The encoding covering pcOffset (from the image's header): 0, 5 or 8.
template <class I>
Status compact_unwind_reader_find_entry(const CompactUnwindReader* reader, std::uint32_t pcOffset,
                                        std::uint32_t* functionOffset, std::uint32_t* encoding);
template <class I>
void compact_unwind_reader_free(CompactUnwindReader* reader);

// 0, 4 (mode not supported) or 5 (bad register code or permutation).
template <class I>
Status compact_unwind_entry_init(CompactUnwindEntry* entry, std::uint32_t cpuType,
                                 std::uint32_t encoding);
template <class I>
void compact_unwind_entry_free(CompactUnwindEntry* entry);

// Register codes 1 to 6 of a frameless permutation; 5 for a count of 7 or more.
template <class I>
Status compact_unwind_decode_permutation(std::uint32_t permutation, std::uint32_t count,
                                         std::uint32_t* codes);
template <class I>
std::uint32_t compact_unwind_encode_permutation(const std::uint32_t* codes, std::uint32_t count);

template <class I>
Status compact_unwind_apply(task_t task, std::uint64_t functionStart, const ThreadState* current,
                            const CompactUnwindEntry* entry, ThreadState* next);

// The frame reader of the cursor (frame statuses).
template <class I>
FrameStatus frame_read_compact_unwind(task_t task, ImageList<I>* images, const ThreadState* current,
                                      const ThreadState* previous, ThreadState* next);

}  // namespace cecrash
