#include "platform/darwin/Mach.h"

#include "platform/darwin/ThreadStop.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pf::darwin {

namespace {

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
    void* start = reinterpret_cast<void*>(address & ~(page - 1));
    if (mincore(start, 1, &vec) != 0 && errno == ENOMEM) return KERN_INVALID_ADDRESS;
    return KERN_PROTECTION_FAILURE;
}

kern_return_t ownRead(std::uint64_t address, std::uint64_t size, void* data, std::uint64_t* out) {
    std::uint64_t done = 0;
    int savedErrno = errno;
    kern_return_t result = KERN_SUCCESS;
    while (done < size) {
        iovec local{static_cast<char*>(data) + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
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

kern_return_t vm_read_overwrite(task_t task, std::uint64_t address, std::uint64_t size,
                                void* data, std::uint64_t* outSize) {
    if (outSize) *outSize = 0;
    if (size == 0) return KERN_SUCCESS;
    if (address + size < address) return KERN_INVALID_ADDRESS;
    if (task->own) return ownRead(address, size, data, outSize);
    std::uint64_t done = 0;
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
        if (available < length && requireFull) return KERN_INVALID_ADDRESS;
        *local = static_cast<const unsigned char*>(r->bytes) + (address - r->address);
        *mappedLength = available < length ? available : length;
        return KERN_SUCCESS;
    }
    // The own process is its own mapping: probe one byte per page for readability, many pages
    // per system call (a partial read stops at the first page that cannot be read).
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t end = address + length;
    std::uint64_t covered = 0;
    constexpr std::size_t kBatch = 256;
    unsigned char sink[kBatch];
    iovec remote[kBatch];
    std::uint64_t p = address & ~(page - 1);
    bool stopped = false;
    int savedErrno = errno;
    while (p < end && !stopped) {
        std::size_t n = 0;
        for (std::uint64_t q = p; n < kBatch && q < end; q += page) {
            remote[n].iov_base = reinterpret_cast<void*>(q < address ? address : q);
            remote[n].iov_len = 1;
            ++n;
            if (q + page < q) break;
        }
        iovec localIov{sink, n};
        ssize_t got = process_vm_readv(getpid(), &localIov, 1, remote, n, 0);
        std::size_t readable = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (readable > 0) {
            std::uint64_t lastPage = p + (readable - 1) * page;
            covered = (lastPage + page < end && lastPage + page > lastPage ? lastPage + page : end) -
                      address;
        }
        if (readable < n) {
            stopped = true;
            if (covered == 0) {
                kern_return_t kr = ownFailureAt(reinterpret_cast<std::uint64_t>(remote[readable].iov_base));
                errno = savedErrno;
                return kr;
            }
        }
        p += n * page;
    }
    errno = savedErrno;
    if (covered < length && requireFull) return KERN_INVALID_ADDRESS;
    *local = reinterpret_cast<const void*>(address);
    *mappedLength = covered;
    return KERN_SUCCESS;
}

kern_return_t task_threads(task_t task, thread_t* threads, std::uint32_t capacity,
                           std::uint32_t* count) {
    *count = 0;
    if (!task->own) {
        for (std::size_t i = 0; i < task->threadCount && *count < capacity; ++i) {
            threads[(*count)++] = task->threads[i].port;
        }
        return KERN_SUCCESS;
    }
    int savedErrno = errno;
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
            if (name[0] < '0' || name[0] > '9') continue;
            std::uint32_t tid = 0;
            for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
            if (*count < capacity) threads[(*count)++] = tid;
        }
    }
    close(fd);
    errno = savedErrno;
    return KERN_SUCCESS;
}

// Test tasks' threads never run: suspending them does nothing.
kern_return_t thread_suspend(task_t task, thread_t thread) {
    return task->own ? ownThreadSuspend(thread) : KERN_SUCCESS;
}
kern_return_t thread_resume(task_t task, thread_t thread) {
    return task->own ? ownThreadResume(thread) : KERN_SUCCESS;
}

kern_return_t thread_get_state(task_t task, thread_t thread, x86_thread_state64_t* state) {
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
