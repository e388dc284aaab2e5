#pragma once

// Walks a thread's stack from the innermost frame outwards by asking frame readers, in order,
// for the caller's registers. The frame-pointer reader follows the saved frame-pointer chain.
// Crash-time safe: the cursor lives on the caller's stack, nothing allocates.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

template <class I>
struct FrameCursor {
    task_t task;
    ImageList<I>* images;
    std::uint32_t depth;
    ThreadState prev_frame;  // valid from depth 2 on
    ThreadState frame;
    // The crashed thread's walk (set by the writer after init): a first pc that lies in no
    // image came from a call through a wild pointer, so its caller's return address is the
    // word at the stack pointer (x86-64), as debuggers take it.
    bool crashed;
};
template <class I>
using frame_cursor = FrameCursor<I>;

// Computes the caller's registers from the current frame's (previous is null below depth 2).
template <class I>
using FrameReader = FrameStatus (*)(task_t task, ImageList<I>* images, const ThreadState* current,
                                    const ThreadState* previous, ThreadState* next);

template <class I>
FrameStatus frame_cursor_init(FrameCursor<I>* cursor, task_t task, const ThreadState* state,
                              ImageList<I>* images);
template <class I>
FrameStatus frame_cursor_thread_init(FrameCursor<I>* cursor, task_t task, thread_t thread,
                                     ImageList<I>* images);
// The first call yields the initial registers; later calls step outwards. 2 ends the walk.
template <class I>
FrameStatus frame_cursor_next_with_readers(FrameCursor<I>* cursor, const FrameReader<I>* readers,
                                           std::uint32_t count);
// The same with the instance's readers (the frame-pointer reader, until the unwind-table
// readers are built).
template <class I>
FrameStatus frame_cursor_next(FrameCursor<I>* cursor);
// A register of the current frame; 4 when it is not known.
template <class I>
FrameStatus frame_cursor_get_reg(const FrameCursor<I>* cursor, std::uint32_t index,
                                 std::uint64_t* value);
template <class I>
const char* frame_cursor_reg_name(const FrameCursor<I>* cursor, std::uint32_t index);
template <class I>
std::uint32_t frame_cursor_reg_count(const FrameCursor<I>* cursor);
template <class I>
void frame_cursor_free(FrameCursor<I>* cursor);

// Follows the frame-pointer chain one frame: [fp] is the caller's fp, [fp + word] its pc. With
// an image list, a return address outside every image's text ends the walk (2): the register
// held something else than a frame (the thread pointer, say) and the frame would be made up.
template <class I>
FrameStatus frame_read_frame_pointer(task_t task, ImageList<I>* images, const ThreadState* current,
                                     const ThreadState* previous, ThreadState* next);

}  // namespace cecrash
