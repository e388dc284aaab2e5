/*
 * Backs the Mach task, thread and memory calls with Linux system calls for the own process, and
 * with caller-supplied regions and threads for test tasks; every call branches on Task::own.
 * Own-process reads go through process_vm_readv on the process's own pid, so an unmapped or
 * unreadable page returns an error instead of faulting, and mincore then tells those two failures
 * apart. While a report is written, read_memo_begin installs a per-thread ReadMemo. Probes record
 * readable whole pages in it, and later reads and mappings inside those ranges become plain memory
 * copies or pointers. read_memo_begin and read_memo_end must pair on the same thread, innermost
 * first.
 */
#include "platform/darwin/Mach.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/darwin/ThreadStop.h"

namespace pf::darwin {

namespace {

// The single own task. mach_task_self hands out its address, so every own-process call shares it
// and it is never freed.
Task ownTask{.own = true};

const TaskRegion* findRegion(const Task& task, std::uint64_t address) {
    for (std::size_t i = 0; i < task.regionCount; ++i) {
        const TaskRegion& r = task.regions[i];
        if (address >= r.address && address - r.address < r.length) return &r;
    }
    return nullptr;
}

// Tells an unmapped own page from a mapped one that cannot be read.
kern_return_t ownFailureAt(std::uint64_t address) {
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    unsigned char vec = 0;
    // Rounds down to the page start, since mincore needs a page-aligned address.
    void* start = reinterpret_cast<void*>(address & ~(page - 1));
    // ENOMEM means the page is not mapped. Any other result, success included, counts as a mapped
    // page that refused the read. errno is left changed; callers restore it.
    if (mincore(start, 1, &vec) != 0 && errno == ENOMEM) return KERN_INVALID_ADDRESS;
    return KERN_PROTECTION_FAILURE;
}

// The memo of the report this thread is writing, if any. Initial-exec: no allocation on first
// use, so it can be read in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local ReadMemo* tMemo = nullptr;

// While a memo is active, uses the pid recorded at read_memo_begin, sparing a getpid call on each
// read.
int ownPid() { return tMemo ? tMemo->pid : static_cast<int>(getpid()); }

std::uint64_t ownPageSize() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }

// True when [address, address + size) lies inside one remembered range (size > 0, no overflow).
bool memoCovers(std::uint64_t address, std::uint64_t size) {
    if (!tMemo) return false;
    for (unsigned i = 0; i < tMemo->count; ++i) {
        const ReadMemo::Range& r = tMemo->ranges[i];
        // The whole range must lie in one remembered range: a read spanning two adjacent ranges is
        // a miss and goes to a probe.
        if (address >= r.start && address + size <= r.end) return true;
    }
    return false;
}

void memoAdd(std::uint64_t start, std::uint64_t end) {
    if (!tMemo || start >= end) return;
    // Merges only into the first range the new one touches; ranges that a merge brings together
    // are not joined with each other.
    for (unsigned i = 0; i < tMemo->count; ++i) {
        ReadMemo::Range& r = tMemo->ranges[i];
        if (start <= r.end && end >= r.start) {  // touching or overlapping: one range
            if (start < r.start) r.start = start;
            if (end > r.end) r.end = end;
            return;
        }
    }
    if (tMemo->count < ReadMemo::kRanges) {
        tMemo->ranges[tMemo->count++] = {start, end};
        return;
    }
    // With all 64 slots used, next cycles through them, overwriting slot 0 first, then 1, and so
    // on. A dropped range is only forgotten, so later reads there probe again.
    tMemo->ranges[tMemo->next] = {start, end};
    tMemo->next = (tMemo->next + 1) % ReadMemo::kRanges;
}

// Probes one byte per page of [address, address + length), many pages per system call; a
// partial read stops at the first page that cannot be read. *covered gets the readable bytes
// from address. Fails when not even the first page is readable. Readable pages go into the memo.
kern_return_t ownProbe(std::uint64_t address, std::uint64_t length, std::uint64_t* covered) {
    std::uint64_t page = ownPageSize();
    std::uint64_t end = address + length;
    *covered = 0;
    constexpr std::size_t kBatch = 256;
    unsigned char sink[kBatch];
    iovec remote[kBatch];
    // Probing starts at the page holding address; the first iovec points at address itself, the
    // others at page starts.
    std::uint64_t p = address & ~(page - 1);
    std::uint64_t readableEnd = p;  // end of the readable whole pages
    bool stopped = false;
    // errno is saved because process_vm_readv and mincore may set it, and crash-time callers must
    // see it unchanged.
    int savedErrno = errno;
    while (p < end && !stopped) {
        std::size_t n = 0;
        // Worked example with 4 KiB pages: address 0x1010 and length 0x3000 give end 0x4010 and
        // iovecs at 0x1010, 0x2000, 0x3000 and 0x4000.
        for (std::uint64_t q = p; n < kBatch && q < end; q += page) {
            remote[n].iov_base = reinterpret_cast<void*>(q < address ? address : q);
            remote[n].iov_len = 1;
            ++n;
            // Ends the batch when the next page would wrap past the top of the address space.
            if (q + page < q) break;
        }
        iovec localIov{sink, n};
        // Each iovec is one byte and the read stops at the first failing iovec, so the byte count
        // is the number of leading readable pages.
        ssize_t got = process_vm_readv(ownPid(), &localIov, 1, remote, n, 0);
        std::size_t readable = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (readable > 0) {
            // In the example, 2 readable pages give lastPage 0x2000, readableEnd 0x3000 and
            // *covered 0x3000 - 0x1010 = 0x1ff0. All 4 readable give readableEnd 0x5000, with
            // *covered capped at end, 0x3000.
            std::uint64_t lastPage = p + (readable - 1) * page;
            // top marks a last page that ends at the top of the address space; readableEnd then
            // saturates instead of wrapping.
            bool top = lastPage + page < lastPage;
            readableEnd = top ? ~std::uint64_t{0} : lastPage + page;
            *covered = (!top && lastPage + page < end ? lastPage + page : end) - address;
        }
        if (readable < n) {
            stopped = true;
            // *covered is still zero only when no page has been readable yet, so the failure is
            // classified at the first failing iovec.
            if (*covered == 0) {
                kern_return_t kr =
                    ownFailureAt(reinterpret_cast<std::uint64_t>(remote[readable].iov_base));
                errno = savedErrno;
                return kr;
            }
        }
        p += n * page;
    }
    errno = savedErrno;
    // The memo records whole pages, [0x1000, 0x3000) in the 2-page example, so later reads
    // anywhere inside them hit.
    memoAdd(address & ~(page - 1), readableEnd);
    return KERN_SUCCESS;
}

// Copies readable own memory. Other threads' stacks hold sanitizer red zones and are written
// without the sanitizers seeing the stop that orders it: the copy is not checked.
__attribute__((no_sanitize("address", "thread", "undefined"))) void copyOwn(std::uint64_t address,
                                                                            std::uint64_t size,
                                                                            void* data) {
    // volatile keeps each byte a separate load inside this unchecked function, rather than letting
    // the loop become a call to a library copy.
    const volatile unsigned char* from = reinterpret_cast<const volatile unsigned char*>(address);
    unsigned char* to = static_cast<unsigned char*>(data);
    for (std::uint64_t i = 0; i < size; ++i) to[i] = from[i];
}

// Pages probed ahead of a read that misses the memo (stacks and tables are read in runs).
constexpr std::uint64_t kReadAheadPages = 16;

kern_return_t ownRead(std::uint64_t address, std::uint64_t size, void* data, std::uint64_t* out) {
    // On a memo miss, the probe covers at least 16 pages from address (64 KiB with 4 KiB pages),
    // or the whole read if that is larger. Its result is ignored because the memo check below
    // decides.
    if (tMemo && !memoCovers(address, size)) {
        std::uint64_t page = ownPageSize();
        std::uint64_t ahead = kReadAheadPages * page;
        std::uint64_t want = size > ahead ? size : ahead;
        // Caps the probe at the top of the address space.
        if (address + want < address) want = ~std::uint64_t{0} - address;
        std::uint64_t covered;
        ownProbe(address, want, &covered);
    }
    // A hit copies directly. Without a memo this test is always false, so every read goes through
    // process_vm_readv.
    if (memoCovers(address, size)) {
        copyOwn(address, size, data);
        if (out) *out = size;
        return KERN_SUCCESS;
    }
    // Misses, including reads that reach an unreadable page, copy with process_vm_readv, which may
    // return short counts. The loop resumes after the last byte copied and classifies the first
    // byte that fails.
    std::uint64_t done = 0;
    int savedErrno = errno;
    kern_return_t result = KERN_SUCCESS;
    while (done < size) {
        iovec local{static_cast<char*>(data) + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        ssize_t n = process_vm_readv(ownPid(), &local, 1, &remote, 1, 0);
        if (n <= 0) {
            result = ownFailureAt(address + done);
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    errno = savedErrno;
    if (out) *out = done;
    return result;
}

}  // namespace

task_t mach_task_self() { return &ownTask; }

thread_t mach_thread_self() { return static_cast<thread_t>(syscall(SYS_gettid)); }

std::uint64_t task_page_size(task_t task) {
    if (task->own) return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return task->pageSize;
}

kern_return_t vm_read_overwrite(task_t task, std::uint64_t address, std::uint64_t size, void* data,
                                std::uint64_t* outSize) {
    // outSize is zeroed first, so every failure reports what was copied, zero included.
    if (outSize) *outSize = 0;
    if (size == 0) return KERN_SUCCESS;
    // A range that wraps past 2^64 is rejected before anything is copied.
    if (address + size < address) return KERN_INVALID_ADDRESS;
    if (task->own) return ownRead(address, size, data, outSize);
    std::uint64_t done = 0;
    // Test tasks are copied region by region, so a read may span adjacent regions. A hole or an
    // unreadable region ends the read, with *outSize holding the bytes already copied.
    while (done < size) {
        const TaskRegion* r = findRegion(*task, address + done);
        if (!r) return KERN_INVALID_ADDRESS;
        if (!r->readable) return KERN_PROTECTION_FAILURE;
        std::uint64_t offset = address + done - r->address;
        std::uint64_t n = r->length - offset;
        if (n > size - done) n = size - done;
        const unsigned char* from = static_cast<const unsigned char*>(r->bytes) + offset;
        unsigned char* to = static_cast<unsigned char*>(data) + done;
        for (std::uint64_t i = 0; i < n; ++i) to[i] = from[i];
        done += n;
        if (outSize) *outSize = done;
    }
    return KERN_SUCCESS;
}

kern_return_t vm_map_read(task_t task, std::uint64_t address, std::uint64_t length,
                          bool requireFull, const void** local, std::uint64_t* mappedLength) {
    *local = nullptr;
    *mappedLength = 0;
    if (length == 0 || address + length < address) return KERN_INVALID_ARGUMENT;
    if (!task->own) {
        // A test region is one piece of this process's memory: the range must start in a
        // readable region and is cut at its end.
        const TaskRegion* r = findRegion(*task, address);
        if (!r) return KERN_INVALID_ADDRESS;
        if (!r->readable) return KERN_PROTECTION_FAILURE;
        std::uint64_t available = r->length - (address - r->address);
        // available counts the bytes from address to the region's end. E.g. a region at 0x1000 of
        // length 0x100, with address 0x10f0 and length 0x20, gives 0x10, returned as a short
        // mapping unless requireFull is set.
        if (available < length && requireFull) return KERN_INVALID_ADDRESS;
        *local = static_cast<const unsigned char*>(r->bytes) + (address - r->address);
        *mappedLength = available < length ? available : length;
        return KERN_SUCCESS;
    }
    // The own process is its own mapping: its pages need only be found readable.
    std::uint64_t covered = length;
    // A memo hit leaves covered at length without a system call. Without a memo, ownProbe still
    // runs, but memoAdd records nothing.
    if (!memoCovers(address, length)) {
        kern_return_t kr = ownProbe(address, length, &covered);
        if (kr != KERN_SUCCESS) return kr;
    }
    // A partial probe result is accepted only without requireFull.
    if (covered < length && requireFull) return KERN_INVALID_ADDRESS;
    *local = reinterpret_cast<const void*>(address);
    *mappedLength = covered;
    return KERN_SUCCESS;
}

// Pushes memo onto this thread's stack of memos; outer brings back the previous one at
// read_memo_end.
void read_memo_begin(ReadMemo* memo) {
    memo->count = 0;
    memo->next = 0;
    memo->pid = static_cast<int>(getpid());
    memo->outer = tMemo;
    tMemo = memo;
}

void read_memo_end(ReadMemo* memo) {
    // Pops only when memo is the innermost; ending an outer memo first leaves the current memo in
    // place.
    if (tMemo == memo) tMemo = memo->outer;
}

void read_memo_map_stack(std::uint64_t sp) {
    if (!tMemo) return;
    // x86-64 code may use the 128 bytes below sp without moving sp, so the window starts there,
    // clamped at zero.
    constexpr std::uint64_t kRedZone = 128;
    constexpr std::uint64_t kStackWindow = 256 * 1024;
    std::uint64_t start = sp > kRedZone ? sp - kRedZone : 0;
    std::uint64_t length = kStackWindow;
    // Caps the window at the top of the address space.
    if (start + length < start) length = ~std::uint64_t{0} - start;
    std::uint64_t covered;
    // A start already in the memo skips the probe, even when the stack above it was never probed.
    if (!memoCovers(start, 1)) ownProbe(start, length, &covered);
}

kern_return_t task_threads(task_t task, thread_t* threads, std::uint32_t capacity,
                           std::uint32_t* count) {
    *count = 0;
    if (!task->own) {
        // Test tasks list their threads in array order, cut at capacity.
        for (std::size_t i = 0; i < task->threadCount && *count < capacity; ++i) {
            threads[(*count)++] = task->threads[i].port;
        }
        return KERN_SUCCESS;
    }
    int savedErrno = errno;
    // Own threads are the numeric entries of /proc/self/task. They are read with raw getdents64
    // into a stack buffer, so no directory stream is allocated.
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        errno = savedErrno;
        return KERN_FAILURE;
    }
    alignas(8) char buffer[2048];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            // Skips . and .. and any other non-numeric entry.
            if (name[0] < '0' || name[0] > '9') continue;
            std::uint32_t tid = 0;
            for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
            // Threads beyond capacity are parsed but dropped, so *count never exceeds capacity and
            // does not show that more threads exist.
            if (*count < capacity) threads[(*count)++] = tid;
        }
    }
    close(fd);
    errno = savedErrno;
    return KERN_SUCCESS;
}

// Test tasks' threads never run: suspending them does nothing.
kern_return_t thread_suspend(task_t task, thread_t thread) {
    // Own threads are forwarded to ownThreadSuspend and ownThreadResume.
    return task->own ? ownThreadSuspend(thread) : KERN_SUCCESS;
}
kern_return_t thread_resume(task_t task, thread_t thread) {
    return task->own ? ownThreadResume(thread) : KERN_SUCCESS;
}

kern_return_t thread_get_state(task_t task, thread_t thread, x86_thread_state64_t* state) {
    // Test threads are matched by port. A matched thread whose state is unreadable gives
    // KERN_FAILURE; an unknown thread gives KERN_INVALID_ARGUMENT.
    if (task->own) return ownThreadGetState(thread, state);
    for (std::size_t i = 0; i < task->threadCount; ++i) {
        if (task->threads[i].port != thread) continue;
        if (!task->threads[i].stateReadable) return KERN_FAILURE;
        *state = task->threads[i].state;
        return KERN_SUCCESS;
    }
    return KERN_INVALID_ARGUMENT;
}

}  // namespace pf::darwin
