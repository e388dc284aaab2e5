#include "crashcapture/crashtime/FrameCursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crashcapture/Support.h"
#include "testing/crashcapture/TestElf.h"

namespace cecrash {
namespace {

using I = RPT;

// A stack in a test task: frame records (saved fp, return address) at chosen addresses.
struct FakeStack {
    static constexpr std::uint64_t kBase = 0x7000000;
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(64, 0);
    pf::darwin::TaskRegion region{kBase, nullptr, 0, true};
    pf::darwin::Task task;

    void frame(std::uint64_t at, std::uint64_t savedFp, std::uint64_t returnAddress) {
        words[(at - kBase) / 8] = savedFp;
        words[(at - kBase) / 8 + 1] = returnAddress;
    }
    pf::darwin::Task* ready() {
        region.bytes = words.data();
        region.length = words.size() * 8;
        task.regions = &region;
        task.regionCount = 1;
        return &task;
    }
};

std::vector<std::uint64_t> walk(pf::darwin::Task* task, std::uint64_t pc, std::uint64_t fp,
                                FrameStatus* end) {
    ThreadState s;
    thread_state_init<I>(&s, kCpuTypeX86_64);
    thread_state_set_reg<I>(&s, 0, pc);
    thread_state_set_reg<I>(&s, 1, fp);
    thread_state_set_reg<I>(&s, 2, fp - 32);
    FrameCursor<I> cursor;
    frame_cursor_init<I>(&cursor, task, &s, nullptr);
    std::vector<std::uint64_t> pcs;
    FrameStatus status;
    while ((status = frame_cursor_next<I>(&cursor)) == kFrameSuccess) {
        std::uint64_t value = 0;
        EXPECT_EQ(kFrameSuccess, frame_cursor_get_reg<I>(&cursor, 0, &value));
        pcs.push_back(value);
        if (pcs.size() > 20) break;
    }
    *end = status;
    frame_cursor_free<I>(&cursor);
    return pcs;
}

TEST(FrameCursorTest, FramePointerWalks) {
    const std::uint64_t b = FakeStack::kBase;
    struct Case {
        const char* name;
        std::vector<std::array<std::uint64_t, 3>> frames;  // at, saved fp, return address
        std::vector<std::uint64_t> pcs;
        FrameStatus end;
    };
    const Case kCases[] = {
        {"chain ending in a zero frame pointer",
         {{b + 0x10, b + 0x40, 0x401100}, {b + 0x40, b + 0x80, 0x401200}, {b + 0x80, 0, 0x401300}},
         {0x401000, 0x401100, 0x401200, 0x401300},
         kFrameNoFrames},
        {"a return address of 0x4000 ends the walk",
         {{b + 0x10, b + 0x40, 0x4000}},
         {0x401000},
         kFrameNoFrames},
        {"0x4001 is still a frame", {{b + 0x10, 0, 0x4001}}, {0x401000, 0x4001}, kFrameNoFrames},
        {"a frame pointer moving against the stack is corrupt",
         {{b + 0x40, b + 0x10, 0x401100}, {b + 0x10, 0, 0x401200}},
         {0x401000, 0x401100},
         kFrameBadFrame},
        {"an equal frame pointer passes, but the same frame again ends the walk",
         {{b + 0x10, b + 0x10, 0x401100}},
         {0x401000, 0x401100},
         kFrameBadFrame},
        {"an unreadable frame is corrupt",
         {{b + 0x10, 0x9000000, 0x401100}},
         {0x401000, 0x401100},
         kFrameBadFrame},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeStack stack;
        for (const auto& f : c.frames) stack.frame(f[0], f[1], f[2]);
        FrameStatus end;
        EXPECT_EQ(c.pcs, walk(stack.ready(), 0x401000, c.frames.front()[0], &end));
        EXPECT_EQ(c.end, end);
    }
}

TEST(FrameCursorTest, FirstStepKeepsTheRegistersAndLaterOnesOnlyPcAndFp) {
    FakeStack stack;
    stack.frame(FakeStack::kBase + 0x10, 0, 0x401100);
    ThreadState s;
    thread_state_init<I>(&s, kCpuTypeX86_64);
    for (std::uint32_t i = 0; i < 21; ++i) thread_state_set_reg<I>(&s, i, 0x10 + i);
    thread_state_set_reg<I>(&s, 0, 0x401000);
    thread_state_set_reg<I>(&s, 1, FakeStack::kBase + 0x10);
    FrameCursor<I> cursor;
    frame_cursor_init<I>(&cursor, stack.ready(), &s, nullptr);
    ASSERT_EQ(kFrameSuccess, frame_cursor_next<I>(&cursor));
    std::uint64_t v = 0;
    EXPECT_EQ(kFrameSuccess, frame_cursor_get_reg<I>(&cursor, 4, &v));
    EXPECT_EQ(0x14u, v);
    EXPECT_STREQ("rbx", frame_cursor_reg_name<I>(&cursor, 4));
    EXPECT_EQ(21u, frame_cursor_reg_count<I>(&cursor));
    ASSERT_EQ(kFrameSuccess, frame_cursor_next<I>(&cursor));
    EXPECT_EQ(kFrameSuccess, frame_cursor_get_reg<I>(&cursor, 1, &v));
    EXPECT_EQ(kFrameNotSupported, frame_cursor_get_reg<I>(&cursor, 2, &v));  // sp
    EXPECT_EQ(kFrameInvalidArgument, frame_cursor_next_with_readers<I>(&cursor, nullptr, 0));
    frame_cursor_free<I>(&cursor);

    // Without a valid frame pointer the reader cannot step.
    thread_state_clear_reg<I>(&s, 1);
    ThreadState next;
    EXPECT_EQ(kFrameBadFrame,
              frame_read_frame_pointer<I>(stack.ready(), nullptr, &s, nullptr, &next));
}

// A fake stack beside a test image whose text covers [kImage, kImage + 0x1000).
struct StackWithImage {
    static constexpr std::uint64_t kImage = 0x400000;
    FakeStack stack;
    std::vector<std::uint8_t> image;
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    ImageList<I> images;

    StackWithImage() {
        install_heap_node_allocator();
        std::vector<std::uint8_t> elf = testing::makeTestElf({{"f", 0x100, 0x400}}, 0x1000, {1});
        image = elf;
        image.resize(0x1000);
        regions[0] = {kImage, image.data(), image.size(), true};
        task.regions = regions;
        task.regionCount = 2;
        image_list_init<I>(&images, &task);
        auto* record = static_cast<Image*>(node_allocate(sizeof(Image)));
        EXPECT_EQ(kSuccess, image_init_with_file<I>(record, &task, kImage, "/app/libtest.so",
                                                    elf.data(), elf.size()));
        image_list_append_image<I>(&images, record);
    }
    ~StackWithImage() { image_list_free<I>(&images); }

    // The pcs of a walk from pc, fp and sp; crashed marks the crashed thread's walk.
    std::vector<std::uint64_t> walk(std::uint64_t pc, std::uint64_t fp, std::uint64_t sp,
                                    bool crashed, FrameStatus* end) {
        stack.ready();
        regions[1] = stack.region;
        ThreadState s;
        thread_state_init<I>(&s, kCpuTypeX86_64);
        thread_state_set_reg<I>(&s, 0, pc);
        thread_state_set_reg<I>(&s, 1, fp);
        thread_state_set_reg<I>(&s, 2, sp);
        FrameCursor<I> cursor;
        frame_cursor_init<I>(&cursor, &task, &s, &images);
        cursor.crashed = crashed;
        std::vector<std::uint64_t> pcs;
        while ((*end = frame_cursor_next<I>(&cursor)) == kFrameSuccess && pcs.size() < 20) {
            std::uint64_t value = 0;
            frame_cursor_get_reg<I>(&cursor, 0, &value);
            pcs.push_back(value);
        }
        frame_cursor_free<I>(&cursor);
        return pcs;
    }
};

// With the image list at hand, the first frame of the crashed thread at a pc in no image was
// entered through a wild call: its caller's return address is the word at sp. And a
// frame-pointer step whose return address lies in no image's text ends the walk instead of
// making up a frame (rbp held something else, such as the thread pointer).
TEST(FrameCursorTest, ImagesDecideOnWildPcsAndMadeUpFrames) {
    const std::uint64_t b = FakeStack::kBase;
    const std::uint64_t text = StackWithImage::kImage;
    struct Case {
        const char* name;
        std::uint64_t pc;
        bool crashed;
        std::vector<std::uint64_t> pcs;
        FrameStatus end;
    };
    // sp holds a return address into the image; rbp is the caller's frame, whose own return
    // address is in the image too.
    const Case kCases[] = {
        {"null pc of the crashed thread", 0, true, {0, text + 0x120, text + 0x300}, kFrameNoFrames},
        {"wild pc of the crashed thread",
         0xdead0000,
         true,
         {0xdead0000, text + 0x120, text + 0x300},
         kFrameNoFrames},
        {"another thread keeps the frame-pointer step",
         0,
         false,
         {0, text + 0x300},
         kFrameNoFrames},
        {"a pc in the image steps by the frame pointer",
         text + 0x50,
         true,
         {text + 0x50, text + 0x300},
         kFrameNoFrames},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        StackWithImage t;
        t.stack.words[0] = text + 0x120;  // at sp = kBase
        t.stack.frame(b + 0x40, 0, text + 0x300);
        FrameStatus end;
        EXPECT_EQ(c.pcs, t.walk(c.pc, b + 0x40, b, c.crashed, &end));
        EXPECT_EQ(c.end, end);
    }

    // The thread pointer in rbp: its first word points at itself, the second at the thread's
    // vector of TLS blocks, which is no code.
    StackWithImage t;
    t.stack.frame(b + 0x80, b + 0x80, b + 0x100);
    FrameStatus end;
    EXPECT_EQ(std::vector<std::uint64_t>{text + 0x50},
              t.walk(text + 0x50, b + 0x80, b, true, &end));
    EXPECT_EQ(kFrameNoFrames, end);
}

}  // namespace
}  // namespace cecrash
