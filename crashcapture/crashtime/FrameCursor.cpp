/*
 * Walks a thread's stack one frame at a time. A cursor is set up from a register state, or from a
 * thread's own state, and holds a task reference, the image list, the current and previous frames
 * and a depth. Each later next call asks a list of frame readers, in order, for the caller's state
 * and keeps the first success. The first next call reports the starting frame without reading
 * anything. A step is refused when it yields no pc, a pc below 16 KiB, or the same frame again.
 * frame_cursor_free must follow init to drop the task reference.
 */
#include "crashcapture/crashtime/FrameCursor.h"

#include "crashcapture/crashtime/CompactUnwind.h"
#include "crashcapture/crashtime/DwarfFrameReader.h"

namespace cecrash {

namespace {
// The first 16 KiB of the address space are never code.
constexpr std::uint64_t kMinimumPc = 16385;

// Same pc, frame pointer and stack pointer, an unknown register matching only an unknown one.
template <class I>
bool sameFrame(const ThreadState* a, const ThreadState* b) {
    // Registers 0, 1 and 2 are compared; this file uses 0 as pc, 1 as frame pointer and 2 as stack
    // pointer. One state holding a register the other lacks counts as different.
    for (std::uint32_t index = 0; index < 3; ++index) {
        bool hasA = thread_state_has_reg<I>(a, index);
        if (hasA != thread_state_has_reg<I>(b, index)) return false;
        if (hasA && thread_state_get_reg<I>(a, index) != thread_state_get_reg<I>(b, index)) {
            return false;
        }
    }
    return true;
}

template <class I>
bool inSomeImage(ImageList<I>* images, std::uint64_t pc) {
    // The reading flag is set only for the length of the lookup and cleared straight after it.
    image_list_set_reading<I>(images, true);
    bool found = image_list_find_image<I>(images, pc) != nullptr;
    image_list_set_reading<I>(images, false);
    return found;
}

// The caller of a function entered through a wild pointer: nothing of the callee ran, so the
// return address its call pushed is at the stack pointer and every other register is the
// caller's.
template <class I>
FrameStatus wildCallCaller(task_t task, const ThreadState* current, ThreadState* next) {
    // Other flavors, or an unknown stack pointer, return kFrameNotSupported, so the caller falls
    // through to the readers.
    if (current->flavor != kFlavorX86_64 || !thread_state_has_reg<I>(current, 2)) {
        return kFrameNotSupported;
    }
    std::uint64_t sp = thread_state_get_reg<I>(current, 2);
    std::uint64_t returnAddress;
    // An unreadable stack slot means the frame is bad, not that the walk has ended.
    if (safe_read<I>(task, sp, 0, &returnAddress, 8) != kSuccess) return kFrameBadFrame;
    // All registers are copied because the callee ran nothing. Only pc and sp change: for example
    // sp 0x7ff0 gives the caller pc from 0x7ff0 and sp 0x7ff8.
    thread_state_copy<I>(next, current);
    next->interrupted = false;
    thread_state_set_reg<I>(next, 0, returnAddress);
    thread_state_set_reg<I>(next, 2, sp + 8);
    return kFrameSuccess;
}

}  // namespace

template <class I>
FrameStatus frame_cursor_init(FrameCursor<I>* cursor, task_t task, const ThreadState* state,
                              ImageList<I>* images) {
    cursor->task = task;
    // The reference taken here is released in frame_cursor_free, so every init needs a matching
    // free.
    pf::darwin::task_reference(task);
    cursor->images = images;
    cursor->depth = 0;
    // The wild-call step stays off unless crashed is set after init.
    cursor->crashed = false;
    thread_state_copy<I>(&cursor->frame, state);
    return kFrameSuccess;
}

template <class I>
FrameStatus frame_cursor_thread_init(FrameCursor<I>* cursor, task_t task, thread_t thread,
                                     ImageList<I>* images) {
    ThreadState state;
    Status status = thread_state_mach_thread_init<I>(&state, task, thread);
    // On failure no task reference has been taken, so nothing needs freeing.
    if (status != kSuccess) return static_cast<FrameStatus>(status);
    return frame_cursor_init<I>(cursor, task, &state, images);
}

template <class I>
FrameStatus frame_cursor_next_with_readers(FrameCursor<I>* cursor, const FrameReader<I>* readers,
                                           std::uint32_t count) {
    // Depth 0 means the starting frame has not been reported yet. It is reported as it is, and the
    // first real step happens at depth 1.
    if (cursor->depth == 0) {
        cursor->depth = 1;
        return kFrameSuccess;
    }
    // This check comes after the first call, so a first call with zero readers still succeeds.
    if (count == 0) return kFrameInvalidArgument;
    ThreadState next;
    FrameStatus status = kFrameUnknown;
    // The wild-call step is tried only when stepping out of the starting frame of a crashed cursor
    // whose pc lies in no image.
    if (cursor->depth == 1 && cursor->crashed && cursor->images &&
        thread_state_has_reg<I>(&cursor->frame, 0) &&
        !inSomeImage<I>(cursor->images, thread_state_get_reg<I>(&cursor->frame, 0))) {
        status = wildCallCaller<I>(cursor->task, &cursor->frame, &next);
    }
    // If the wild-call step already succeeded, no reader runs. previous is passed only from depth
    // 2 on, once prev_frame holds a real frame.
    for (std::uint32_t i = 0; status != kFrameSuccess && i < count; ++i) {
        status = readers[i](cursor->task, cursor->images, &cursor->frame,
                            cursor->depth >= 2 ? &cursor->prev_frame : nullptr, &next);
        if (status == kFrameSuccess) break;
    }
    // The last reader's failure status is what the caller gets.
    if (status != kFrameSuccess) return status;
    if (!thread_state_has_reg<I>(&next, 0) || thread_state_get_reg<I>(&next, 0) < kMinimumPc) {
        return kFrameNoFrames;
    }
    // A step that yields the current frame again would repeat until the frame limit.
    if (sameFrame<I>(&next, &cursor->frame)) return kFrameBadFrame;
    // The frame being left becomes prev_frame, which the frame-pointer reader uses to check the
    // stack direction.
    thread_state_copy<I>(&cursor->prev_frame, &cursor->frame);
    thread_state_copy<I>(&cursor->frame, &next);
    cursor->depth++;
    return kFrameSuccess;
}

template <class I>
FrameStatus frame_cursor_next(FrameCursor<I>* cursor) {
    // Table readers come first, compact unwind and then DWARF, with the frame-pointer chain as the
    // last fallback.
    if constexpr (I::kUnwindTableReaders) {
        static const FrameReader<I> kReaders[] = {
            frame_read_compact_unwind<I>, frame_read_dwarf_unwind<I>, frame_read_frame_pointer<I>};
        return frame_cursor_next_with_readers<I>(cursor, kReaders, 3);
    } else {
        static const FrameReader<I> kFramePointerOnly[] = {frame_read_frame_pointer<I>};
        return frame_cursor_next_with_readers<I>(cursor, kFramePointerOnly, 1);
    }
}

template <class I>
FrameStatus frame_cursor_get_reg(const FrameCursor<I>* cursor, std::uint32_t index,
                                 std::uint64_t* value) {
    if (!thread_state_has_reg<I>(&cursor->frame, index)) return kFrameNotSupported;
    *value = thread_state_get_reg<I>(&cursor->frame, index);
    return kFrameSuccess;
}

template <class I>
const char* frame_cursor_reg_name(const FrameCursor<I>* cursor, std::uint32_t index) {
    return thread_state_reg_name<I>(&cursor->frame, index);
}

template <class I>
std::uint32_t frame_cursor_reg_count(const FrameCursor<I>* cursor) {
    return thread_state_reg_count<I>(&cursor->frame);
}

template <class I>
void frame_cursor_free(FrameCursor<I>* cursor) {
    // A zero task drops no reference.
    if (cursor->task) pf::darwin::task_deallocate(cursor->task);
}

template <class I>
FrameStatus frame_read_frame_pointer(task_t task, ImageList<I>* images, const ThreadState* current,
                                     const ThreadState* previous, ThreadState* next) {
    if (!thread_state_has_reg<I>(current, 1)) return kFrameBadFrame;
    std::uint64_t fp = thread_state_get_reg<I>(current, 1);
    // A zero frame pointer ends the chain.
    if (fp == 0) return kFrameNoFrames;
    if (previous && thread_state_has_reg<I>(previous, 1)) {
        std::uint64_t prevFp = thread_state_get_reg<I>(previous, 1);
        // For a stack that grows down (direction 2), the frame pointer must not fall between
        // frames. For example, a previous fp of 0x7000 followed by a current fp of 0x6ff0 is
        // rejected.
        bool down = thread_state_stack_direction<I>(current) == 2;
        if (down ? fp < prevFp : fp > prevFp) return kFrameBadFrame;
    }
    // The saved frame pointer sits at fp and the return address one word above it, read as 8-byte
    // or 4-byte words depending on the register size.
    std::uint64_t word = thread_state_greg_size<I>(current);
    std::uint64_t callerFp = 0;
    std::uint64_t returnAddress = 0;
    if (word == 8) {
        std::uint64_t pair[2];
        if (safe_read<I>(task, fp, 0, pair, sizeof pair) != kSuccess) return kFrameBadFrame;
        callerFp = pair[0];
        returnAddress = pair[1];
    } else {
        std::uint32_t pair[2];
        if (safe_read<I>(task, fp, 0, pair, sizeof pair) != kSuccess) return kFrameBadFrame;
        callerFp = pair[0];
        returnAddress = pair[1];
    }
    // A return address outside every image ends the walk rather than marking the frame bad.
    if (images && !inSomeImage<I>(images, returnAddress)) return kFrameNoFrames;
    thread_state_copy<I>(next, current);
    // Copying and then clearing keeps the state's non-register fields but drops every register,
    // since only fp and pc are known for the caller.
    thread_state_clear_all_regs<I>(next);
    thread_state_set_reg<I>(next, 1, callerFp);
    thread_state_set_reg<I>(next, 0, returnAddress);
    return kFrameSuccess;
}

#define CECRASH_INSTANTIATE_FRAME_CURSOR(I)                                                        \
    template FrameStatus frame_cursor_init<I>(FrameCursor<I>*, task_t, const ThreadState*,         \
                                              ImageList<I>*);                                      \
    template FrameStatus frame_cursor_thread_init<I>(FrameCursor<I>*, task_t, thread_t,            \
                                                     ImageList<I>*);                               \
    template FrameStatus frame_cursor_next_with_readers<I>(FrameCursor<I>*, const FrameReader<I>*, \
                                                           std::uint32_t);                         \
    template FrameStatus frame_cursor_next<I>(FrameCursor<I>*);                                    \
    template FrameStatus frame_cursor_get_reg<I>(const FrameCursor<I>*, std::uint32_t,             \
                                                 std::uint64_t*);                                  \
    template const char* frame_cursor_reg_name<I>(const FrameCursor<I>*, std::uint32_t);           \
    template std::uint32_t frame_cursor_reg_count<I>(const FrameCursor<I>*);                       \
    template void frame_cursor_free<I>(FrameCursor<I>*);                                           \
    template FrameStatus frame_read_frame_pointer<I>(task_t, ImageList<I>*, const ThreadState*,    \
                                                     const ThreadState*, ThreadState*);

CECRASH_INSTANTIATE_FRAME_CURSOR(RPT)
CECRASH_INSTANTIATE_FRAME_CURSOR(Tally)

}  // namespace cecrash
