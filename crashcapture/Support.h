#pragma once

// The engine's registration-time helpers: error objects for the reporter's own methods,
// system values, the idle thread, and the heap node allocator that crash-time lists and image
// records take their memory from. None of this runs at crash time.

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "crashcapture/crashtime/Instance.h"
#include "platform/Error.h"

namespace cecrash {

// The engine's error domain and exception name.
inline constexpr const char* RPTCECrashReporterErrorDomain = "CECrashReporterErrorDomain";
inline constexpr const char* RPTCECrashReporterException = "CECrashReporterException";
inline constexpr const char* TallyCECrashReporterErrorDomain = RPTCECrashReporterErrorDomain;
inline constexpr const char* TallyCECrashReporterException = RPTCECrashReporterException;
inline constexpr const char* kMachErrorDomain = "NSMachErrorDomain";

// Error codes of the engine's domain.
enum class ReporterErrorCode : std::int64_t {
    Unknown = 0,
    OperationFailed = 1,
    InvalidReport = 2,
    Busy = 3
};

// An engine error; the cause, when there is one, is kept and its description is also put in
// the user info under the underlying-error key.
class EngineError : public pf::Error {
public:
    EngineError(std::string domain, std::int64_t code, std::string description,
                pf::ErrorPtr underlying);
    const pf::ErrorPtr& underlyingError() const { return underlying_; }

private:
    pf::ErrorPtr underlying_;
};

// Sets *error (when error is given) to an engine error.
template <class I>
void populate_error(pf::ErrorPtr* error, ReporterErrorCode code, const std::string& description,
                    pf::ErrorPtr underlying = nullptr);
// Code 1 with a Mach-domain cause carrying the kernel status.
template <class I>
void populate_mach_error(pf::ErrorPtr* error, int kernelStatus, const std::string& description);
// Code 1 with a POSIX-domain cause carrying the error number.
template <class I>
void populate_posix_error(pf::ErrorPtr* error, int errnoValue, const std::string& description);

// A system value by name as a new buffer the caller frees with free(), or null with errno set.
template <class I>
char* sysctl_string(const char* name);
// A 4-byte system value; true on success.
template <class I>
bool sysctl_int(const char* name, int* value);

// A thread that does nothing until stopped.
struct IdleThread {
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool running;
    bool stop;
};
template <class I>
void idle_thread_start(IdleThread* record);
template <class I>
void idle_thread_stop(IdleThread* record);

// Lets crash-time lists and image records allocate from the heap (registration time only).
void install_heap_node_allocator();

}  // namespace cecrash
