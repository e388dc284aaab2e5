#pragma once

// The crash log writer: turns the state of the crashed process into one report file. What
// cannot be gathered safely at crash time (texts, process and machine facts, the report's
// identifier) is gathered once by log_writer_init (registration time, LogWriterInit.cpp) and
// kept in the writer record; log_writer_write runs at crash time: it lists the threads, walks
// their stacks, lists the images and streams the message through a crash-time file without
// allocating or locking. A report never passes the file's limit mid-message: frames are
// trimmed first (other threads', then the crashed thread's, then the exception's).

#include <cstddef>
#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/FrameCursor.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

inline constexpr std::uint32_t kMaxFramesPerThread = 512;
inline constexpr std::uint32_t kMaxThreads = 1024;

struct UncaughtException {
    bool has_exception;
    char* name;
    char* reason;
    std::uint64_t* callstack;  // return addresses
    std::size_t callstack_count;
};

// Texts are owned (malloc), freed by log_writer_free.
struct LogWriter {
    std::uint32_t symbolication_strategy;
    bool user_requested;
    std::uint8_t uuid[16];
    char* os_version;
    char* os_build;  // may be null
    char* model;     // may be null
    std::uint64_t cpu_type;
    std::uint64_t cpu_subtype;
    std::uint32_t processor_count;
    std::uint32_t logical_processor_count;
    char* application_identifier;
    char* application_version;
    char* process_name;  // may be null
    std::uint32_t process_id;
    char* process_path;  // may be null
    std::int64_t start_time;
    char* parent_process_name;  // may be null
    std::uint32_t parent_process_id;
    bool native;
    UncaughtException uncaught_exception;
};
template <class I>
using log_writer = LogWriter;

// The signal part and the optional Mach part of a crash.
struct CrashInfo {
    int signo;  // the phone's numbering
    int code;
    std::uint64_t address;
    bool has_mach;
    std::uint64_t mach_type;
    const std::uint64_t* mach_codes;
    std::uint32_t mach_code_count;
    // The crashed thread's registers when another thread writes the report and already has
    // them (a Mach exception: the faulting thread waits for the answer); else null.
    const ThreadState* crashed_state = nullptr;
};
template <class I>
using log_writer_crash_info = CrashInfo;

// Registration time (LogWriterInit.cpp): fills the record; 0, or 5 when the process facts
// cannot be had.
template <class I>
Status log_writer_init(LogWriter* writer, const char* applicationIdentifier,
                       const char* applicationVersion, std::uint32_t symbolicationStrategy,
                       bool userRequested);
// Records the uncaught exception (once; a second call is a misuse).
template <class I>
void log_writer_set_exception(LogWriter* writer, const char* name, const char* reason,
                              const std::uint64_t* callstack, std::size_t count);
template <class I>
void log_writer_free(LogWriter* writer);

// Crash time: writes one complete report into file. current, when given, is the calling
// thread's state; without it the calling thread is left out. Returns an engine status; file
// failures show when the file is flushed and closed.
template <class I>
Status log_writer_write(LogWriter* writer, task_t task, thread_t crashedThread,
                        ImageList<I>* images, AsyncFile* file, const CrashInfo* info,
                        const ThreadState* current);
template <class I>
Status log_writer_close(LogWriter* writer);

// Section writers: with a null file they only size; each returns its body's length.
template <class I>
std::size_t writer_write_thread_frame(AsyncFile* file, const LogWriter* writer, std::uint64_t pc,
                                      ImageList<I>* images, ObjcCache* cache);
template <class I>
std::size_t writer_write_symbol(AsyncFile* file, const char* name, std::uint64_t startAddress);
template <class I>
std::size_t writer_write_binary_image(AsyncFile* file, const Image* image);
template <class I>
std::size_t writer_write_processor_info(AsyncFile* file, std::uint64_t type, std::uint64_t subtype);
template <class I>
std::size_t writer_write_signal(AsyncFile* file, const CrashInfo* info);

}  // namespace cecrash
