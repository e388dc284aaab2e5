// A program that enables the crash reporter (signal handlers, symbol tables), starts four
// idle threads and then crashes the way its argument says: "null" (a null dereference in
// victim_crash_here), "abort", "exception" (an uncaught std::runtime_error), "divzero",
// "overflow" (the main thread's stack), "thread-overflow" (the stack of a thread started with
// std::thread after enabling, in victim_overflow), "nullcall" (a call through a null function
// pointer in victim_call_null), "deep" (a null dereference five calls deep, with a
// sibling thread parked in victim_sibling_parked and one blocking every signal), "deepasm" (the
// same inside an assembly function whose call-frame information remembers and restores its
// state and records an argument-area size), or "live" (writes a live report to the file named
// by the second argument and exits). Its handleSignal callback prints how many heap allocations
// ran between the signal's arrival and the end of the report: "allocations=N".
//
// Built without sanitizers, so its faults reach the engine, and without frame pointers, so its
// stacks can be walked only through their call-frame information.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crashcapture/CECrashReporter.h"
#include "crashcapture/CECrashSignalHandler.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

namespace {

std::atomic<long> allocations{0};
std::atomic<long> allocationsAtSignal{-1};

void writeLine(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Runs first in the chain (registered last): notes the count, then hands the signal on.
bool noteSignal(int signo, siginfo_t* info, void* uap, void*, const cecrash::SignalNext* next) {
    long expected = -1;
    allocationsAtSignal.compare_exchange_strong(expected, allocations.load());
    return RPTCECrashSignalHandlerForward(next, signo, info, uap);
}

void handleSignal(siginfo_t*, ucontext_t*, void*) {
    char line[64];
    long n = allocations.load() - allocationsAtSignal.load();
    // snprintf does not allocate for plain integers.
    std::snprintf(line, sizeof line, "allocations=%ld\n", n);
    writeLine(line);
}

std::atomic<int> idling{0};

void* idle(void*) {
    idling.fetch_add(1);
    for (;;) pause();
    return nullptr;
}

volatile int sink = 0;

}  // namespace

// Recurses until the stack runs out (the test never lets sink turn negative).
extern "C" __attribute__((noinline)) int victim_overflow(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (sink < 0) return pad[0];
    return victim_overflow(depth + 1) + pad[0];
}

void (*volatile nullFunction)() = nullptr;

extern "C" __attribute__((noinline)) void victim_call_null() {
    nullFunction();
    sink = sink + 1;
}

extern "C" void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    if (!p) return 12;
    *out = p;
    return 0;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

extern "C" __attribute__((noinline)) void victim_crash_here(const char* how) {
    if (std::strcmp(how, "null") == 0) {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "exception") == 0) {
        throw std::runtime_error("victim reason");
    } else if (std::strcmp(how, "divzero") == 0) {
        // Not 1 / zero: the compiler turns that into a comparison that cannot trap.
        volatile int numerator = 7;
        volatile int zero = 0;
        sink = numerator / zero;
    } else if (std::strcmp(how, "overflow") == 0) {
        sink = victim_overflow(0);
    } else if (std::strcmp(how, "thread-overflow") == 0) {
        std::thread([] { sink = victim_overflow(0); }).join();
    } else if (std::strcmp(how, "nullcall") == 0) {
        victim_call_null();
    }
    sink = sink + 1;
}

// Dereferences null when its argument is not zero. Its call-frame information remembers the
// state before the early return's epilogue and restores it after, and records the size of an
// argument area, as compilers do.
extern "C" void victim_asm_crash(long crash);
asm(R"(
    .text
    .globl victim_asm_crash
    .type victim_asm_crash, @function
victim_asm_crash:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    subq $16, %rsp
    .cfi_adjust_cfa_offset 16
    .cfi_escape 0x2e, 0x10
    testq %rdi, %rdi
    jne 1f
    .cfi_remember_state
    addq $16, %rsp
    .cfi_adjust_cfa_offset -16
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    retq
1:
    .cfi_restore_state
    xorl %eax, %eax
    movl $1, (%rax)
    addq $16, %rsp
    .cfi_adjust_cfa_offset -16
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    retq
    .cfi_endproc
    .size victim_asm_crash, .-victim_asm_crash
    .section .note.GNU-stack,"",@progbits
    .text
)");

extern "C" __attribute__((noinline)) void level4(const char* how) {
    if (std::strcmp(how, "deepasm") == 0) {
        victim_asm_crash(1);
    } else {
        victim_crash_here("null");
    }
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level3(const char* how) {
    level4(how);
    sink = sink + 1;
}

std::atomic<int> parked{0};

extern "C" __attribute__((noinline)) void victim_sibling_parked() {
    parked.fetch_add(1);
    for (;;) pause();
}

void* sibling(void*) {
    victim_sibling_parked();
    return nullptr;
}

void* blocker(void*) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    parked.fetch_add(1);
    for (;;) pause();
    return nullptr;
}

extern "C" __attribute__((noinline)) void level2(const char* how) {
    if (std::strncmp(how, "deep", 4) == 0) {
        level3(how);
        sink = sink + 1;
        return;
    }
    victim_crash_here(how);
    sink = sink + 1;
}

extern "C" __attribute__((noinline)) void level1(const char* how) {
    level2(how);
    sink = sink + 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string how = argv[1];
    auto reporter = RPTCECrashReporter::initWithApplicationIdentifier(
        "com.example.victim", "1.0", RPTCECrashReporterConfig(0, 1));
    CECrashReporterCallbacks callbacks{0, nullptr, handleSignal};
    reporter->setCrashCallbacks(&callbacks);
    pf::ErrorPtr error;
    if (!reporter->enableCrashReporterAndReturnError(&error)) {
        std::fprintf(stderr, "enable failed: %s\n", error ? error->description().c_str() : "");
        return 3;
    }
    auto handler = RPTCECrashSignalHandler::sharedHandler();
    for (int signo : cecrash::kCrashSignals)
        handler->registerHandlerForSignal(signo, noteSignal, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
        pthread_t thread;
        pthread_create(&thread, nullptr, idle, nullptr);
    }
    if (how == "deep" || how == "deepasm") {
        pthread_t thread;
        pthread_create(&thread, nullptr, sibling, nullptr);
        pthread_create(&thread, nullptr, blocker, nullptr);
        while (parked.load() < 2 || idling.load() < 4) sched_yield();
    }
    if (how == "live") {
        if (argc < 3) return 2;
        auto bytes = reporter->generateLiveReportAndReturnError(&error);
        if (!bytes) return 4;
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 ||
            write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
            return 5;
        }
        close(fd);
        return 0;
    }
    level1(how.c_str());
    return 0;
}
