/*
 * Tests the memory object against a fake task built from in-memory regions and against this
 * process's own pages. The checks cover base and length reporting, byte-order reads, range checks
 * on remapped pointers, and truncated or refused mappings when a range runs into memory that
 * cannot be read.
 */
#include "crashcapture/crashtime/MemoryObject.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace cecrash {
namespace {

using I = RPT;

TEST(MemoryObjectTest, MapsATestTaskRangeAndChecksEveryAccess) {
    // The bytes hold 0..63, so each byte's value equals its offset from the region's start at
    // 0x5000.
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    pf::darwin::TaskRegion regions[] = {{0x5000, bytes.data(), bytes.size(), true}};
    pf::darwin::Task task{.regions = regions, .regionCount = 1};

    AsyncMobject m;
    ASSERT_EQ(kSuccess, async_mobject_init<I>(&m, &task, 0x5010, 16, true));
    EXPECT_EQ(0x5010u, async_mobject_base_address<I>(&m));
    EXPECT_EQ(16u, async_mobject_length<I>(&m));
    std::uint32_t v = 0;
    // Offset 4 from 0x5010 reads bytes 0x14..0x17; read as native little-endian, they form
    // 0x17161514.
    EXPECT_EQ(kSuccess, async_mobject_read_uint32<I>(&m, byte_order_native<I>(), 0x5010, 4, &v));
    EXPECT_EQ(0x17161514u, v);
    struct Case {
        std::uint64_t address;
        std::int64_t offset;
        std::uint64_t length;
        bool inside;
    };
    // The object covers [0x5010, 0x5020). Offset 1 with length 16 ends at 0x5021, and offset -1
    // starts at 0x500f, so both are outside. 0x5018 - 8 gives exactly 0x5010..0x5018. INT64_MAX
    // must be rejected as overflow rather than wrap.
    const Case kCases[] = {
        {0x5010, 0, 16, true},         {0x5010, 1, 16, false}, {0x5010, -1, 1, false},
        {0x501f, 0, 1, true},          {0x5020, 0, 1, false},  {0x5018, -8, 8, true},
        {0x5010, INT64_MAX, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address + c.offset);
        EXPECT_EQ(c.inside,
                  async_mobject_remap_address<I>(&m, c.address, c.offset, c.length) != nullptr);
    }
    std::uint64_t w;
    // Only four bytes remain after 0x501c, so an eight-byte read is refused.
    EXPECT_EQ(kInvalidArgument,
              async_mobject_read_uint64<I>(&m, byte_order_native<I>(), 0x501c, 0, &w));
    async_mobject_free<I>(&m);

    // A range running past the region: shorter without requireFull, refused with it.
    ASSERT_EQ(kSuccess, async_mobject_init<I>(&m, &task, 0x5030, 64, false));
    // The region ends at 0x5040, so only 16 of the 64 requested bytes from 0x5030 are usable.
    EXPECT_EQ(16u, async_mobject_length<I>(&m));
    async_mobject_free<I>(&m);
    EXPECT_EQ(kNoMemory, async_mobject_init<I>(&m, &task, 0x5030, 64, true));
    // 0x9000 is in no region of the fake task.
    EXPECT_EQ(kNoMemory, async_mobject_init<I>(&m, &task, 0x9000, 4, false));
}

TEST(MemoryObjectTest, OwnProcessRangeEndingInAnUnreadablePage) {
    std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, p);
    // The second page is made unreadable, so a range from base + 8 can only reach page - 8 bytes.
    ASSERT_EQ(0, mprotect(static_cast<char*>(p) + page, page, PROT_NONE));
    auto base = reinterpret_cast<std::uint64_t>(p);
    AsyncMobject m;
    ASSERT_EQ(kSuccess, async_mobject_init<I>(&m, pf::darwin::mach_task_self(), base + 8,
                                              2 * page - 8, false));
    EXPECT_EQ(page - 8, async_mobject_length<I>(&m));
    async_mobject_free<I>(&m);
    EXPECT_EQ(kNoMemory, async_mobject_init<I>(&m, pf::darwin::mach_task_self(), base + 8,
                                               2 * page - 8, true));
    // A range that starts in the unreadable page fails even without requireFull.
    EXPECT_EQ(kNoMemory,
              async_mobject_init<I>(&m, pf::darwin::mach_task_self(), base + page, 8, false));
    munmap(p, 2 * page);
}

}  // namespace
}  // namespace cecrash
