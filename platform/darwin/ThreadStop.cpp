#include "platform/darwin/ThreadStop.h"

#include <errno.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace pf::darwin {

namespace {

constexpr int kSlotCount = 1024;
constexpr std::uint64_t kAnswerNanoseconds = 100'000'000;

// A slot's life: kFree -> kClaimed (the suspender fills it) -> kRequested (signal sent) ->
// kAnswering -> kCaptured (the thread waits) -> kReleased -> kFree (set by the thread). A
// request nobody answers in time turns kSilent; resuming frees kRequested and kSilent slots
// at once, so a late signal finds nothing to answer and returns.
enum Phase : std::uint32_t {
    kFree,
    kClaimed,
    kRequested,
    kAnswering,
    kCaptured,
    kSilent,
    kReleased,
};

struct Slot {
    std::atomic<std::uint32_t> phase{kFree};
    std::atomic<std::uint32_t> thread{0};       // written while kClaimed
    std::uint64_t deadline = 0;                 // written while kClaimed
    void (*run)(void*, ucontext_t*) = nullptr;  // written while kClaimed
    void* argument = nullptr;
    x86_thread_state64_t state{};  // written while kAnswering
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

Slot slots[kSlotCount];
std::atomic<int> handlerInstalled{0};  // 0 no, 1 installing, 2 yes

std::uint64_t nowNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

// Waits while the phase is still expected, at most timeout nanoseconds (0: no limit).
void futexWait(std::atomic<std::uint32_t>& phase, std::uint32_t expected, std::uint64_t timeout) {
    timespec ts{static_cast<time_t>(timeout / 1'000'000'000ull),
                static_cast<long>(timeout % 1'000'000'000ull)};
    syscall(SYS_futex, word(phase), FUTEX_WAIT_PRIVATE, expected, timeout ? &ts : nullptr, nullptr,
            0);
}

void futexWakeAll(std::atomic<std::uint32_t>& phase) {
    syscall(SYS_futex, word(phase), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

std::uint32_t selfId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

void stopHandler(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    std::uint32_t self = selfId();
    for (Slot& slot : slots) {
        std::uint32_t expected = kRequested;
        if (slot.thread.load(std::memory_order_acquire) != self ||
            !slot.phase.compare_exchange_strong(expected, kAnswering)) {
            continue;
        }
        if (slot.run) slot.run(slot.argument, static_cast<ucontext_t*>(context));
        x86StateFromContext(static_cast<const ucontext_t*>(context), &slot.state);
        slot.phase.store(kCaptured, std::memory_order_release);
        futexWakeAll(slot.phase);
        std::uint32_t p;
        while ((p = slot.phase.load(std::memory_order_acquire)) == kCaptured) {
            futexWait(slot.phase, p, 0);
        }
        slot.thread.store(0, std::memory_order_relaxed);
        slot.phase.store(kFree, std::memory_order_release);
        break;
    }
    errno = savedErrno;
}

bool installHandler() {
    int state = handlerInstalled.load(std::memory_order_acquire);
    if (state == 2) return true;
    int expected = 0;
    if (handlerInstalled.compare_exchange_strong(expected, 1)) {
        struct sigaction action {};
        action.sa_sigaction = stopHandler;
        // SA_RESTART: a stop must not make a healthy thread's system call fail with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigfillset(&action.sa_mask);
        if (sigaction(threadStopSignal(), &action, nullptr) != 0) {
            handlerInstalled.store(0);
            return false;
        }
        handlerInstalled.store(2, std::memory_order_release);
        return true;
    }
    while (handlerInstalled.load(std::memory_order_acquire) == 1) {
    }
    return handlerInstalled.load() == 2;
}

// The slot of a current suspension of thread, or null. A released slot no longer counts: its
// thread may be stopped again before it has left the handler.
Slot* slotOf(thread_t thread) {
    for (Slot& slot : slots) {
        std::uint32_t p = slot.phase.load(std::memory_order_acquire);
        if (p != kFree && p != kClaimed && p != kReleased &&
            slot.thread.load(std::memory_order_acquire) == thread) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

int threadStopSignal() { return SIGRTMIN + 6; }

void x86StateFromContext(const ucontext_t* context, x86_thread_state64_t* state) {
    const greg_t* g = context->uc_mcontext.gregs;
    auto u = [](greg_t v) { return static_cast<std::uint64_t>(v); };
    state->rax = u(g[REG_RAX]);
    state->rbx = u(g[REG_RBX]);
    state->rcx = u(g[REG_RCX]);
    state->rdx = u(g[REG_RDX]);
    state->rdi = u(g[REG_RDI]);
    state->rsi = u(g[REG_RSI]);
    state->rbp = u(g[REG_RBP]);
    state->rsp = u(g[REG_RSP]);
    state->r8 = u(g[REG_R8]);
    state->r9 = u(g[REG_R9]);
    state->r10 = u(g[REG_R10]);
    state->r11 = u(g[REG_R11]);
    state->r12 = u(g[REG_R12]);
    state->r13 = u(g[REG_R13]);
    state->r14 = u(g[REG_R14]);
    state->r15 = u(g[REG_R15]);
    state->rip = u(g[REG_RIP]);
    state->rflags = u(g[REG_EFL]);
    // cs, gs and fs share one word: cs in bits 0-15, gs 16-31, fs 32-47.
    std::uint64_t csgsfs = u(g[REG_CSGSFS]);
    state->cs = csgsfs & 0xffff;
    state->gs = (csgsfs >> 16) & 0xffff;
    state->fs = (csgsfs >> 32) & 0xffff;
}

kern_return_t ownThreadSuspend(thread_t thread, void (*run)(void*, ucontext_t*), void* argument) {
    if (thread == 0 || thread == selfId() || !installHandler()) return KERN_INVALID_ARGUMENT;
    if (slotOf(thread)) return KERN_FAILURE;
    for (Slot& slot : slots) {
        std::uint32_t expected = kFree;
        if (!slot.phase.compare_exchange_strong(expected, kClaimed)) continue;
        slot.thread.store(thread, std::memory_order_relaxed);
        slot.deadline = nowNanoseconds() + kAnswerNanoseconds;
        slot.run = run;
        slot.argument = argument;
        slot.phase.store(kRequested, std::memory_order_release);
        int savedErrno = errno;
        long sent = syscall(SYS_tgkill, getpid(), thread, threadStopSignal());
        errno = savedErrno;
        if (sent != 0) {
            expected = kRequested;
            if (slot.phase.compare_exchange_strong(expected, kFree)) return KERN_FAILURE;
        }
        return KERN_SUCCESS;
    }
    return KERN_NO_SPACE;
}

kern_return_t ownThreadGetState(thread_t thread, x86_thread_state64_t* state) {
    Slot* slot = slotOf(thread);
    if (!slot) return KERN_FAILURE;
    for (;;) {
        std::uint32_t p = slot->phase.load(std::memory_order_acquire);
        if (p == kCaptured) {
            *state = slot->state;
            return KERN_SUCCESS;
        }
        if (p != kRequested && p != kAnswering) return KERN_FAILURE;
        std::uint64_t now = nowNanoseconds();
        if (p == kRequested && now >= slot->deadline) {
            std::uint32_t expected = kRequested;
            if (slot->phase.compare_exchange_strong(expected, kSilent)) return KERN_FAILURE;
            continue;
        }
        // An answering thread is copying its registers: it is waited for past the deadline.
        std::uint64_t left = p == kAnswering ? 1'000'000 : slot->deadline - now;
        futexWait(slot->phase, p, left);
    }
}

kern_return_t ownThreadResume(thread_t thread) {
    Slot* slot = slotOf(thread);
    if (!slot) return KERN_FAILURE;
    for (;;) {
        std::uint32_t p = slot->phase.load(std::memory_order_acquire);
        if (p == kRequested || p == kSilent) {
            if (slot->phase.compare_exchange_strong(p, kFree)) return KERN_SUCCESS;
            continue;
        }
        if (p == kCaptured) {
            slot->phase.store(kReleased, std::memory_order_release);
            futexWakeAll(slot->phase);
            return KERN_SUCCESS;
        }
        if (p == kAnswering) {
            futexWait(slot->phase, p, 1'000'000);
            continue;
        }
        return KERN_FAILURE;
    }
}

}  // namespace pf::darwin
