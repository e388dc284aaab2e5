/*
 * Provides the engine's low-level routines. These include texts for status codes, byte-order
 * tables, reads from a task's memory, hand-written string and memory functions, a buffered file
 * writer, a UTF-8 prefix check, a bump allocator in an mmap region with optional guard pages, and
 * the node allocator that AsyncList uses. safe_read adds an offset with overflow checks, reads
 * through vm_read_overwrite and maps the kernel status to a Status; the sized readers then convert
 * the result through a ByteOrder table. An AsyncFile gathers writes in its buffer, enforces an
 * optional byte limit, and after its first failure refuses every later write and flush. The node
 * allocator is a pair of atomic function pointers that set_node_allocator stores and that each
 * allocation loads.
 */
#include "crashcapture/crashtime/AsyncSafe.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace cecrash {

namespace {

// The same* functions return their input unchanged for the native table. The swap* functions
// reverse the byte order for the swapped table; for example, swap16(0x1234) is 0x3412.
std::uint16_t same16(std::uint16_t v) { return v; }
std::uint32_t same32(std::uint32_t v) { return v; }
std::uint64_t same64(std::uint64_t v) { return v; }
std::uint16_t swap16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t swap64(std::uint64_t v) { return __builtin_bswap64(v); }

// A table of function pointers lets a reader pick the byte order once and then convert every value
// through the same calls.
constexpr ByteOrder kNative{same16, same32, same64};
constexpr ByteOrder kSwapped{swap16, swap32, swap64};

// This amount is added to the mapping once for each guarded end.
constexpr std::uint64_t kGuardSize = 16384;
constexpr std::uint64_t kAllocatorHeaderSize = 48;
// The static_assert ties this constant to the struct that guarded_allocator_create places at the
// start of the usable region.
static_assert(sizeof(GuardedAllocator) == kAllocatorHeaderSize);

// Both pointers are atomic so that set_node_allocator and node_allocate can run on different
// threads without torn pointer reads.
std::atomic<void* (*)(std::size_t)> nodeAllocate{nullptr};
std::atomic<void (*)(void*)> nodeDeallocate{nullptr};

}  // namespace

// Every code maps to a fixed text, and unknown codes get a generic one, so the result is never
// null.
template <class I>
const char* strerror(std::uint32_t code) {
    switch (code) {
        case kSuccess:
            return "No error";
        case kUnknown:
            return "Unknown error";
        case kOutputError:
            return "Output file can not be opened (or written to)";
        case kNoMemory:
            return "No memory available";
        case kNotSupported:
            return "Operation not supported";
        case kInvalidArgument:
            return "Invalid argument";
        case kInternal:
            return "Internal error";
        case kAccessDenied:
            return "Access denied";
        case kNotFound:
            return "Not found";
        case kInvalidData:
            return "The input data is in an unknown or invalid format.";
        default:
            return "Unhandled error code";
    }
}

// Texts for the frame status codes. As with strerror, unknown codes get the generic text.
template <class I>
const char* frame_strerror(std::uint32_t code) {
    switch (code) {
        case kFrameSuccess:
            return "No error";
        case kFrameUnknown:
            return "Unknown error";
        case kFrameNoFrames:
            return "No frames are available";
        case kFrameBadFrame:
            return "Corrupted frame";
        case kFrameNotSupported:
            return "Operation not supported";
        case kFrameInvalidArgument:
            return "Invalid argument";
        case kFrameInternal:
            return "Internal error";
        case kFrameBadRegister:
            return "Invalid register";
        default:
            return "Unhandled error code";
    }
}

// Returns the address of a static table, which is never null and never freed.
template <class I>
const ByteOrder* byte_order_native() {
    return &kNative;
}
template <class I>
const ByteOrder* byte_order_swapped() {
    return &kSwapped;
}

template <class I>
pf::darwin::kern_return_t task_read(task_t task, std::uint64_t address, void* dest,
                                    std::uint64_t length) {
    // Copies length bytes from address in task into dest. Only the kernel status is returned; the
    // copied size is not requested.
    return pf::darwin::vm_read_overwrite(task, address, length, dest, nullptr);
}

template <class I>
bool async_address_apply_offset(std::uint64_t base, std::int64_t offset, std::uint64_t* result) {
    std::uint64_t sum;
    // Worked examples: base 0x1000 with offset -0x10 gives 0xFF0, and with offset -0x2000 fails
    // because the magnitude exceeds the base. A positive offset that carries past 2^64 - 1 also
    // fails.
    if (offset >= 0) {
        if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &sum)) return false;
    } else {
        // Negating in unsigned arithmetic gives the right magnitude even for the most negative
        // int64, whose signed negation would overflow.
        std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(offset);
        if (magnitude > base) return false;
        sum = base - magnitude;
    }
    // result may be null when the caller only wants to know whether the sum fits.
    if (result) *result = sum;
    return true;
}

template <class I>
Status safe_read(task_t task, std::uint64_t address, std::int64_t offset, void* dest,
                 std::uint64_t length) {
    std::uint64_t at;
    // An address whose offset would wrap is reported as kNoMemory without any read being
    // attempted.
    if (!async_address_apply_offset<I>(address, offset, &at)) return kNoMemory;
    // Only invalid-address and protection failures get their own Status values. Every other kernel
    // status becomes kUnknown.
    switch (task_read<I>(task, at, dest, length)) {
        case pf::darwin::KERN_SUCCESS:
            return kSuccess;
        case pf::darwin::KERN_INVALID_ADDRESS:
            return kNotFound;
        case pf::darwin::KERN_PROTECTION_FAILURE:
            return kAccessDenied;
        default:
            return kUnknown;
    }
}

template <class I>
Status safe_read_u8(task_t task, const ByteOrder*, std::uint64_t address, std::int64_t offset,
                    std::uint8_t* out) {
    // A single byte has no byte order, so the table is not consulted.
    return safe_read<I>(task, address, offset, out, 1);
}

template <class I>
Status safe_read_u16(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint16_t* out) {
    // Reads 2 raw bytes, converts them through order, and passes safe_read's status through
    // unchanged.
    Status s = safe_read<I>(task, address, offset, out, 2);
    *out = order->swap16(*out);
    return s;
}

template <class I>
Status safe_read_u32(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint32_t* out) {
    Status s = safe_read<I>(task, address, offset, out, 4);
    *out = order->swap32(*out);
    return s;
}

template <class I>
Status safe_read_u64(task_t task, const ByteOrder* order, std::uint64_t address,
                     std::int64_t offset, std::uint64_t* out) {
    Status s = safe_read<I>(task, address, offset, out, 8);
    *out = order->swap64(*out);
    return s;
}

template <class I>
thread_t current_thread() {
    return pf::darwin::mach_thread_self();
}

template <class I>
int strcmp(const char* a, const char* b) {
    // Bytes are compared as unsigned char, so bytes above 0x7F order after ASCII. The loop stops
    // at the first difference or at a terminator both strings share.
    for (;; ++a, ++b) {
        auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
}

template <class I>
int strncmp(const char* a, const char* b, std::size_t n) {
    // Compares at most n bytes and stops early at a shared terminator. When n is 0 the result is
    // 0.
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

template <class I>
void* memcpy(void* dest, const void* src, std::size_t n) {
    auto* d = static_cast<std::uint8_t*>(dest);
    const auto* s = static_cast<const std::uint8_t*>(src);
    // Copies one byte at a time, front to back.
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    return dest;
}

template <class I>
void* memset(void* dest, int value, std::size_t n) {
    // volatile: the compiler must not turn the loop into a library call.
    auto* d = static_cast<volatile std::uint8_t*>(dest);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(value);
    return dest;
}

template <class I>
std::size_t strlen(const char* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

template <class I>
ssize_t write_fully(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t left = length;
    while (left > 0) {
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped. A return of 0, or any other error, gives -1 even if some bytes were already
        // written.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(length);
}

template <class I>
void async_file_init(AsyncFile* file, int fd, std::uint64_t limit) {
    file->fd = fd;
    file->limit = limit;
    file->total = 0;
    file->used = 0;
    file->failed = false;
}

template <class I>
bool async_file_write(AsyncFile* file, const void* data, std::size_t length) {
    // Failure is sticky: once failed is set, every later write returns false at once.
    if (file->failed) return false;
    if (file->limit != 0) {
        // The limit counts every byte handed in, whether buffered or written straight through. For
        // example, with a limit of 100 and a total of 90, a 20-byte write marks the file failed
        // and none of those 20 bytes are written.
        if (file->total + length > file->limit) {
            file->failed = true;
            return false;
        }
        file->total += length;
    }
    // When data does not fit, the buffered bytes go out first so that output keeps its order. Data
    // larger than the whole buffer is then written directly, while anything smaller starts a fresh
    // buffer.
    if (file->used + length > sizeof file->buffer) {
        if (file->used > 0 && write_fully<I>(file->fd, file->buffer, file->used) < 0) {
            file->failed = true;
            return false;
        }
        file->used = 0;
        if (length > sizeof file->buffer) {
            if (write_fully<I>(file->fd, data, length) < 0) {
                file->failed = true;
                return false;
            }
            return true;
        }
    }
    memcpy<I>(file->buffer + file->used, data, length);
    file->used += length;
    return true;
}

template <class I>
bool async_file_flush(AsyncFile* file) {
    if (file->failed) return false;
    if (file->used > 0 && write_fully<I>(file->fd, file->buffer, file->used) < 0) {
        file->failed = true;
        return false;
    }
    file->used = 0;
    return true;
}

template <class I>
bool async_file_close(AsyncFile* file) {
    // close is attempted even when the flush failed, and fd is set to -1 afterwards. The result is
    // true only if both steps succeeded.
    bool flushed = async_file_flush<I>(file);
    bool closed = ::close(file->fd) == 0;
    file->fd = -1;
    return flushed && closed;
}

template <class I>
std::size_t utf8_valid_prefix(const std::uint8_t* bytes, std::size_t length) {
    std::size_t i = 0;
    // A leading UTF-8 byte-order mark is skipped and counted as part of the valid prefix.
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    while (i < length) {
        std::uint8_t lead = bytes[i];
        // A NUL byte ends the prefix, even inside a longer buffer.
        if (lead == 0) break;
        std::size_t more;
        // The lead byte fixes how many continuation bytes follow: 0xxxxxxx needs none, 110xxxxx
        // one, 1110xxxx two, and 11110xxx three. Any other lead, such as a stray continuation
        // byte, ends the prefix.
        if (lead < 0x80)
            more = 0;
        else if ((lead & 0xE0) == 0xC0)
            more = 1;
        else if ((lead & 0xF0) == 0xE0)
            more = 2;
        else if ((lead & 0xF8) == 0xF0)
            more = 3;
        else
            break;
        // length - i - 1 is the number of bytes after the lead, so a sequence cut off at the end
        // is excluded. For "a\xC3\xA9\xC3" with length 4, the prefix is 3 bytes, because the final
        // 0xC3 lacks its continuation byte.
        if (length - i - 1 < more) break;
        bool ok = true;
        for (std::size_t k = 1; k <= more; ++k) {
            std::uint8_t c = bytes[i + k];
            // Each continuation byte must match 10xxxxxx. Because that pattern cannot be zero, the
            // c == 0 test is covered by it.
            if (c == 0 || (c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        i += more + 1;
    }
    // The return value is the length in bytes of the valid prefix, BOM included, and is never more
    // than length.
    return i;
}

template <class I>
std::size_t utf8_valid_prefix_cstring(const char* string) {
    return utf8_valid_prefix<I>(reinterpret_cast<const std::uint8_t*>(string), strlen<I>(string));
}

template <class I>
Status guarded_allocator_create(GuardedAllocator** out, std::size_t size, std::uint32_t flags) {
    // The header and the requested size are rounded up to whole pages together. With a size of
    // 1000 and 4096-byte pages, rounded is 4096. Flag 1 adds a guard below and flag 2 a guard
    // above, so with both set mapping is 4096 + 2 × 16384 = 36864.
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t rounded = (size + kAllocatorHeaderSize + page - 1) & ~(page - 1);
    std::uint64_t mapping = rounded;
    if (flags & 1) mapping += kGuardSize;
    if (flags & 2) mapping += kGuardSize;

    // The size is formatted by hand. The prefix "allocated: " is 11 characters, hence at starts at
    // 11. Digits are gathered least significant first and then copied out in reverse, so 4096
    // prints as "allocated: 4096" plus a newline. Twenty digits plus prefix and newline still fit
    // in 48 bytes.
    char text[48] = "allocated: ";
    char digits[24];
    int n = 0;
    std::uint64_t v = rounded;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    std::size_t at = 11;
    while (n > 0) text[at++] = digits[--n];
    text[at++] = '\n';
    write_fully<I>(STDERR_FILENO, text, at);

    void* base = mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return kNoMemory;
    auto b = reinterpret_cast<std::uint64_t>(base);
    // The usable region begins after the lower guard when there is one, and it stays page-aligned.
    std::uint64_t usable = b + ((flags & 1) ? kGuardSize : 0);
    bool guarded = true;
    // Guard regions become inaccessible. If either mprotect fails, the whole mapping is released
    // and kNoMemory returned.
    if (flags & 1) guarded = mprotect(base, kGuardSize, PROT_NONE) == 0;
    if (guarded && (flags & 2)) {
        guarded = mprotect(reinterpret_cast<void*>(usable + rounded), kGuardSize, PROT_NONE) == 0;
    }
    if (!guarded) {
        munmap(base, mapping);
        return kNoMemory;
    }
    // The header sits at the start of the usable region, inside the rounded size, and handed-out
    // memory starts after it.
    auto* header = reinterpret_cast<GuardedAllocator*>(usable);
    header->base = b;
    header->mappingSize = mapping;
    header->usableStart = usable;
    header->usableSize = rounded;
    // usable is page-aligned, so (usable + 63) & ~15 equals usable + 48. That is the first
    // 16-byte-aligned address past the 48-byte header.
    header->next = (usable + 63) & ~std::uint64_t{15};
    header->flags = flags;
    *out = header;
    return kSuccess;
}

template <class I>
void* guarded_allocator_alloc(GuardedAllocator* allocator, std::size_t size, std::uint32_t) {
    // next is advanced with a compare-and-swap loop, so concurrent callers each receive a distinct
    // range.
    auto* next = reinterpret_cast<std::atomic<std::uint64_t>*>(&allocator->next);
    std::uint64_t end = allocator->usableStart + allocator->usableSize;
    for (;;) {
        std::uint64_t old = next->load();
        // old can exceed end because each advance is rounded up to 16. In that case, or when fewer
        // than size bytes remain, the result is null.
        if (old > end || end - old < size) return nullptr;
        // Each block starts 16-aligned. For example, old 0x1030 with size 20 moves next to 0x1050.
        std::uint64_t advanced = (old + size + 15) & ~std::uint64_t{15};
        if (next->compare_exchange_weak(old, advanced)) return reinterpret_cast<void*>(old);
    }
}

// The two pointers are stored one after the other, not as a single unit.
void set_node_allocator(NodeAllocator allocator) {
    nodeAllocate.store(allocator.allocate);
    nodeDeallocate.store(allocator.deallocate);
}

// The result is null when no allocation function is installed or when it fails. On success, the
// memory is zeroed.
void* node_allocate(std::size_t size) {
    auto allocate = nodeAllocate.load();
    if (!allocate) return nullptr;
    void* p = allocate(size);
    // The RPT version of memset is used here because these functions are not templates.
    if (p) memset<RPT>(p, 0, size);
    return p;
}

// Does nothing for a null pointer or when no deallocation function is installed.
void node_deallocate(void* pointer) {
    auto deallocate = nodeDeallocate.load();
    if (pointer && deallocate) deallocate(pointer);
}

// Explicitly instantiates every template routine above for each type used as I, here RPT and
// Tally.
#define CECRASH_INSTANTIATE_ASYNC_SAFE(I)                                                         \
    template const char* strerror<I>(std::uint32_t);                                              \
    template const char* frame_strerror<I>(std::uint32_t);                                        \
    template const ByteOrder* byte_order_native<I>();                                             \
    template const ByteOrder* byte_order_swapped<I>();                                            \
    template pf::darwin::kern_return_t task_read<I>(task_t, std::uint64_t, void*, std::uint64_t); \
    template bool async_address_apply_offset<I>(std::uint64_t, std::int64_t, std::uint64_t*);     \
    template Status safe_read<I>(task_t, std::uint64_t, std::int64_t, void*, std::uint64_t);      \
    template Status safe_read_u8<I>(task_t, const ByteOrder*, std::uint64_t, std::int64_t,        \
                                    std::uint8_t*);                                               \
    template Status safe_read_u16<I>(task_t, const ByteOrder*, std::uint64_t, std::int64_t,       \
                                     std::uint16_t*);                                             \
    template Status safe_read_u32<I>(task_t, const ByteOrder*, std::uint64_t, std::int64_t,       \
                                     std::uint32_t*);                                             \
    template Status safe_read_u64<I>(task_t, const ByteOrder*, std::uint64_t, std::int64_t,       \
                                     std::uint64_t*);                                             \
    template thread_t current_thread<I>();                                                        \
    template int strcmp<I>(const char*, const char*);                                             \
    template int strncmp<I>(const char*, const char*, std::size_t);                               \
    template void* memcpy<I>(void*, const void*, std::size_t);                                    \
    template void* memset<I>(void*, int, std::size_t);                                            \
    template std::size_t strlen<I>(const char*);                                                  \
    template ssize_t write_fully<I>(int, const void*, std::size_t);                               \
    template void async_file_init<I>(AsyncFile*, int, std::uint64_t);                             \
    template bool async_file_write<I>(AsyncFile*, const void*, std::size_t);                      \
    template bool async_file_flush<I>(AsyncFile*);                                                \
    template bool async_file_close<I>(AsyncFile*);                                                \
    template std::size_t utf8_valid_prefix<I>(const std::uint8_t*, std::size_t);                  \
    template std::size_t utf8_valid_prefix_cstring<I>(const char*);                               \
    template Status guarded_allocator_create<I>(GuardedAllocator**, std::size_t, std::uint32_t);  \
    template void* guarded_allocator_alloc<I>(GuardedAllocator*, std::size_t, std::uint32_t);

CECRASH_INSTANTIATE_ASYNC_SAFE(RPT)
CECRASH_INSTANTIATE_ASYNC_SAFE(Tally)

}  // namespace cecrash
