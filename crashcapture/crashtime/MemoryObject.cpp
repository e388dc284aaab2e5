/*
 * Memory objects give a local, read-only view of a range of a task's memory. Init maps the range
 * and keeps both its local and task addresses. Their difference (slide) lets remap_address and the
 * typed readers turn a task address plus an offset into a checked local pointer. Init takes a
 * reference on the task, and free drops it, so each object that initialises successfully must be
 * freed exactly once.
 */
#include "crashcapture/crashtime/MemoryObject.h"

namespace cecrash {

template <class I>
Status async_mobject_init(AsyncMobject* mobj, task_t task, std::uint64_t taskAddress,
                          std::uint64_t length, bool requireFull) {
    // Rounding assumes the page size is a power of two.
    std::uint64_t page = pf::darwin::task_page_size(task);
    std::uint64_t aligned = taskAddress & ~(page - 1);
    std::uint64_t end;
    // Zero-length or wrapping ranges fail before anything is read or referenced, leaving mobj
    // untouched.
    if (length == 0 || __builtin_add_overflow(taskAddress, length, &end)) return kNoMemory;
    const void* local = nullptr;
    std::uint64_t mapped = 0;
    if (pf::darwin::vm_map_read(task, taskAddress, length, requireFull, &local, &mapped) !=
        pf::darwin::KERN_SUCCESS) {
        return kNoMemory;
    }
    // The task is referenced only after the read succeeds, so failed inits need no free.
    auto address = reinterpret_cast<std::uint64_t>(local);
    mobj->task = task;
    pf::darwin::task_reference(task);
    mobj->address = address;
    mobj->task_address = taskAddress;
    // Length is the smaller of the requested and mapped sizes, because vm_map_read may map less
    // when requireFull is false.
    mobj->length = mapped < length ? mapped : length;
    // Slide is the task address minus the local address, modulo 2^64. For example, task
    // 0x100001000 read at local 0x7000 gives slide 0xFFFFA000.
    mobj->slide = static_cast<std::int64_t>(taskAddress - address);
    mobj->vm_address = address - (taskAddress - aligned);
    // The page-aligned span covering the view. With page 0x4000, task address 0x100001234 and
    // length 0x100, the offset into the page is 0x1234, so vm_address is local minus 0x1234 and
    // vm_length is 0x4000.
    mobj->vm_length = ((taskAddress - aligned) + mobj->length + page - 1) & ~(page - 1);
    return kSuccess;
}

template <class I>
void async_mobject_free(AsyncMobject* mobj) {
    // Views of the own process and of test regions hold no mapping of their own.
    pf::darwin::task_deallocate(mobj->task);
    mobj->task = nullptr;
}

template <class I>
std::uint64_t async_mobject_base_address(const AsyncMobject* mobj) {
    return mobj->task_address;
}
template <class I>
std::uint64_t async_mobject_length(const AsyncMobject* mobj) {
    return mobj->length;
}
template <class I>
task_t async_mobject_task(const AsyncMobject* mobj) {
    return mobj->task;
}

// Checks that pointer plus offset, extended by length bytes, lies within the local view. It
// returns false when either addition overflows.
template <class I>
bool async_mobject_verify_local_pointer(const AsyncMobject* mobj, std::uint64_t pointer,
                                        std::int64_t offset, std::uint64_t length) {
    std::uint64_t start;
    if (!async_address_apply_offset<I>(pointer, offset, &start)) return false;
    std::uint64_t end;
    if (__builtin_add_overflow(start, length, &end)) return false;
    return start >= mobj->address && end <= mobj->address + mobj->length;
}

template <class I>
const void* async_mobject_remap_address(const AsyncMobject* mobj, std::uint64_t address,
                                        std::int64_t offset, std::uint64_t length) {
    // Undoes the slide. With the slide 0xFFFFA000 above, task address 0x100001010 becomes local
    // 0x7010.
    std::uint64_t local = address - static_cast<std::uint64_t>(mobj->slide);
    if (!async_mobject_verify_local_pointer<I>(mobj, local, offset, length)) return nullptr;
    std::uint64_t at;
    // The result is not checked because the same offset was already applied successfully inside
    // the verify call.
    async_address_apply_offset<I>(local, offset, &at);
    return reinterpret_cast<const void*>(at);
}

namespace {

template <class I, class T>
Status readThrough(const AsyncMobject* mobj, std::uint64_t address, std::int64_t offset, T* out) {
    const void* p = async_mobject_remap_address<I>(mobj, address, offset, sizeof(T));
    if (!p) return kInvalidArgument;
    memcpy<I>(out, p, sizeof(T));
    return kSuccess;
}

}  // namespace

template <class I>
Status async_mobject_read_uint8(const AsyncMobject* mobj, const ByteOrder*, std::uint64_t address,
                                std::int64_t offset, std::uint8_t* out) {
    return readThrough<I>(mobj, address, offset, out);
}

template <class I>
Status async_mobject_read_uint16(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint16_t* out) {
    Status s = readThrough<I>(mobj, address, offset, out);
    // The order's swap is applied only after a successful read, so a failed read leaves out as it
    // was.
    if (s == kSuccess) *out = order->swap16(*out);
    return s;
}

template <class I>
Status async_mobject_read_uint32(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint32_t* out) {
    Status s = readThrough<I>(mobj, address, offset, out);
    if (s == kSuccess) *out = order->swap32(*out);
    return s;
}

template <class I>
Status async_mobject_read_uint64(const AsyncMobject* mobj, const ByteOrder* order,
                                 std::uint64_t address, std::int64_t offset, std::uint64_t* out) {
    Status s = readThrough<I>(mobj, address, offset, out);
    if (s == kSuccess) *out = order->swap64(*out);
    return s;
}

// The templates are defined here, not in the header, so each type the callers use needs one
// explicit instantiation of every function.
#define CECRASH_INSTANTIATE_MOBJECT(I)                                                         \
    template Status async_mobject_init<I>(AsyncMobject*, task_t, std::uint64_t, std::uint64_t, \
                                          bool);                                               \
    template void async_mobject_free<I>(AsyncMobject*);                                        \
    template std::uint64_t async_mobject_base_address<I>(const AsyncMobject*);                 \
    template std::uint64_t async_mobject_length<I>(const AsyncMobject*);                       \
    template task_t async_mobject_task<I>(const AsyncMobject*);                                \
    template bool async_mobject_verify_local_pointer<I>(const AsyncMobject*, std::uint64_t,    \
                                                        std::int64_t, std::uint64_t);          \
    template const void* async_mobject_remap_address<I>(const AsyncMobject*, std::uint64_t,    \
                                                        std::int64_t, std::uint64_t);          \
    template Status async_mobject_read_uint8<I>(const AsyncMobject*, const ByteOrder*,         \
                                                std::uint64_t, std::int64_t, std::uint8_t*);   \
    template Status async_mobject_read_uint16<I>(const AsyncMobject*, const ByteOrder*,        \
                                                 std::uint64_t, std::int64_t, std::uint16_t*); \
    template Status async_mobject_read_uint32<I>(const AsyncMobject*, const ByteOrder*,        \
                                                 std::uint64_t, std::int64_t, std::uint32_t*); \
    template Status async_mobject_read_uint64<I>(const AsyncMobject*, const ByteOrder*,        \
                                                 std::uint64_t, std::int64_t, std::uint64_t*);

CECRASH_INSTANTIATE_MOBJECT(RPT)
CECRASH_INSTANTIATE_MOBJECT(Tally)

}  // namespace cecrash
