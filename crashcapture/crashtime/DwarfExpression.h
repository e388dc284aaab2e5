#pragma once

// Evaluates the DWARF expressions of call-frame rules at crash time: a fixed 100-entry stack of
// the target's word width (a 32-bit and a 64-bit variant), registers from a thread state and
// memory through the task's safe reads. The accepted operations are the stack, arithmetic,
// comparison, branch, constant, register-based and dereferencing ones; anything else is 4.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/MemoryObject.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

inline constexpr std::uint32_t kDwarfStackDepth = 100;
// Operations one evaluation may execute. Real expressions run a few dozen; a corrupt one that
// jumps backwards would otherwise keep the crash handler spinning instead of ending the
// process.
inline constexpr std::uint32_t kDwarfOperationLimit = 10000;

// A window of instruction or expression bytes inside a memory object.
struct DwarfOpstream {
    const std::uint8_t* p;  // the current position
    const AsyncMobject* mobj;
    std::uint64_t target_start;
    std::uint64_t target_end;
    const std::uint8_t* local_start;
    const std::uint8_t* local_end;
    const ByteOrder* byte_order;
};
template <class I>
using dwarf_opstream = DwarfOpstream;

// Opens [base + offset, + length) of mobj: 0, or 5 when it overflows or leaves the object.
template <class I>
Status dwarf_opstream_init(DwarfOpstream* stream, const AsyncMobject* mobj, const ByteOrder* order,
                           std::uint64_t base, std::uint64_t offset, std::uint64_t length);

// Evaluates the expression [address + offset, + length) with the initial values pushed in
// order; 0 with *result the top of the stack, or 4, 5, 6, 8 or a read status (5 also after
// kDwarfOperationLimit operations).
template <class I>
Status dwarf_expression_eval_32(const AsyncMobject* mobj, task_t task, const ThreadState* state,
                                const ByteOrder* order, std::uint64_t address, std::uint64_t offset,
                                std::uint64_t length, const std::uint32_t* initial,
                                std::uint32_t initialCount, std::uint32_t* result);
template <class I>
Status dwarf_expression_eval_64(const AsyncMobject* mobj, task_t task, const ThreadState* state,
                                const ByteOrder* order, std::uint64_t address, std::uint64_t offset,
                                std::uint64_t length, const std::uint64_t* initial,
                                std::uint32_t initialCount, std::uint64_t* result);

// LEB128 values at address + offset inside mobj (at most ten bytes; a continuation bit on the
// tenth gives 4, a byte outside the object 5). *size gets the bytes read.
template <class I>
Status dwarf_read_uleb128(const AsyncMobject* mobj, std::uint64_t address, std::int64_t offset,
                          std::uint64_t* value, std::uint64_t* size);
template <class I>
Status dwarf_read_sleb128(const AsyncMobject* mobj, std::uint64_t address, std::int64_t offset,
                          std::int64_t* value, std::uint64_t* size);
// The same at a task address, through a 16 KiB mapping of their own.
template <class I>
Status dwarf_read_task_uleb128(task_t task, std::uint64_t address, std::int64_t offset,
                               std::uint64_t* value, std::uint64_t* size);
template <class I>
Status dwarf_read_task_sleb128(task_t task, std::uint64_t address, std::int64_t offset,
                               std::int64_t* value, std::uint64_t* size);

// size bytes (1, 2, 4 or 8) at address + offset through the byte order; 5 otherwise.
template <class I>
Status async_mobject_read_uint(const AsyncMobject* mobj, const ByteOrder* order,
                               std::uint64_t address, std::int64_t offset, std::uint32_t size,
                               std::uint64_t* value);

// Stream helpers shared with the call-frame reader; each gives 5 past the window's end.
namespace dwarf_stream {
template <class I>
bool at_end(const DwarfOpstream* s);
template <class I>
std::uint64_t position(const DwarfOpstream* s);  // target address
template <class I>
Status read_u8(DwarfOpstream* s, std::uint8_t* v);
template <class I>
Status read_uint(DwarfOpstream* s, std::uint32_t size, std::uint64_t* v);
template <class I>
Status read_uleb(DwarfOpstream* s, std::uint64_t* v);
template <class I>
Status read_sleb(DwarfOpstream* s, std::int64_t* v);
template <class I>
Status skip(DwarfOpstream* s, std::uint64_t n);
// Moves by a signed distance from the current position; 5 outside the window.
template <class I>
Status jump(DwarfOpstream* s, std::int64_t distance);
}  // namespace dwarf_stream

}  // namespace cecrash
