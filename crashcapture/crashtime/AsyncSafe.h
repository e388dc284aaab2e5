#pragma once

// The primitives everything at crash time is built from: status codes and their texts, byte
// order tables, safe reads of a task's memory, byte-string helpers, a buffered file with a
// size limit, and the guarded region allocator. None of them allocates from the heap, locks
// or throws; failures are small status codes. Each function is a template over the instance
// tag (Instance.h), instantiated in the crash-time library.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "crashcapture/crashtime/Instance.h"
#include "platform/darwin/Mach.h"

namespace cecrash {

// Engine status codes.
enum Status : std::uint32_t {
    kSuccess = 0,
    kUnknown = 1,
    kOutputError = 2,
    kNoMemory = 3,
    kNotSupported = 4,
    kInvalidArgument = 5,
    kInternal = 6,
    kAccessDenied = 7,
    kNotFound = 8,
    kInvalidData = 9,
};

// Frame-walker status codes.
enum FrameStatus : std::uint32_t {
    kFrameSuccess = 0,
    kFrameUnknown = 1,
    kFrameNoFrames = 2,
    kFrameBadFrame = 3,
    kFrameNotSupported = 4,
    kFrameInvalidArgument = 5,
    kFrameInternal = 6,
    kFrameBadRegister = 7,
};

// Returns the text of an engine status, "Unhandled error code" for any other value.
template <class I>
const char* strerror(std::uint32_t code);
// Returns the text of a frame status, "Unhandled error code" for any other value.
template <class I>
const char* frame_strerror(std::uint32_t code);

// Converts values of another image's byte order to the host's.
struct ByteOrder {
    std::uint16_t (*swap16)(std::uint16_t);
    std::uint32_t (*swap32)(std::uint32_t);
    std::uint64_t (*swap64)(std::uint64_t);
};
template <class I>
const ByteOrder* byte_order_native();
template <class I>
const ByteOrder* byte_order_swapped();

using pf::darwin::task_t;
using pf::darwin::thread_t;

// Copies target memory; returns the kernel status unchanged.
template <class I>
pf::darwin::kern_return_t task_read(task_t task, std::uint64_t address, void* dest,
                                    std::uint64_t length);
// Stores base + offset in *result (when given) and returns true, or returns false when the sum
// would pass the top of the address space or fall below zero.
template <class I>
bool async_address_apply_offset(std::uint64_t base, std::int64_t offset, std::uint64_t* result);
// Reads length bytes at address + offset: 0, 3 (the sum overflows), 8 (not mapped),
// 7 (not readable) or 1.
template <class I>
Status safe_read(task_t task, std::uint64_t address, std::int64_t offset, void* dest,
                 std::uint64_t length);
template <class I>
Status safe_read_u8(task_t task, const ByteOrder* order, std::uint64_t address, std::int64_t offset,
                    std::uint8_t* out);
template <class I>
Status safe_read_u16(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint16_t* out);
template <class I>
Status safe_read_u32(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint32_t* out);
template <class I>
Status safe_read_u64(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint64_t* out);

// The calling thread.
template <class I>
thread_t current_thread();

template <class I>
int strcmp(const char* a, const char* b);
template <class I>
int strncmp(const char* a, const char* b, std::size_t n);
template <class I>
void* memcpy(void* dest, const void* src, std::size_t n);
template <class I>
void* memset(void* dest, int value, std::size_t n);
// Length of a NUL-terminated text.
template <class I>
std::size_t strlen(const char* s);

// Writes all of data; retries only a -1 with EINTR. Returns length, or -1 on failure
// (including a write that returns 0).
template <class I>
ssize_t write_fully(int fd, const void* data, std::size_t length);

// A buffered crash-time file. The record owns fd once initialised. A write refused at the
// limit fails the file for good: later writes, flush and close fail too.
struct AsyncFile {
    int fd;
    std::uint64_t limit;  // 0: none
    std::uint64_t total;  // counted only with a limit
    std::uint64_t used;
    bool failed;
    std::uint8_t buffer[256];
};
template <class I>
using async_file = AsyncFile;

template <class I>
void async_file_init(AsyncFile* file, int fd, std::uint64_t limit);
template <class I>
bool async_file_write(AsyncFile* file, const void* data, std::size_t length);
template <class I>
bool async_file_flush(AsyncFile* file);
template <class I>
bool async_file_close(AsyncFile* file);

// Length of the longest leading run of valid UTF-8 (a leading byte-order mark counts in it).
template <class I>
std::size_t utf8_valid_prefix(const std::uint8_t* bytes, std::size_t length);
template <class I>
std::size_t utf8_valid_prefix_cstring(const char* string);

// A region with optional inaccessible guards below (flag bit 0) and above (bit 1), handed
// out lock-free. Present for completeness; nothing in the system uses it.
struct GuardedAllocator {
    std::uint64_t base;
    std::uint64_t mappingSize;
    std::uint64_t usableStart;
    std::uint64_t usableSize;
    std::uint64_t next;
    std::uint64_t flags;
};
template <class I>
using guarded_allocator = GuardedAllocator;
template <class I>
Status guarded_allocator_create(GuardedAllocator** out, std::size_t size, std::uint32_t flags);
template <class I>
void* guarded_allocator_alloc(GuardedAllocator* allocator, std::size_t size, std::uint32_t flags);

// Where list nodes and image records come from. Registration-time allocation lives outside
// the crash-time library: its owner installs an allocator before the first registration;
// without one, registrations fail with 3.
struct NodeAllocator {
    void* (*allocate)(std::size_t size);
    void (*deallocate)(void* pointer);
};
void set_node_allocator(NodeAllocator allocator);
void* node_allocate(std::size_t size);  // zero-filled, or null
void node_deallocate(void* pointer);

}  // namespace cecrash
