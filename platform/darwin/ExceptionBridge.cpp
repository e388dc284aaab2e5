/*
 * Turns fault signals on the current thread into Mach exception requests and decides from the
 * reply whether the signal goes on to the earlier handler. exception_bridge_install puts handler
 * on five signals and saves their old actions in one zero-initialized global. Each fault runs
 * exception_bridge_handle, which maps the signal to an exception type and codes, looks up the
 * port, and copies registers into the thread state. While the thread waits for the reply, it lists
 * itself in a fixed table so exception_bridge_context can find its context. On any failure, passOn
 * restores the old action.
 */
#include "platform/darwin/ExceptionBridge.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/darwin/ThreadStop.h"

namespace pf::darwin {

namespace {

// The index of each signal here is also its slot in Bridge::previous.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// At most 16 threads can be published at once; publish returns null when the table is full, and
// the exception is still raised.
constexpr int kMaxWaiting = 16;

struct Waiting {
    std::atomic<thread_t> thread;
    const ucontext_t* context;
};

struct Bridge {
    std::atomic<int> state;  // 0 not installed, 1 installing, 2 installed
    pid_t pid;
    struct sigaction previous[kSignalCount];
    Waiting waiting[kMaxWaiting];
};

// constinit zero-fills the global before any code runs, so a signal that arrives early sees state
// 0 and an empty table.
constinit Bridge g{};

int indexOf(int signo) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signo) return i;
    }
    return -1;
}

// Puts the earlier action back; a signal that does not come back by itself is raised again
// (pending until this handler returns).
void passOn(int signo, const siginfo_t* info) {
    int index = indexOf(signo);
    if (index >= 0) sigaction(signo, &g.previous[index], nullptr);
    // A real fault has si_code > 0 and repeats on return, because the faulting instruction runs
    // again. A sent signal, or a trap whose instruction has already run, must be raised anew; it
    // stays blocked until the handler returns and is then delivered under the restored action.
    if (signo == SIGTRAP || !info || info->si_code <= 0) {
        syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signo);
    }
}

Waiting* publish(thread_t thread, const ucontext_t* context) {
    for (Waiting& w : g.waiting) {
        // A slot whose thread is 0 is free; the compare-exchange claims the slot before its
        // context is written.
        thread_t expected = 0;
        if (w.thread.compare_exchange_strong(expected, thread)) {
            w.context = context;
            return &w;
        }
    }
    return nullptr;
}

void handler(int signo, siginfo_t* info, void* context) {
    exception_bridge_handle(signo, info, context);
}

}  // namespace

kern_return_t exception_bridge_install() {
    int expected = 0;
    // Only the caller that moves state from 0 to 1 installs the handlers; any other caller returns
    // success at once, even while installation is still under way.
    if (!g.state.compare_exchange_strong(expected, 1)) return KERN_SUCCESS;
    g.pid = getpid();
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(kSignals[i], &action, &g.previous[i]) != 0) {
            // If a sigaction call fails, the actions already replaced are put back, and state
            // returns to 0 so that a later call can try again.
            for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g.previous[j], nullptr);
            g.state.store(0);
            return KERN_FAILURE;
        }
    }
    g.state.store(2);
    return KERN_SUCCESS;
}

const ucontext_t* exception_bridge_context(thread_t thread) {
    // Thread 0 marks free slots, so it must never match.
    if (thread == 0) return nullptr;
    for (const Waiting& w : g.waiting) {
        if (w.thread.load() == thread) return w.context;
    }
    return nullptr;
}

bool exception_bridge_map(int signo, const siginfo_t* info, exception_type_t* type,
                          std::int64_t codes[2]) {
    const std::int64_t address =
        info ? static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0;
    switch (signo) {
        case SIGSEGV:
            *type = EXC_BAD_ACCESS;
            // For SIGSEGV, an unmapped address gives KERN_INVALID_ADDRESS; a protection fault, or
            // a missing info, gives KERN_PROTECTION_FAILURE.
            codes[0] = info && info->si_code == SEGV_MAPERR ? KERN_INVALID_ADDRESS
                                                            : KERN_PROTECTION_FAILURE;
            break;
        case SIGBUS:
            *type = EXC_BAD_ACCESS;
            codes[0] = KERN_PROTECTION_FAILURE;
            break;
        case SIGILL:
            *type = EXC_BAD_INSTRUCTION;
            codes[0] = 1;  // invalid opcode
            break;
        case SIGFPE:
            *type = EXC_ARITHMETIC;
            codes[0] = 1;  // divide
            break;
        case SIGTRAP:
            *type = EXC_BREAKPOINT;
            codes[0] = 2;  // breakpoint instruction
            break;
        default:
            return false;
    }
    codes[1] = address;
    return true;
}

void exception_bridge_handle(int signo, siginfo_t* info, void* context) {
    // A signal taken before installation finishes, or in a forked child whose pid differs from the
    // saved one, goes straight to the earlier action.
    if (g.state.load() != 2 || getpid() != g.pid) {
        passOn(signo, info);
        return;
    }
    exception_type_t type = 0;
    std::int64_t codes[2] = {};
    thread_t thread = mach_thread_self();
    mach_port_t port = MACH_PORT_NULL;
    exception_behavior_t behavior = 0;
    thread_state_flavor_t flavor = 0;
    if (!exception_bridge_map(signo, info, &type, codes) ||
        !exception_port_for(thread, type, &port, &behavior, &flavor) || !MACH_PORT_VALID(port)) {
        passOn(signo, info);
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
    std::uint32_t state[kThreadStateMaxWords] = {};
    std::uint32_t stateCount = 0;
    // Registers are sent only for the 64-bit x86 flavor; any other flavor sends an empty state
    // with a count of 0.
    if (flavor == x86_THREAD_STATE64 && uc) {
        x86_thread_state64_t registers;
        x86StateFromContext(uc, &registers);
        __builtin_memcpy(state, &registers, sizeof registers);
        stateCount = x86_THREAD_STATE64_COUNT;
    }
    // The kernel sends with the right its table holds; here a send reference is made for it.
    if (mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND) !=
        KERN_SUCCESS) {
        passOn(signo, info);
        return;
    }
    // The thread is published only for the duration of the exception raise, and the slot is
    // cleared afterwards whatever the result.
    Waiting* waiting = publish(thread, uc);
    std::uint32_t newState[kThreadStateMaxWords];
    std::uint32_t newStateCount = kThreadStateMaxWords;
    kern_return_t result =
        exception_raise_with_behavior(port, behavior, thread, kTaskSelfName, type, codes, 2,
                                      &flavor, state, stateCount, newState, &newStateCount);
    if (waiting) waiting->thread.store(0);
    // This releases the send reference that was made above.
    mach_port_deallocate(mach_task_self(), port);
    if (result == KERN_SUCCESS) return;
    passOn(signo, info);
}

}  // namespace pf::darwin
