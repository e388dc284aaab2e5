#pragma once

// A memory object: a read-only view of a range of a task's memory in this process, so that
// parsers can follow target pointers without copying and check every range before touching
// it. Pages are the task's run-time page size. Crash-time safe.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

struct AsyncMobject {
    task_t task;
    std::uint64_t address;       // where task_address is seen in this process
    std::uint64_t task_address;  // the first requested target address
    std::uint64_t length;        // usable from task_address; may be shorter than asked
    std::int64_t slide;          // task_address - address
    std::uint64_t vm_address;    // page-aligned start of the view
    std::uint64_t vm_length;
};
template <class I>
using async_mobject = AsyncMobject;

// Maps [taskAddress, taskAddress + length). Without requireFull a range whose tail is not
// readable gives a shorter object; with it, that is a failure. Returns 0 or 3.
template <class I>
Status async_mobject_init(AsyncMobject* mobj, task_t task, std::uint64_t taskAddress,
                          std::uint64_t length, bool requireFull);
template <class I>
void async_mobject_free(AsyncMobject* mobj);
template <class I>
std::uint64_t async_mobject_base_address(const AsyncMobject* mobj);
template <class I>
std::uint64_t async_mobject_length(const AsyncMobject* mobj);
template <class I>
task_t async_mobject_task(const AsyncMobject* mobj);
// True when [pointer + offset, pointer + offset + length) lies inside the object's local range.
template <class I>
bool async_mobject_verify_local_pointer(const AsyncMobject* mobj, std::uint64_t pointer,
                                        std::int64_t offset, std::uint64_t length);
// The local pointer of a target range inside the object, or null.
template <class I>
const void* async_mobject_remap_address(const AsyncMobject* mobj, std::uint64_t address,
                                        std::int64_t offset, std::uint64_t length);
template <class I>
Status async_mobject_read_uint8(const AsyncMobject* mobj, const ByteOrder* order,
                                std::uint64_t address, std::int64_t offset, std::uint8_t* out);
template <class I>
Status async_mobject_read_uint16(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint16_t* out);
template <class I>
Status async_mobject_read_uint32(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint32_t* out);
template <class I>
Status async_mobject_read_uint64(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint64_t* out);

}  // namespace cecrash
