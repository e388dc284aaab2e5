#include "crashcapture/crashtime/CompactUnwind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/crashtime/FrameCursor.h"

namespace cecrash {
namespace {

using I = RPT;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBase = 0x100000000;
constexpr std::uint64_t kStack = 0x7f0000;

std::string fixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/crashcapture/fixtures/" + name;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// llvm-objdump's second-level entries: function offset -> encoding, and the end marker.
struct Listed {
    std::map<std::uint32_t, std::uint32_t> entries;
    std::uint32_t end = 0;
};

Listed listedEntries(const std::string& arch) {
    Listed listed;
    std::ifstream in(fixture("fixture_" + arch + ".unwind.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::size_t f = line.find("function offset=0x");
        if (f == std::string::npos) continue;
        auto offset = static_cast<std::uint32_t>(std::stoul(line.substr(f + 18, 8), nullptr, 16));
        std::size_t page = line.find("2nd level page offset=0x00000000");
        if (page != std::string::npos) {
            listed.end = offset;
            continue;
        }
        std::size_t e = line.find("]=0x");
        if (e == std::string::npos) continue;
        listed.entries[offset] =
            static_cast<std::uint32_t>(std::stoul(line.substr(e + 4, 8), nullptr, 16));
    }
    return listed;
}

class CompactUnwindFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CompactUnwindFixtureTest, EveryFunctionsEncodingIsTheToolsOne) {
    install_heap_node_allocator();
    std::string arch = GetParam();
    Bytes bytes = readFile(fixture("fixture_" + arch + ".dylib"));
    pf::darwin::TaskRegion region{kBase, bytes.data(), bytes.size(), true};
    pf::darwin::Task task;
    task.regions = &region;
    task.regionCount = 1;
    Image image;
    ASSERT_EQ(kSuccess, image_init<I>(&image, &task, kBase, "fixture"));
    AsyncMobject section;
    ASSERT_EQ(kSuccess, image_map_section<I>(&image, "__TEXT", "__unwind_info", &section));
    CompactUnwindReader reader;
    ASSERT_EQ(kSuccess, compact_unwind_reader_init<I>(&reader, &section, image.cpu_type));

    Listed listed = listedEntries(arch);
    ASSERT_FALSE(listed.entries.empty());
    std::ifstream nm(fixture("fixture_" + arch + ".nm.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(nm, line)) {
        if (line.size() < 20 || (line[17] != 'T' && line[17] != 't')) continue;
        auto value = static_cast<std::uint32_t>(std::stoul(line.substr(0, 16), nullptr, 16));
        SCOPED_TRACE(line);
        std::uint32_t function = 0, encoding = 0;
        Status s = compact_unwind_reader_find_entry<I>(&reader, value + 2, &function, &encoding);
        if (value >= listed.end) {
            EXPECT_EQ(kNotFound, s);  // past the index's end marker
            continue;
        }
        auto covering = std::prev(listed.entries.upper_bound(value + 2));
        ASSERT_EQ(kSuccess, s);
        EXPECT_EQ(covering->first, function);
        EXPECT_EQ(covering->second, encoding);
        CompactUnwindEntry entry;
        EXPECT_EQ(kSuccess, compact_unwind_entry_init<I>(&entry, image.cpu_type, encoding));
        ++checked;
    }
    EXPECT_GE(checked, 5);
    std::uint32_t function = 0, encoding = 0;
    EXPECT_EQ(kNotFound, compact_unwind_reader_find_entry<I>(&reader, 0x10, &function, &encoding));
    async_mobject_free<I>(&section);
    image_free<I>(&image);
}

INSTANTIATE_TEST_SUITE_P(Architectures, CompactUnwindFixtureTest,
                         ::testing::Values("arm64", "x86_64"));

TEST(CompactUnwindTest, PermutationsRoundTrip) {
    int checked = 0;
    for (std::uint32_t count = 1; count <= 6; ++count) {
        std::vector<std::uint32_t> codes = {1, 2, 3, 4, 5, 6};
        // Every ordered choice of count codes: permute all six and take the prefix.
        std::vector<std::vector<std::uint32_t>> seen;
        do {
            std::vector<std::uint32_t> prefix(codes.begin(), codes.begin() + count);
            if (std::find(seen.begin(), seen.end(), prefix) != seen.end()) continue;
            seen.push_back(prefix);
            std::uint32_t p = compact_unwind_encode_permutation<I>(prefix.data(), count);
            std::uint32_t decoded[6] = {};
            ASSERT_EQ(kSuccess, compact_unwind_decode_permutation<I>(p, count, decoded));
            ASSERT_EQ(prefix, std::vector<std::uint32_t>(decoded, decoded + count));
            ++checked;
        } while (std::next_permutation(codes.begin(), codes.end()));
    }
    EXPECT_EQ(6 + 30 + 120 + 360 + 720 + 720, checked);
    std::uint32_t codes[7];
    EXPECT_EQ(kInvalidArgument, compact_unwind_decode_permutation<I>(0, 7, codes));
}

TEST(CompactUnwindTest, DecodesEncodings) {
    struct Case {
        const char* what;
        std::uint32_t cpu;
        std::uint32_t encoding;
        Status status;
        std::uint32_t type;
        std::int64_t stackOffset;
        std::vector<std::uint32_t> registers;
    };
    const std::uint32_t x = kCompactUnwindNoRegister;
    const Case kCases[] = {
        {"arm64 frameless, size field 1", kCpuTypeArm64, 0x02001000, kSuccess, 2, 16, {}},
        {"arm64 frame, pairs x27/x28 and x19/x20",
         kCpuTypeArm64,
         0x04000011,
         kSuccess,
         1,
         -32,
         {31, 30, 23, 22}},
        {"arm64 DWARF", kCpuTypeArm64, 0x03000123, kSuccess, 4, 0x123, {}},
        {"arm64 mode 1", kCpuTypeArm64, 0x01000000, kNotSupported, 0, 0, {}},
        {"mode 0", kCpuTypeArm64, 0x00000000, kSuccess, 5, 0, {}},
        {"x86-64 frameless immediate, 3 registers, permutation 0",
         kCpuTypeX86_64,
         0x02040c00,
         kSuccess,
         2,
         32,
         {4, 13, 14}},
        {"x86-64 frameless indirect", kCpuTypeX86_64, 0x03106400, kSuccess, 3, 0x10, {4}},
        {"x86-64 frame, rbx and r12 with a skipped slot",
         kCpuTypeX86_64,
         0x01020081,
         kSuccess,
         1,
         -16,
         {4, x, 13}},
        {"x86-64 frameless with 7 registers",
         kCpuTypeX86_64,
         0x02001c00,
         kInvalidArgument,
         0,
         0,
         {}},
        {"x86 frameless immediate", kCpuTypeX86, 0x02020400, kSuccess, 2, 8, {6}},
        {"an unknown mode", kCpuTypeX86_64, 0x05000000, kNotSupported, 0, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CompactUnwindEntry entry;
        ASSERT_EQ(c.status, compact_unwind_entry_init<I>(&entry, c.cpu, c.encoding));
        if (c.status != kSuccess) continue;
        EXPECT_EQ(c.type, entry.type);
        EXPECT_EQ(c.stackOffset, entry.stack_offset);
        EXPECT_EQ(c.registers, std::vector<std::uint32_t>(entry.registers,
                                                          entry.registers + entry.register_count));
    }
    CompactUnwindEntry indirect;
    compact_unwind_entry_init<I>(&indirect, kCpuTypeX86_64, 0x03106400);
    EXPECT_EQ(3u * 8, indirect.stack_adjust);
}

// A stack in a test task: words at kStack.
struct StackTask {
    std::uint64_t words[16] = {};
    pf::darwin::TaskRegion region{kStack, words, sizeof words, true};
    pf::darwin::Task task;
    StackTask() {
        task.regions = &region;
        task.regionCount = 1;
    }
};

TEST(CompactUnwindTest, AppliesEntries) {
    StackTask t;
    for (int i = 0; i < 16; ++i) t.words[i] = 0x9000 + i;
    ThreadState arm;
    thread_state_init<I>(&arm, kCpuTypeArm64);
    thread_state_set_reg<I>(&arm, 0, 0x4100);
    thread_state_set_reg<I>(&arm, 2, kStack);
    thread_state_set_reg<I>(&arm, 32, 0x4444);
    thread_state_set_reg<I>(&arm, 1, kStack + 32);
    ThreadState next;
    {
        SCOPED_TRACE("arm64 frameless: sp + 16, pc from lr");
        CompactUnwindEntry e;
        compact_unwind_entry_init<I>(&e, kCpuTypeArm64, 0x02001000);
        ASSERT_EQ(kSuccess, compact_unwind_apply<I>(&t.task, 0x4000, &arm, &e, &next));
        EXPECT_EQ(kStack + 16, thread_state_get_reg<I>(&next, 2));
        EXPECT_EQ(0x4444u, thread_state_get_reg<I>(&next, 0));
    }
    {
        SCOPED_TRACE("arm64 frame: fp pair, registers just below it");
        CompactUnwindEntry e;
        compact_unwind_entry_init<I>(&e, kCpuTypeArm64, 0x04000001);  // x20, x19
        ASSERT_EQ(kSuccess, compact_unwind_apply<I>(&t.task, 0x4000, &arm, &e, &next));
        EXPECT_EQ(0x9004u, thread_state_get_reg<I>(&next, 1));  // [fp]
        EXPECT_EQ(0x9005u, thread_state_get_reg<I>(&next, 0));  // [fp + 8]
        EXPECT_EQ(kStack + 48, thread_state_get_reg<I>(&next, 2));
        EXPECT_EQ(0x9002u, thread_state_get_reg<I>(&next, 23));  // x20 at fp - 16
        EXPECT_EQ(0x9003u, thread_state_get_reg<I>(&next, 22));  // x19 at fp - 8
    }
    {
        SCOPED_TRACE("a frame pointer whose pair overflows");
        ThreadState high = arm;
        thread_state_set_reg<I>(&high, 1, ~0ull - 8);
        CompactUnwindEntry e;
        compact_unwind_entry_init<I>(&e, kCpuTypeArm64, 0x04000000);
        EXPECT_EQ(kInvalidArgument, compact_unwind_apply<I>(&t.task, 0x4000, &high, &e, &next));
    }
    {
        SCOPED_TRACE("x86-64 frameless immediate: return address and registers on the stack");
        ThreadState x86;
        thread_state_init<I>(&x86, kCpuTypeX86_64);
        thread_state_set_reg<I>(&x86, 0, 0x4100);
        thread_state_set_reg<I>(&x86, 2, kStack);
        CompactUnwindEntry e;
        compact_unwind_entry_init<I>(&e, kCpuTypeX86_64, 0x02040800);  // 32 bytes, rbx, r12
        ASSERT_EQ(kSuccess, compact_unwind_apply<I>(&t.task, 0x4000, &x86, &e, &next));
        EXPECT_EQ(kStack + 32, thread_state_get_reg<I>(&next, 2));
        EXPECT_EQ(0x9003u, thread_state_get_reg<I>(&next, 0));
        EXPECT_EQ(0x9001u, thread_state_get_reg<I>(&next, 4));
        EXPECT_EQ(0x9002u, thread_state_get_reg<I>(&next, 13));
    }
    {
        SCOPED_TRACE("the DWARF and none types do not apply");
        CompactUnwindEntry e;
        compact_unwind_entry_init<I>(&e, kCpuTypeArm64, 0x03000000);
        EXPECT_EQ(kNotSupported, compact_unwind_apply<I>(&t.task, 0x4000, &arm, &e, &next));
    }
}

// An arm64 walk over a hand-built stack through the fixture's functions, one frame by each
// reader: a leaf (compact unwind, frameless: pc from lr), frameless_small (its compact entry is
// DWARF mode: the call-frame reader, with the FDE the builder below relocates), frame_caller
// (compact unwind, frame-based), then a pc past the index's end marker with no FDE (the frame
// pointer), up to a zero frame pointer.
TEST(CompactUnwindTest, Arm64WalkThroughFixtureFunctions) {
    install_heap_node_allocator();
    Bytes bytes = readFile(fixture("fixture_arm64.dylib"));
    ASSERT_FALSE(bytes.empty());
    // The builder: ld64.lld-14 leaves the __eh_frame FDEs' pc_begin unrelocated (all name the
    // section's start) and the DWARF-mode entry's FDE offset 0. Point the FDE at 0x30 (the
    // one of frameless_small, 0x24 bytes) at the function (pc-relative, 8 bytes) and the
    // common encoding at it.
    constexpr std::uint64_t kEhFrame = 0x5248, kFde = 0x30, kSmall = 0x4098;
    std::uint32_t range;
    std::memcpy(&range, bytes.data() + kEhFrame + kFde + 16, 4);
    ASSERT_EQ(0x24u, range);
    std::int64_t pcrel =
        static_cast<std::int64_t>(kSmall) - static_cast<std::int64_t>(kEhFrame + kFde + 8);
    std::memcpy(bytes.data() + kEhFrame + kFde + 8, &pcrel, 8);
    constexpr std::uint64_t kUnwindInfo = 0x4204;
    std::uint32_t common3;
    std::memcpy(&common3, bytes.data() + kUnwindInfo + 0x1c + 12, 4);
    ASSERT_EQ(0x03000000u, common3);
    common3 |= kFde;
    std::memcpy(bytes.data() + kUnwindInfo + 0x1c + 12, &common3, 4);

    // The stack, from sp up: frameless_small's 32 bytes (fp and lr pair at +16), then
    // frame_caller's pair (fp points at it), then the outer frame's pair.
    std::uint64_t words[12] = {};
    const std::uint64_t sp = kStack;
    const std::uint64_t callerFp = sp + 32, outerFp = sp + 48;
    words[2] = callerFp;        // [sp + 16]: saved x29
    words[3] = kBase + 0x4010;  // [sp + 24]: saved x30, into frame_caller after its bl
    words[4] = outerFp;         // [callerFp]
    words[5] = kBase + 0x4194;  // [callerFp + 8]: inside +[KXFixtureRoot classValue]
    words[6] = 0;               // [outerFp]: the end of the chain
    words[7] = kBase + 0x4044;  // [outerFp + 8]: frame_saved after its first bl
    pf::darwin::TaskRegion regions[2] = {{kBase, bytes.data(), bytes.size(), true},
                                         {kStack, words, sizeof words, true}};
    pf::darwin::Task task;
    task.regions = regions;
    task.regionCount = 2;
    ImageList<I> images;
    image_list_init<I>(&images, &task);
    ASSERT_EQ(kSuccess, image_list_append<I>(&images, kBase, "/fixtures/fixture_arm64.dylib"));

    ThreadState start;
    thread_state_init<I>(&start, kCpuTypeArm64);
    thread_state_set_reg<I>(&start, 0, kBase + 0x4094);  // frame_callee's ret
    thread_state_set_reg<I>(&start, 2, sp);
    thread_state_set_reg<I>(&start, 1, 0x5555);           // frameless_small does not use x29
    thread_state_set_reg<I>(&start, 32, kBase + 0x40ac);  // lr: back into frameless_small
    FrameCursor<I> cursor;
    ASSERT_EQ(kFrameSuccess, frame_cursor_init<I>(&cursor, &task, &start, &images));
    struct Frame {
        std::uint64_t pc, fp, sp;
    };
    std::vector<Frame> frames;
    FrameStatus status;
    while ((status = frame_cursor_next<I>(&cursor)) == kFrameSuccess && frames.size() < 10) {
        std::uint64_t pc = 0, fp = 0, stack = 0;
        frame_cursor_get_reg<I>(&cursor, 0, &pc);
        frame_cursor_get_reg<I>(&cursor, 1, &fp);
        frame_cursor_get_reg<I>(&cursor, 2, &stack);
        frames.push_back({pc - kBase, fp, stack});
    }
    EXPECT_EQ(kFrameNoFrames, status);
    ASSERT_EQ(5u, frames.size());
    EXPECT_EQ(0x4094u, frames[0].pc);
    EXPECT_EQ(0x40acu, frames[1].pc);  // compact unwind: pc from lr, sp unchanged
    EXPECT_EQ(sp, frames[1].sp);
    EXPECT_EQ(0x4010u, frames[2].pc);  // DWARF: CFA = sp + 32, x29 and x30 below it
    EXPECT_EQ(callerFp, frames[2].fp);
    EXPECT_EQ(sp + 32, frames[2].sp);
    EXPECT_EQ(0x4194u, frames[3].pc);  // compact unwind, frame-based
    EXPECT_EQ(outerFp, frames[3].fp);
    EXPECT_EQ(callerFp + 16, frames[3].sp);
    EXPECT_EQ(0x4044u, frames[4].pc);  // the frame-pointer chain
    EXPECT_EQ(0u, frames[4].fp);
    frame_cursor_free<I>(&cursor);

    image_list_free<I>(&images);
}

// A hand-built section: one common encoding, one compressed page with one local encoding.
TEST(CompactUnwindTest, CompressedPagesAndTheIndexBounds) {
    std::vector<std::uint32_t> words = {
        1,
        28,
        1,
        32,
        0,
        32,
        2,           // header: common at 28 (1), index at 32 (2 entries)
        0x02001000,  // common encoding 0
        0x1000,
        56,
        0,  // index 0: functions from 0x1000, page at 56
        0x2000,
        0,
        0,  // end marker
        3,
        (12u << 16) | 12u,
        (2u << 16) | 1u,     // page: kind 3, entries at +12, 2; encodings at +20, 1
        (0u << 24) | 0x000,  // entry: 0x1000, common encoding 0
        (1u << 24) | 0x100,  // entry: 0x1100, the page's first local encoding
        0x04000000,          // local encoding
    };
    // The page's 16-bit fields in the order they are read: entries offset, count, encodings
    // offset, encodings count.
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    std::uint16_t page16[4] = {12, 2, 20, 1};
    std::memcpy(bytes.data() + 56 + 4, page16, sizeof page16);
    pf::darwin::TaskRegion region{0x10000, bytes.data(), bytes.size(), true};
    pf::darwin::Task task;
    task.regions = &region;
    task.regionCount = 1;
    AsyncMobject mobj;
    ASSERT_EQ(kSuccess, async_mobject_init<I>(&mobj, &task, 0x10000, bytes.size(), true));
    CompactUnwindReader reader;
    ASSERT_EQ(kSuccess, compact_unwind_reader_init<I>(&reader, &mobj, kCpuTypeArm64));
    struct Case {
        std::uint32_t pc;
        Status status;
        std::uint32_t function;
        std::uint32_t encoding;
    };
    for (const Case& c :
         {Case{0x1000, kSuccess, 0x1000, 0x02001000}, Case{0x10ff, kSuccess, 0x1000, 0x02001000},
          Case{0x1100, kSuccess, 0x1100, 0x04000000}, Case{0x1fff, kSuccess, 0x1100, 0x04000000},
          Case{0x0fff, kNotFound, 0, 0}, Case{0x2000, kNotFound, 0, 0}}) {
        SCOPED_TRACE(c.pc);
        std::uint32_t function = 0, encoding = 0;
        EXPECT_EQ(c.status,
                  compact_unwind_reader_find_entry<I>(&reader, c.pc, &function, &encoding));
        if (c.status != kSuccess) continue;
        EXPECT_EQ(c.function, function);
        EXPECT_EQ(c.encoding, encoding);
    }
    CompactUnwindReader other;
    EXPECT_EQ(kNotSupported, compact_unwind_reader_init<I>(&other, &mobj, kCpuTypeArm));
    async_mobject_free<I>(&mobj);
}

}  // namespace
}  // namespace cecrash
