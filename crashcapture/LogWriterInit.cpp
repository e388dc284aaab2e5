// The crash log writer's registration-time half: gathering everything the crash-time writer
// cannot gather safely, and the texts' ownership.
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crashcapture/CECrashProcessInfo.h"
#include "crashcapture/Support.h"
#include "crashcapture/crashtime/LogWriter.h"
#include "platform/Device.h"

namespace cecrash {

namespace {

// Returns a heap copy that log_writer_free later passes to free(). Every text field of LogWriter
// is filled this way or by sysctl_string, so a single free() per field releases it.
char* copyText(const std::string& text) { return strdup(text.c_str()); }

// An empty optional becomes a null field, and log_writer_free can pass that to free() because
// freeing null does nothing.
char* copyOptional(const std::optional<std::string>& text) {
    return text ? copyText(*text) : nullptr;
}

// Fills all 16 bytes from getrandom. If it returns fewer than 16 bytes or fails, the bytes come
// from the current time and from the process id mixed with the buffer's address.
void newUuid(std::uint8_t* uuid) {
    if (getrandom(uuid, 16, 0) != 16) {
        // A report identifier only has to differ between reports; fall back to time and pid.
        std::uint64_t parts[2] = {
            static_cast<std::uint64_t>(time(nullptr)),
            static_cast<std::uint64_t>(getpid()) ^ reinterpret_cast<std::uintptr_t>(uuid)};
        std::memcpy(uuid, parts, 16);
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, the layout of a
    // random UUID. For example, a byte 6 of 0xA7 becomes 0x47.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
}

}  // namespace

template <class I>
Status log_writer_init(LogWriter* writer, const char* applicationIdentifier,
                       const char* applicationVersion, std::uint32_t symbolicationStrategy,
                       bool userRequested) {
    // Zeroing first means every field not set below stays null or 0. As a result, log_writer_free
    // works on a writer from any return path, including the early kInvalidArgument one.
    std::memset(writer, 0, sizeof *writer);
    writer->symbolication_strategy = symbolicationStrategy;
    writer->user_requested = userRequested;
    newUuid(writer->uuid);
    writer->os_version = copyText(pf::Device::systemVersion());
    writer->os_build = sysctl_string<I>("kern.osversion");
    writer->model = sysctl_string<I>("hw.machine");
    int value = 0;
    // A failed query leaves the field 0 rather than a value left over from an earlier query, since
    // value is reused for all four queries.
    writer->cpu_type = sysctl_int<I>("hw.cputype", &value) ? static_cast<std::uint32_t>(value) : 0;
    writer->cpu_subtype =
        sysctl_int<I>("hw.cpusubtype", &value) ? static_cast<std::uint32_t>(value) : 0;
    writer->processor_count =
        sysctl_int<I>("hw.physicalcpu_max", &value) ? static_cast<std::uint32_t>(value) : 0;
    writer->logical_processor_count =
        sysctl_int<I>("hw.logicalcpu_max", &value) ? static_cast<std::uint32_t>(value) : 0;
    // Null arguments become empty strings, so these two fields are non-null after a successful
    // copy.
    writer->application_identifier = copyText(applicationIdentifier ? applicationIdentifier : "");
    writer->application_version = copyText(applicationVersion ? applicationVersion : "");

    auto process = CECrashProcessInfo<I>::currentProcessInfo();
    // On this return the texts copied above are already allocated, so the caller still releases
    // them with log_writer_free.
    if (!process) return kInvalidArgument;
    writer->process_name = copyOptional(process->processName());
    writer->process_id = static_cast<std::uint32_t>(process->processID());
    writer->start_time = process->startTime().seconds;
    writer->parent_process_id = static_cast<std::uint32_t>(process->parentProcessID());
    // The parent's info is looked up on its own. When it cannot be had, parent_process_name stays
    // null while parent_process_id is still set.
    if (auto parent = CECrashProcessInfo<I>::initWithProcessID(process->parentProcessID())) {
        writer->parent_process_name = copyOptional(parent->processName());
    }
    // readlink does not add a terminator, so one byte is held back for it. A failed or empty read
    // leaves process_path null.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        writer->process_path = strdup(path);
    }
    // native starts at 1, so the process counts as native unless the query succeeds and reports 0.
    int native = 1;
    writer->native = !(sysctl_int<I>("sysctl.proc_native", &native) && native == 0);
    // The full fence orders every store above before any later store by this thread.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return kSuccess;
}

template <class I>
void log_writer_set_exception(LogWriter* writer, const char* name, const char* reason,
                              const std::uint64_t* callstack, std::size_t count) {
    // Only one exception may be recorded per writer. The fields are filled first and the flag is
    // set last.
    assert(writer->uncaught_exception.has_exception == false);
    UncaughtException& e = writer->uncaught_exception;
    e.name = strdup(name ? name : "");
    e.reason = strdup(reason ? reason : "");
    e.callstack_count = 0;
    // A zero count, or a failed calloc, leaves callstack null and callstack_count 0, so the
    // exception is kept without frames.
    e.callstack =
        count ? static_cast<std::uint64_t*>(std::calloc(count, sizeof(std::uint64_t))) : nullptr;
    if (e.callstack) {
        for (std::size_t i = 0; i < count; ++i) e.callstack[i] = callstack[i];
        e.callstack_count = count;
    }
    // The fence before the flag ensures that code which sees has_exception true also sees the
    // finished name, reason and frames.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    e.has_exception = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

template <class I>
void log_writer_free(LogWriter* writer) {
    // Fields that were never set are null, and free() ignores null.
    for (char* text : {writer->os_version, writer->os_build, writer->model,
                       writer->application_identifier, writer->application_version,
                       writer->process_name, writer->process_path, writer->parent_process_name}) {
        std::free(text);
    }
    // The exception's buffers are allocated only by log_writer_set_exception, which also sets this
    // flag.
    if (writer->uncaught_exception.has_exception) {
        std::free(writer->uncaught_exception.name);
        std::free(writer->uncaught_exception.reason);
        std::free(writer->uncaught_exception.callstack);
    }
    // Zeroing afterwards leaves no stale pointers, so a second log_writer_free call frees only
    // nulls.
    std::memset(writer, 0, sizeof *writer);
}

// Explicitly instantiates the three functions for each type used as I, here RPT and Tally.
#define CECRASH_INSTANTIATE_LOG_WRITER_INIT(I)                                                     \
    template Status log_writer_init<I>(LogWriter*, const char*, const char*, std::uint32_t, bool); \
    template void log_writer_set_exception<I>(LogWriter*, const char*, const char*,                \
                                              const std::uint64_t*, std::size_t);                  \
    template void log_writer_free<I>(LogWriter*);

CECRASH_INSTANTIATE_LOG_WRITER_INIT(RPT)
CECRASH_INSTANTIATE_LOG_WRITER_INIT(Tally)

}  // namespace cecrash
