// The call-frame reader on this process's own code: the callee-saved probe's registers read
// back one frame up, and a report taken inside a signal handler unwinding through the C
// library's signal trampoline to the interrupted function, with the DWARF reader alone.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/crashtime/CalleeSavedProbe.h"
#include "crashcapture/crashtime/DwarfFrameReader.h"
#include "crashcapture/crashtime/FrameCursor.h"
#include "platform/darwin/LoaderEvents.h"

namespace cecrash {
namespace {

using I = RPT;

ImageList<I>* ownImages() {
    static ImageList<I>* list = [] {
        install_heap_node_allocator();
        auto* l = new ImageList<I>();
        image_list_init<I>(l, pf::darwin::mach_task_self());
        pf::darwin::addImageObserver(
            [](std::uint64_t header, const char* path, void* context) {
                image_list_append<I>(static_cast<ImageList<I>*>(context), header, path);
            },
            [](std::uint64_t header, const char*, void* context) {
                image_list_remove<I>(static_cast<ImageList<I>*>(context), header);
            },
            l);
        return l;
    }();
    return list;
}

constexpr std::uint32_t kMaxWalk = 64;

struct Walk {
    ThreadState frames[kMaxWalk];
    std::uint32_t count = 0;
};

// Walks with the DWARF reader only (no heap, usable in a signal handler).
void walkDwarf(const ThreadState* start, Walk* walk) {
    static const FrameReader<I> kReaders[] = {frame_read_dwarf_unwind<I>};
    FrameCursor<I> cursor;
    frame_cursor_init<I>(&cursor, pf::darwin::mach_task_self(), start, ownImages());
    while (walk->count < kMaxWalk &&
           frame_cursor_next_with_readers<I>(&cursor, kReaders, 1) == kFrameSuccess) {
        walk->frames[walk->count++] = cursor.frame;
    }
    frame_cursor_free<I>(&cursor);
}

std::string symbolAt(std::uint64_t pc) {
    std::string name;
    image_list_set_reading<I>(ownImages(), true);
    if (Image* image = image_list_find_image<I>(ownImages(), pc)) {
        find_symbol<I>(
            image, 1, nullptr, pc,
            [](std::uint64_t, const char* n, void* context) {
                *static_cast<std::string*>(context) = n;
            },
            &name);
    }
    image_list_set_reading<I>(ownImages(), false);
    return name;
}

std::vector<std::string> names(const Walk& walk) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < walk.count; ++i) {
        std::uint64_t pc = thread_state_get_reg<I>(&walk.frames[i], 0);
        out.push_back(symbolAt(i == 0 || walk.frames[i].interrupted ? pc : pc - 1));
    }
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : " ") + (s.empty() ? "?" : s);
    return out;
}

Walk probeWalk;

// The empty asm statements after the calls below keep an optimising build from turning them
// into tail calls, which would leave the calling function without a frame of its own.
extern "C" __attribute__((noinline)) void cecrash_test_probe_target() {
    thread_state_current<I>(
        [](ThreadState* state, void*) {
            walkDwarf(state, &probeWalk);
            return kSuccess;
        },
        nullptr);
    asm volatile("" ::: "memory");
}

TEST(DwarfUnwindTest, TheProbesRegistersReadBackAtItsFrame) {
    ownImages();
    std::uint64_t probeSp = 0;
    ASSERT_EQ(0u, callee_saved_probe<I>(cecrash_test_probe_target, &probeSp));
    std::vector<std::string> list = names(probeWalk);
    std::uint32_t at = 0;
    while (at < list.size() && list[at] != "_cecrash_callee_saved_probe_x86_64") ++at;
    ASSERT_LT(at, list.size()) << joined(list);
    const ThreadState& frame = probeWalk.frames[at];
    EXPECT_EQ("_cecrash_test_probe_target", list[at - 1]);
    for (std::uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kProbeRegisters[i]);
        ASSERT_TRUE(thread_state_has_reg<I>(&frame, kProbeRegisters[i]));
        EXPECT_EQ(kProbePatterns[i], thread_state_get_reg<I>(&frame, kProbeRegisters[i]));
    }
    ASSERT_TRUE(thread_state_has_reg<I>(&frame, 2));
    EXPECT_EQ(probeSp, thread_state_get_reg<I>(&frame, 2));
    // The walk goes on to the test itself.
    EXPECT_NE(std::string::npos, joined(list).find("TheProbesRegistersReadBackAtItsFrame"))
        << joined(list);
}

Walk signalWalk;

__attribute__((noinline)) void onSignal(int, siginfo_t*, void*) {
    thread_state_current<I>(
        [](ThreadState* state, void*) {
            walkDwarf(state, &signalWalk);
            return kSuccess;
        },
        nullptr);
    asm volatile("" ::: "memory");
}

extern "C" __attribute__((noinline)) void cecrash_test_raiser() {
    raise(SIGUSR1);
    asm volatile("" ::: "memory");
}

TEST(DwarfUnwindTest, ASignalHandlersStackUnwindsThroughTheTrampoline) {
    ownImages();
    struct sigaction action {
    }, previous{};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    cecrash_test_raiser();
    sigaction(SIGUSR1, &previous, nullptr);

    std::vector<std::string> list = names(signalWalk);
    std::string all = joined(list);
    // Handler, trampoline, the raise call inside the C library, then the raiser and its caller.
    std::uint32_t handler = 0;
    while (handler < list.size() && list[handler].find("onSignal") == std::string::npos) ++handler;
    ASSERT_LT(handler, list.size()) << all;
    std::uint32_t raiser = handler;
    while (raiser < list.size() && list[raiser] != "_cecrash_test_raiser") ++raiser;
    ASSERT_LT(raiser, list.size()) << all;
    bool interrupted = false;
    for (std::uint32_t i = handler; i < raiser; ++i)
        interrupted |= signalWalk.frames[i].interrupted;
    EXPECT_TRUE(interrupted) << "no frame came out of the trampoline's signal frame";
    EXPECT_NE(std::string::npos, all.find("ASignalHandlersStackUnwindsThroughTheTrampoline"))
        << all;
}

}  // namespace
}  // namespace cecrash
