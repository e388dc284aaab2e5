#include "crashcapture/AlternateStacks.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/darwin/ThreadStop.h"

namespace cecrash {

namespace {

std::atomic<bool> enabled{false};
pthread_key_t stackKey;  // created before enabled is set; its value is the thread's mapping

std::size_t guardSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The guard page, then the usable stack; null when it cannot be mapped.
void* mapStack() {
    std::size_t guard = guardSize();
    void* mapping = mmap(nullptr, guard + kThreadAlternateStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        munmap(mapping, guard + kThreadAlternateStackSize);
        return nullptr;
    }
    return mapping;
}

void unmapStack(void* mapping) { munmap(mapping, guardSize() + kThreadAlternateStackSize); }

// Installs the mapping's stack on the calling thread unless it has one already.
bool installStack(void* mapping, std::size_t guard) {
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return false;
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kThreadAlternateStackSize;
    return sigaltstack(&stack, nullptr) == 0;
}

// At thread exit: the stack is switched off and unmapped, unless the thread ends inside a
// handler running on it (then it stays mapped).
void releaseStack(void* mapping) {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 &&
        current.ss_sp == static_cast<char*>(mapping) + guardSize()) {
        if (current.ss_flags & SS_ONSTACK) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    unmapStack(mapping);
}

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* startThread(void* record) {
    ThreadStart start = *static_cast<ThreadStart*>(record);
    std::free(record);
    if (enabled.load(std::memory_order_acquire)) {
        if (void* mapping = mapStack()) {
            if (installStack(mapping, guardSize())) {
                pthread_setspecific(stackKey, mapping);
            } else {
                unmapStack(mapping);
            }
        }
    }
    return start.routine(start.argument);
}

// A stack offered to a thread alive at enabling; it takes it in its stop signal's handler.
struct Offer {
    pf::darwin::thread_t thread = 0;
    void* mapping = nullptr;
    std::size_t guard = 0;
    std::atomic<bool> taken{false};
};

// Returning from a handler reinstalls the alternate stack saved in its context (a
// sigaltstack call in here would be undone), so the stack goes into the context.
void takeOffer(void* argument, ucontext_t* context) {
    auto* offer = static_cast<Offer*>(argument);
    if (!(context->uc_stack.ss_flags & SS_DISABLE)) return;  // it has one
    context->uc_stack.ss_sp = static_cast<char*>(offer->mapping) + offer->guard;
    context->uc_stack.ss_size = kThreadAlternateStackSize;
    context->uc_stack.ss_flags = 0;
    offer->taken.store(true);
}

// Threads alive now: every request goes out first, then the answers are awaited, so this
// waits 100 ms at most in all (for threads that block the stop signal). Their stacks stay
// mapped for the process: a thread not started through pthread_create has no exit hook.
void giveLiveThreadsStacks() {
    namespace pd = pf::darwin;
    std::vector<pd::thread_t> threads(4096);
    std::uint32_t count = 0;
    if (pd::task_threads(pd::mach_task_self(), threads.data(),
                         static_cast<std::uint32_t>(threads.size()), &count) != pd::KERN_SUCCESS) {
        return;
    }
    const pd::thread_t self = pd::mach_thread_self();
    const std::size_t guard = guardSize();
    std::unique_ptr<Offer[]> offers(new Offer[count]);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (threads[i] == self || !(offers[i].mapping = mapStack())) continue;
        offers[i].thread = threads[i];
        offers[i].guard = guard;
        if (pd::ownThreadSuspend(threads[i], takeOffer, &offers[i]) != pd::KERN_SUCCESS) {
            unmapStack(offers[i].mapping);
            offers[i].mapping = nullptr;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!offers[i].mapping) continue;
        pd::x86_thread_state64_t state;
        pd::ownThreadGetState(offers[i].thread, &state);
        pd::ownThreadResume(offers[i].thread);
        if (!offers[i].taken.load()) unmapStack(offers[i].mapping);
    }
}

}  // namespace

void alternate_stacks_enable() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (pthread_key_create(&stackKey, releaseStack) != 0) return;
        enabled.store(true, std::memory_order_release);
        giveLiveThreadsStacks();
    });
}

std::size_t alternate_stack_size() {
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) return 0;
    return current.ss_size;
}

}  // namespace cecrash

// A sanitizer runtime linked into the program (clang's) defines pthread_create as a weak alias
// of this, its interceptor, so the definition below replaces it and RTLD_NEXT skips it for the C
// library's. A thread started past the interceptor is unknown to the sanitizer: LeakSanitizer
// does not scan its stack and reports what only that thread holds as leaked. A shared runtime
// (GCC's) exports it too; without a sanitizer it is null.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

// Every thread start goes through here, whether or not stacks are on yet: a thread created
// just before enabling is either seen by the walk over live threads or checks the flag itself.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = __interceptor_pthread_create
                                   ? &__interceptor_pthread_create
                                   : reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!next) return EAGAIN;
    auto* start = static_cast<cecrash::ThreadStart*>(std::malloc(sizeof(cecrash::ThreadStart)));
    if (!start) return next(thread, attributes, routine, argument);
    *start = {routine, argument};
    int result = next(thread, attributes, cecrash::startThread, start);
    if (result != 0) std::free(start);
    return result;
}
