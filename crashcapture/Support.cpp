/*
 * Builds the engine's error objects, reads system values by name, and runs a thread that only
 * waits. All errors go through populate_error, which wraps a domain, a code, a description and an
 * optional cause in an EngineError. The Mach and POSIX variants build that cause first.
 * idle_thread_start and idle_thread_stop share one IdleThread record and must be called in that
 * order. install_heap_node_allocator points the node allocator at malloc and free.
 */
#include "crashcapture/Support.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "platform/FileManager.h"
#include "platform/darwin/Sysctl.h"

namespace cecrash {

EngineError::EngineError(std::string domain, std::int64_t code, std::string description,
                         pf::ErrorPtr underlying)
    : pf::Error(std::move(domain), code,
                [&] {
                    // The user info is built in a lambda because the base class needs it before
                    // the member initializer moves underlying into underlying_. At this point
                    // underlying is still intact.
                    pf::Dictionary info{{std::string(pf::kLocalizedDescriptionKey), description}};
                    if (underlying) {
                        info.emplace(std::string(pf::kUnderlyingErrorKey),
                                     underlying->description());
                    }
                    return info;
                }()),
      underlying_(std::move(underlying)) {}

template <class I>
void populate_error(pf::ErrorPtr* error, ReporterErrorCode code, const std::string& description,
                    pf::ErrorPtr underlying) {
    // A null error pointer means the caller wants no details, so nothing is built.
    if (!error) return;
    *error = std::make_shared<EngineError>(RPTCECrashReporterErrorDomain,
                                           static_cast<std::int64_t>(code), description,
                                           std::move(underlying));
}

template <class I>
void populate_mach_error(pf::ErrorPtr* error, int kernelStatus, const std::string& description) {
    populate_error<I>(error, ReporterErrorCode::OperationFailed, description,
                      std::make_shared<pf::Error>(kMachErrorDomain, kernelStatus));
}

template <class I>
void populate_posix_error(pf::ErrorPtr* error, int errnoValue, const std::string& description) {
    // The cause's localized description is the C library's text for errnoValue.
    pf::Dictionary info{{std::string(pf::kLocalizedDescriptionKey), std::strerror(errnoValue)}};
    populate_error<I>(error, ReporterErrorCode::OperationFailed, description,
                      std::make_shared<pf::Error>(std::string(pf::kPOSIXErrorDomain), errnoValue,
                                                  std::move(info)));
}

template <class I>
char* sysctl_string(const char* name) {
    // The first call asks only for the size, and the second fills a buffer of that size. If the
    // value grows in between, the second call fails with ENOMEM and the loop starts over with a
    // fresh size. Any other error frees the buffer and returns null with errno kept.
    for (;;) {
        std::size_t size = 0;
        if (pf::darwin::sysctlbyname(name, nullptr, &size) != 0) return nullptr;
        char* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) return nullptr;
        if (pf::darwin::sysctlbyname(name, buffer, &size) == 0) return buffer;
        int saved = errno;
        std::free(buffer);
        if (saved != ENOMEM) {
            errno = saved;
            return nullptr;
        }
    }
}

template <class I>
bool sysctl_int(const char* name, int* value) {
    std::size_t size = sizeof *value;
    // A value whose size differs from an int counts as a failure even when the call itself
    // succeeded.
    return pf::darwin::sysctlbyname(name, value, &size) == 0 && size == sizeof *value;
}

template <class I>
void idle_thread_start(IdleThread* record) {
    pthread_mutex_init(&record->mutex, nullptr);
    pthread_cond_init(&record->condition, nullptr);
    record->running = false;
    record->stop = false;
    // The mutex is held before the thread exists. The new thread therefore sets running only after
    // this thread starts waiting, and the flag is always read under the same lock.
    pthread_mutex_lock(&record->mutex);
    pthread_create(
        &record->thread, nullptr,
        [](void* arg) -> void* {
            auto* r = static_cast<IdleThread*>(arg);
            pthread_mutex_lock(&r->mutex);
            r->running = true;
            pthread_cond_broadcast(&r->condition);
            while (!r->stop) pthread_cond_wait(&r->condition, &r->mutex);
            pthread_mutex_unlock(&r->mutex);
            return nullptr;
        },
        record);
    while (!record->running) pthread_cond_wait(&record->condition, &record->mutex);
    pthread_mutex_unlock(&record->mutex);
}

template <class I>
void idle_thread_stop(IdleThread* record) {
    pthread_mutex_lock(&record->mutex);
    // Setting stop under the mutex means the thread cannot miss the broadcast between checking
    // stop and going back to wait.
    record->stop = true;
    pthread_cond_broadcast(&record->condition);
    pthread_mutex_unlock(&record->mutex);
    // The thread uses the mutex until it unlocks it, so the join must come before both are
    // destroyed.
    pthread_join(record->thread, nullptr);
    pthread_cond_destroy(&record->condition);
    pthread_mutex_destroy(&record->mutex);
}

// node_allocate zeroes whatever malloc returns, so nodes start cleared.
void install_heap_node_allocator() { set_node_allocator({std::malloc, std::free}); }

#define CECRASH_INSTANTIATE_SUPPORT(I)                                                    \
    template void populate_error<I>(pf::ErrorPtr*, ReporterErrorCode, const std::string&, \
                                    pf::ErrorPtr);                                        \
    template void populate_mach_error<I>(pf::ErrorPtr*, int, const std::string&);         \
    template void populate_posix_error<I>(pf::ErrorPtr*, int, const std::string&);        \
    template char* sysctl_string<I>(const char*);                                         \
    template bool sysctl_int<I>(const char*, int*);                                       \
    template void idle_thread_start<I>(IdleThread*);                                      \
    template void idle_thread_stop<I>(IdleThread*);

CECRASH_INSTANTIATE_SUPPORT(RPT)
CECRASH_INSTANTIATE_SUPPORT(Tally)

}  // namespace cecrash
