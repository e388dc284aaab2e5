/*
 * Writes one crash report: an 8-byte header, then a body of tagged fields made with writer_pack
 * covering system, machine, application, process, threads with registers and frames, loaded
 * images, any uncaught exception and the signal. Every writer returns the byte size of what it
 * writes and, given a null file, only sizes; message() uses this to write a submessage's length
 * before its body, and fitFrames to size the whole report without writing. log_writer_write stops
 * the other threads, opens a read memo and an ObjcCache, shrinks the frame caps to the file's
 * limit, writes, then resumes the threads.
 */
#include "crashcapture/crashtime/LogWriter.h"

#include <time.h>

#include "crashcapture/crashtime/ReportFormat.h"

namespace cecrash {

namespace {

// The processor-type encoding written with each processor info.
constexpr std::uint32_t kTypeEncodingMach = 1;

// Packs a submessage: sizes its body, writes key and length, then the body.
template <class Body>
std::size_t message(AsyncFile* file, std::uint32_t field, Body&& body) {
    // The body runs twice, first with a null file to get its length, then into the file; it must
    // give the same size both times, or the length written disagrees with the bytes that follow.
    // The return counts the key and length as well as the body.
    auto length = static_cast<std::uint32_t>(body(nullptr));
    std::size_t n = writer_pack(file, field, FieldType::Message, &length);
    if (file) body(file);
    return n + length;
}

// A null text is written as an empty string, so optional names never reach writer_pack as null.
std::size_t packString(AsyncFile* file, std::uint32_t field, const char* text) {
    return writer_pack(file, field, FieldType::String, text ? text : "");
}
std::size_t packU64(AsyncFile* file, std::uint32_t field, std::uint64_t value) {
    return writer_pack(file, field, FieldType::Uint64, &value);
}
std::size_t packU32(AsyncFile* file, std::uint32_t field, std::uint32_t value) {
    return writer_pack(file, field, FieldType::Uint32, &value);
}
std::size_t packBool(AsyncFile* file, std::uint32_t field, bool value) {
    // A bool goes out as one byte, 0 or 1.
    std::uint8_t byte = value ? 1 : 0;
    return writer_pack(file, field, FieldType::Bool, &byte);
}

// "#" and a decimal 32-bit value (at most 12 characters and the NUL).
void formatNumber(char* out, int value) {
    char digits[12];
    int n = 0;
    std::int64_t v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    std::size_t at = 0;
    out[at++] = '#';
    if (negative) out[at++] = '-';
    while (n > 0) out[at++] = digits[--n];
    out[at] = 0;
}

// How many frames each part of the report may carry.
struct FrameCaps {
    std::uint32_t otherThreads;
    std::uint32_t crashedThread;
    std::uint32_t exception;
};

// Everything the body writers read, bundled so the sizing and writing passes see the same input;
// fitFrames changes only caps between passes.
template <class I>
struct Report {
    LogWriter* writer;
    task_t task;
    thread_t crashed;
    thread_t self;
    ImageList<I>* images;
    ObjcCache* cache;
    const CrashInfo* info;
    const ThreadState* current;
    const thread_t* threads;
    std::uint32_t threadCount;
    std::int64_t timestamp;
    FrameCaps caps;
};

// Context for the symbol callback: file is null while only sizing, and size is what the callback's
// write came to.
struct SymbolWrite {
    AsyncFile* file;
    std::size_t size;
};

// Writes the thread's number and crashed flag; without a state, or when no first frame can be
// read, that is all. Otherwise the crashed thread gets its registers, then up to cap frames, each
// as a symbolicated pc.
template <class I>
std::size_t writeThreadBody(AsyncFile* file, const Report<I>& r, std::uint32_t number, bool crashed,
                            const ThreadState* state) {
    std::size_t n = packU32(file, 1, number);
    n += packBool(file, 3, crashed);
    if (!state) return n;
    FrameCursor<I> cursor;
    if (frame_cursor_init<I>(&cursor, r.task, state, r.images) != kFrameSuccess) return n;
    cursor.crashed = crashed;
    if (frame_cursor_next<I>(&cursor) != kFrameSuccess) {
        frame_cursor_free<I>(&cursor);
        return n;
    }
    std::uint32_t cap = crashed ? r.caps.crashedThread : r.caps.otherThreads;
    for (std::uint32_t index = 0;; ++index) {
        // Registers are written before the cap check, so the crashed thread keeps them even when
        // fitFrames has cut its frames to 0.
        if (index == 0 && crashed) {
            for (std::uint32_t reg = 0; reg < frame_cursor_reg_count<I>(&cursor); ++reg) {
                std::uint64_t value = 0;
                if (frame_cursor_get_reg<I>(&cursor, reg, &value) != kFrameSuccess) value = 0;
                const char* name = frame_cursor_reg_name<I>(&cursor, reg);
                n += message(file, 4, [&](AsyncFile* f) {
                    return packString(f, 1, name) + packU64(f, 2, value);
                });
            }
        }
        if (index >= cap) break;
        std::uint64_t pc = 0;
        // Register 0 of the cursor is taken as the frame's pc; a frame whose pc cannot be read
        // ends the walk.
        if (frame_cursor_get_reg<I>(&cursor, 0, &pc) != kFrameSuccess) break;
        n += message(file, 2, [&](AsyncFile* f) {
            return writer_write_thread_frame<I>(f, r.writer, pc, r.images, r.cache);
        });
        // The cap is checked before stepping, so the cursor is not moved past the last frame
        // written; e.g. cap 3 writes frames 0, 1 and 2 and steps twice.
        if (index + 1 >= cap || frame_cursor_next<I>(&cursor) != kFrameSuccess) break;
    }
    frame_cursor_free<I>(&cursor);
    return n;
}

// Picks each thread's state: the writer's own thread uses current and is skipped without it; the
// crashed thread uses the state saved in info when there is one; any other is read from the
// stopped thread, and one whose state cannot be read is still written, without frames. number
// grows only for written threads, so a skipped thread leaves no gap.
template <class I>
std::size_t writeThreads(AsyncFile* file, const Report<I>& r) {
    std::size_t n = 0;
    std::uint32_t number = 0;
    for (std::uint32_t i = 0; i < r.threadCount; ++i) {
        thread_t thread = r.threads[i];
        const ThreadState* state = nullptr;
        ThreadState suspended;
        if (thread == r.self) {
            if (!r.current) continue;
            state = r.current;
        } else if (thread == r.crashed && r.info && r.info->crashed_state) {
            state = r.info->crashed_state;
        } else if (thread_state_mach_thread_init<I>(&suspended, r.task, thread) == kSuccess) {
            state = &suspended;
            // The thread is stopped: its stack is mapped once for both walks over it.
            if (r.task == pf::darwin::mach_task_self() && thread_state_has_reg<I>(state, 2)) {
                pf::darwin::read_memo_map_stack(thread_state_get_reg<I>(state, 2));
            }
        }
        bool crashed = thread == r.crashed;
        std::uint32_t num = number++;
        n += message(file, 3,
                     [&](AsyncFile* f) { return writeThreadBody<I>(f, r, num, crashed, state); });
    }
    return n;
}

// One reading window covers the whole walk; each image gets one submessage.
template <class I>
std::size_t writeImages(AsyncFile* file, const Report<I>& r) {
    std::size_t n = 0;
    if (!r.images) return n;
    image_list_set_reading<I>(r.images, true);
    for (Image* image = image_list_next<I>(r.images, nullptr); image;
         image = image_list_next<I>(r.images, image)) {
        n += message(file, 4, [&](AsyncFile* f) { return writer_write_binary_image<I>(f, image); });
    }
    image_list_set_reading<I>(r.images, false);
    return n;
}

// The same code sizes and writes, so fitFrames' null-file pass gives the exact body size. Optional
// strings (model, os_build, process name and path, parent name) are left out when null, while the
// application strings are always written, empty when null.
template <class I>
std::size_t writeBody(AsyncFile* file, const Report<I>& r) {
    const LogWriter* w = r.writer;
    std::size_t n = message(file, 9, [&](AsyncFile* f) {
        BinaryData uuid{sizeof w->uuid, w->uuid};
        return packBool(f, 1, w->user_requested) + writer_pack(f, 2, FieldType::Bytes, &uuid);
    });
    n += message(file, 1, [&](AsyncFile* f) {
        std::uint32_t os = RPTCECrashReportHostOperatingSystem;
        std::uint32_t arch = RPTCECrashReportHostArchitecture;
        std::size_t m = writer_pack(f, 1, FieldType::Enum, &os);
        m += packString(f, 2, w->os_version);
        if (w->os_build) m += packString(f, 5, w->os_build);
        m += writer_pack(f, 3, FieldType::Enum, &arch);
        m += writer_pack(f, 4, FieldType::Int64, &r.timestamp);
        return m;
    });
    n += message(file, 8, [&](AsyncFile* f) {
        std::size_t m = w->model ? packString(f, 1, w->model) : 0;
        m += message(f, 2, [&](AsyncFile* g) {
            return writer_write_processor_info<I>(g, w->cpu_type, w->cpu_subtype);
        });
        m += packU32(f, 3, w->processor_count);
        m += packU32(f, 4, w->logical_processor_count);
        return m;
    });
    n += message(file, 2, [&](AsyncFile* f) {
        return packString(f, 1, w->application_identifier) +
               packString(f, 2, w->application_version);
    });
    n += message(file, 7, [&](AsyncFile* f) {
        std::size_t m = w->process_name ? packString(f, 1, w->process_name) : 0;
        m += packU32(f, 2, w->process_id);
        if (w->process_path) m += packString(f, 3, w->process_path);
        if (w->parent_process_name) m += packString(f, 4, w->parent_process_name);
        m += packU32(f, 5, w->parent_process_id);
        m += packBool(f, 6, w->native);
        m += packU64(f, 7, static_cast<std::uint64_t>(w->start_time));
        return m;
    });
    n += writeThreads<I>(file, r);
    n += writeImages<I>(file, r);
    const UncaughtException& e = w->uncaught_exception;
    if (e.has_exception) {
        n += message(file, 5, [&](AsyncFile* f) {
            std::size_t m = packString(f, 1, e.name) + packString(f, 2, e.reason);
            // Exception frames are bounded both by the recorded count and by the exception cap.
            for (std::size_t i = 0; i < e.callstack_count && i < r.caps.exception; ++i) {
                m += message(f, 3, [&](AsyncFile* g) {
                    return writer_write_thread_frame<I>(g, w, e.callstack[i], r.images, r.cache);
                });
            }
            return m;
        });
    }
    n += message(file, 6, [&](AsyncFile* f) { return writer_write_signal<I>(f, r.info); });
    return n;
}

// Trims frames until the report fits limit bytes after the header.
template <class I>
void fitFrames(Report<I>* r, std::uint64_t limit) {
    auto fits = [&] { return writeBody<I>(nullptr, *r) + 8 <= limit; };
    if (fits()) return;
    std::uint32_t* caps[] = {&r->caps.otherThreads, &r->caps.crashedThread, &r->caps.exception};
    for (std::uint32_t* cap : caps) {
        // The largest cap that fits, by bisection (sizing is deterministic).
        std::uint32_t low = 0, high = *cap;
        *cap = 0;
        if (!fits()) continue;
        while (low < high) {
            // mid rounds up, so low = mid always moves; e.g. low 4, high 5 tries 5, and on failure
            // high drops to 4 and the loop ends.
            std::uint32_t mid = low + (high - low + 1) / 2;
            *cap = mid;
            if (fits()) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        *cap = low;
        return;
    }
}

}  // namespace

template <class I>
std::size_t writer_write_symbol(AsyncFile* file, const char* name, std::uint64_t startAddress) {
    return packString(file, 1, name) + packU64(file, 2, startAddress);
}

// Writes the pc and, when an image holds it and a symbol is found, a symbol submessage.
// find_symbol runs twice, first with a null file so the callback only sizes and the length can be
// written ahead, then into the file. With no image list or strategy 0 only the pc goes out.
template <class I>
std::size_t writer_write_thread_frame(AsyncFile* file, const LogWriter* writer, std::uint64_t pc,
                                      ImageList<I>* images, ObjcCache* cache) {
    std::size_t n = packU64(file, 3, pc);
    if (!images || writer->symbolication_strategy == 0) return n;
    // The reading window spans the image lookup and both symbol passes over the image found.
    image_list_set_reading<I>(images, true);
    Image* image = image_list_find_image<I>(images, pc);
    if (image) {
        SymbolWrite sized{nullptr, 0};
        auto callback = [](std::uint64_t address, const char* name, void* context) {
            auto* s = static_cast<SymbolWrite*>(context);
            s->size = writer_write_symbol<I>(s->file, name, address);
        };
        if (find_symbol<I>(image, writer->symbolication_strategy, cache, pc, callback, &sized) ==
            kSuccess) {
            auto length = static_cast<std::uint32_t>(sized.size);
            n += writer_pack(file, 6, FieldType::Message, &length) + length;
            if (file) {
                SymbolWrite written{file, 0};
                find_symbol<I>(image, writer->symbolication_strategy, cache, pc, callback,
                               &written);
            }
        }
    }
    image_list_set_reading<I>(images, false);
    return n;
}

template <class I>
std::size_t writer_write_processor_info(AsyncFile* file, std::uint64_t type,
                                        std::uint64_t subtype) {
    return writer_pack(file, 1, FieldType::Enum, &kTypeEncodingMach) + packU64(file, 2, type) +
           packU64(file, 3, subtype);
}

// The uuid field is left out when the image had no build-id.
template <class I>
std::size_t writer_write_binary_image(AsyncFile* file, const Image* image) {
    std::size_t n = packU64(file, 2, image->text_size);
    n += packU64(file, 1, image->header_address);
    n += packString(file, 3, image->name);
    if (image->has_uuid) {
        BinaryData uuid{sizeof image->uuid, image->uuid};
        n += writer_pack(file, 4, FieldType::Bytes, &uuid);
    }
    n += message(file, 5, [&](AsyncFile* f) {
        return writer_write_processor_info<I>(f, image->cpu_type, image->cpu_subtype);
    });
    return n;
}

// A signal or code with no name is written as "#" and its decimal value, e.g. signal 99 as "#99";
// the 16-byte buffers hold the 13 bytes formatNumber can write. Every Mach code up to
// mach_code_count is written.
template <class I>
std::size_t writer_write_signal(AsyncFile* file, const CrashInfo* info) {
    char nameBuffer[16];
    char codeBuffer[16];
    const char* name = signal_name<I>(info->signo);
    if (!name) {
        formatNumber(nameBuffer, info->signo);
        name = nameBuffer;
    }
    const char* code = signal_code_name<I>(info->signo, info->code);
    if (!code) {
        formatNumber(codeBuffer, info->code);
        code = codeBuffer;
    }
    std::size_t n = packString(file, 1, name) + packString(file, 2, code);
    n += packU64(file, 3, info->address);
    if (info->has_mach) {
        n += message(file, 4, [&](AsyncFile* f) {
            std::size_t m = packU64(f, 1, info->mach_type);
            for (std::uint32_t i = 0; i < info->mach_code_count; ++i) {
                m += packU64(f, 2, info->mach_codes[i]);
            }
            return m;
        });
    }
    return n;
}

// Order matters: the other threads are stopped before any memory is read, the read memo stays open
// across sizing and writing so both passes see the same pages, and threads are resumed only after
// it closes. If task_threads fails, count is 0 and no thread is stopped, resumed or written. When
// the ObjcCache cannot be set up nothing is written and its status is returned.
template <class I>
Status log_writer_write(LogWriter* writer, task_t task, thread_t crashedThread,
                        ImageList<I>* images, AsyncFile* file, const CrashInfo* info,
                        const ThreadState* current) {
    thread_t threads[kMaxThreads];
    std::uint32_t count = 0;
    if (pf::darwin::task_threads(task, threads, kMaxThreads, &count) != pf::darwin::KERN_SUCCESS) {
        count = 0;
    }
    thread_t self = current_thread<I>();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (threads[i] != self) pf::darwin::thread_suspend(task, threads[i]);
    }
    // Nothing is unmapped while the others are stopped: pages found readable stay so.
    pf::darwin::ReadMemo memo;
    pf::darwin::read_memo_begin(&memo);
    ObjcCache cache;
    Status status = objc_cache_init<I>(&cache);
    if (status == kSuccess) {
        Report<I> r{writer,
                    task,
                    crashedThread,
                    self,
                    images,
                    &cache,
                    info,
                    current,
                    threads,
                    count,
                    0,
                    FrameCaps{kMaxFramesPerThread, kMaxFramesPerThread, kMaxFramesPerThread}};
        timespec now;
        // A failed clock leaves the timestamp 0.
        if (clock_gettime(CLOCK_REALTIME, &now) == 0) r.timestamp = now.tv_sec;
        // A zero limit means no cap; otherwise the room is the limit minus what the file already
        // holds.
        if (file->limit != 0) fitFrames<I>(&r, file->limit - file->total);
        std::uint8_t header[8];
        memcpy<I>(header, kReportMagic, sizeof kReportMagic);
        // The version goes in the header's last byte, after the magic.
        header[7] = kReportVersion;
        async_file_write<I>(file, header, sizeof header);
        writeBody<I>(file, r);
        objc_cache_free<I>(&cache);
    }
    pf::darwin::read_memo_end(&memo);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (threads[i] != self) pf::darwin::thread_resume(task, threads[i]);
    }
    return status;
}

template <class I>
Status log_writer_close(LogWriter*) {
    return kSuccess;
}

// Explicit instantiations of the writers used outside this file, one set per instance, so each
// instance has its own copies.
#define CECRASH_INSTANTIATE_LOG_WRITER(I)                                                          \
    template Status log_writer_write<I>(LogWriter*, task_t, thread_t, ImageList<I>*, AsyncFile*,   \
                                        const CrashInfo*, const ThreadState*);                     \
    template Status log_writer_close<I>(LogWriter*);                                               \
    template std::size_t writer_write_thread_frame<I>(AsyncFile*, const LogWriter*, std::uint64_t, \
                                                      ImageList<I>*, ObjcCache*);                  \
    template std::size_t writer_write_symbol<I>(AsyncFile*, const char*, std::uint64_t);           \
    template std::size_t writer_write_binary_image<I>(AsyncFile*, const Image*);                   \
    template std::size_t writer_write_processor_info<I>(AsyncFile*, std::uint64_t, std::uint64_t); \
    template std::size_t writer_write_signal<I>(AsyncFile*, const CrashInfo*);

CECRASH_INSTANTIATE_LOG_WRITER(RPT)
CECRASH_INSTANTIATE_LOG_WRITER(Tally)

}  // namespace cecrash
