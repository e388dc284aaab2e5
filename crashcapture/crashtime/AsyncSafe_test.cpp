/*
 * Exercises the crash-time primitives against real and simulated memory. It covers the buffered
 * file's flushing and limit rules through a memory-backed descriptor, and safe reads that must
 * tell unmapped, unreadable and overflowing addresses apart. It also covers byte-order reads from
 * a test task built from listed regions, address offset bounds, status texts, the string and UTF-8
 * helpers, and the guarded allocator's alignment and lower guard. Table-driven tests run each case
 * under SCOPED_TRACE, so a failure names its case.
 */
#include "crashcapture/crashtime/AsyncSafe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace cecrash {
namespace {

using I = RPT;

// Reads the file with pread from offset 0 upward, which never moves the descriptor's file offset
// that the writer's dup shares.
std::string fileContents(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

TEST(AsyncFileTest, BuffersUpToTheBufferSizeAndHonoursTheLimit) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<std::size_t> writes;
        std::vector<bool> results;
        std::size_t onDiskBeforeFlush;
        std::size_t onDiskAfterClose;
        bool closes;
    };
    // With no limit, a write that fits the 256-byte buffer stays there and a larger one goes out
    // at once. A write that would overflow the buffer first pushes out what is buffered: 200 then
    // 100 leaves 200 on disk and 300 after close. With limit 10, 6 + 5 = 11 is refused, and even
    // the 6 buffered bytes never land because close then fails. 4 + 6 = 10 is accepted.
    const Case kCases[] = {
        {"256 bytes stay in the buffer", 0, {256}, {true}, 0, 256, true},
        {"257 bytes go straight out", 0, {257}, {true}, 257, 257, true},
        {"a full buffer is written before more", 0, {200, 100}, {true, true}, 200, 300, true},
        {"an empty write", 0, {0}, {true}, 0, 0, true},
        {"limit 10: 6 then 5 fails, nothing of it lands", 10, {6, 5}, {true, false}, 0, 0, false},
        {"a refused write fails every later one", 10, {6, 5, 1}, {true, false, false}, 0, 0, false},
        {"exactly the limit", 10, {4, 6}, {true, true}, 0, 10, true},
        {"a big write under the limit", 1000, {300, 200}, {true, true}, 300, 500, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int fd = memfd_create("asyncfile", 0);
        ASSERT_GE(fd, 0);
        // A second descriptor to the same file; it stays open after async_file_close closes fd, so
        // the final contents can still be read.
        int reader = dup(fd);
        AsyncFile file;
        async_file_init<I>(&file, fd, c.limit);
        std::string data(1024, 'x');
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(c.results[i], async_file_write<I>(&file, data.data(), c.writes[i])) << i;
        }
        // Before close only what has left the buffer is visible; close writes out the rest.
        EXPECT_EQ(c.onDiskBeforeFlush, fileContents(reader).size());
        EXPECT_EQ(c.closes, async_file_close<I>(&file));
        EXPECT_EQ(c.onDiskAfterClose, fileContents(reader).size());
        close(reader);
    }
}

TEST(AsyncFileTest, WriteFullyFailsOnAnUnwritableDescriptor) {
    // Opened read-only, so every non-empty write fails, while a zero-length write_fully writes
    // nothing and returns 0.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, write_fully<I>(fd, "abc", 3));
    EXPECT_EQ(0, write_fully<I>(fd, "", 0));
    AsyncFile file;
    async_file_init<I>(&file, fd, 0);
    // The 3 bytes fit the buffer, so the failure only shows when flush tries to write them, and
    // from then on the file stays failed.
    EXPECT_TRUE(async_file_write<I>(&file, "abc", 3));  // buffered
    EXPECT_FALSE(async_file_flush<I>(&file));
    EXPECT_FALSE(async_file_write<I>(&file, "abc", 3));  // failed for good
    EXPECT_FALSE(async_file_close<I>(&file));
}

// Three pages: readable, PROT_NONE, unmapped.
class SafeReadTest : public ::testing::Test {
protected:
    // Lays out one readable page filled with 0x5a, then a PROT_NONE page, then an unmapped page,
    // all adjacent, so each kind of address sits right next to the others.
    void SetUp() override {
        page_ = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        void* p =
            mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, p);
        base_ = reinterpret_cast<std::uint64_t>(p);
        std::memset(p, 0x5a, page_);
        ASSERT_EQ(0, mprotect(reinterpret_cast<void*>(base_ + page_), page_, PROT_NONE));
        ASSERT_EQ(0, munmap(reinterpret_cast<void*>(base_ + 2 * page_), page_));
    }
    // Only the first two pages are unmapped here; SetUp already unmapped the third.
    void TearDown() override { munmap(reinterpret_cast<void*>(base_), 2 * page_); }

    std::uint64_t page_ = 0;
    std::uint64_t base_ = 0;
};

TEST_F(SafeReadTest, TellsUnmappedFromUnreadableAndRefusesOverflow) {
    struct Case {
        const char* name;
        std::uint64_t address;
        std::int64_t offset;
        std::uint64_t length;
        Status status;
    };
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // base + page - 4 with length 8 reads 4 good bytes and 4 from the PROT_NONE page, which is
    // enough for kAccessDenied. base + 3 * page - 8 lands in the unmapped page. kMax - 4 + 8
    // overflows and 4 - 8 falls below zero, and both give kNoMemory.
    const Case kCases[] = {
        {"readable", base_, 8, 8, kSuccess},
        {"PROT_NONE", base_ + page_, 0, 8, kAccessDenied},
        {"runs into PROT_NONE", base_ + page_ - 4, 0, 8, kAccessDenied},
        {"unmapped", base_ + 2 * page_, 0, 8, kNotFound},
        {"unmapped through a negative offset", base_ + 3 * page_, -8, 8, kNotFound},
        {"offset past the top", kMax - 4, 8, 1, kNoMemory},
        {"offset below zero", 4, -8, 1, kNoMemory},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::uint8_t buffer[8] = {};
        EXPECT_EQ(c.status, safe_read<I>(pf::darwin::mach_task_self(), c.address, c.offset, buffer,
                                         c.length));
        if (c.status == kSuccess) {
            // Only the first byte is checked; offset 8 is still inside the page filled with 0x5a.
            EXPECT_EQ(0x5a, buffer[0]);
        }
    }
}

TEST(SafeReadTaskTest, ReadsATestTaskWithByteOrder) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t secret[8] = {};
    // Going by the expected statuses, the region at 0x10000 is readable, the one at 0x20000 is
    // present but refuses reads, and 0x30000 lies in no region.
    pf::darwin::TaskRegion regions[] = {{0x10000, bytes, sizeof bytes, true},
                                        {0x20000, secret, sizeof secret, false}};
    pf::darwin::Task task{.regions = regions, .regionCount = 2};
    std::uint32_t v32 = 0;
    // Offset 4 reads bytes 5, 6, 7 and 8. Read natively on the little-endian host the test
    // expects, that is 0x08070605; swapped, it is 0x05060708.
    EXPECT_EQ(kSuccess, safe_read_u32<I>(&task, byte_order_native<I>(), 0x10000, 4, &v32));
    EXPECT_EQ(0x08070605u, v32);
    EXPECT_EQ(kSuccess, safe_read_u32<I>(&task, byte_order_swapped<I>(), 0x10000, 4, &v32));
    EXPECT_EQ(0x05060708u, v32);
    std::uint64_t v64 = 0;
    EXPECT_EQ(kSuccess, safe_read_u64<I>(&task, byte_order_swapped<I>(), 0x10000, 0, &v64));
    EXPECT_EQ(0x0102030405060708u, v64);
    std::uint16_t v16 = 0;
    // 0x10007 is the region's last byte, so a 2-byte read runs past its end and counts as not
    // found.
    EXPECT_EQ(kNotFound, safe_read_u16<I>(&task, byte_order_native<I>(), 0x10007, 0, &v16));
    std::uint8_t v8 = 0;
    EXPECT_EQ(kAccessDenied, safe_read_u8<I>(&task, byte_order_native<I>(), 0x20000, 0, &v8));
    EXPECT_EQ(kNotFound, safe_read_u8<I>(&task, byte_order_native<I>(), 0x30000, 0, &v8));
}

TEST(AsyncSafeTest, AddressOffsets) {
    std::uint64_t out = 0;
    // 10 - 10 = 0 is allowed, but 10 - 11 goes below zero and max + 1 goes past the top, so both
    // fail. max - 1 + 1 reaches exactly the top and succeeds without a result pointer.
    EXPECT_TRUE(async_address_apply_offset<I>(10, -10, &out));
    EXPECT_EQ(0u, out);
    EXPECT_FALSE(async_address_apply_offset<I>(10, -11, &out));
    EXPECT_FALSE(async_address_apply_offset<I>(~std::uint64_t{0}, 1, &out));
    EXPECT_TRUE(async_address_apply_offset<I>(~std::uint64_t{0} - 1, 1, nullptr));
    EXPECT_TRUE(async_address_apply_offset<I>(5, std::numeric_limits<std::int64_t>::min() + 0,
                                              nullptr) == false);
}

TEST(AsyncSafeTest, StatusTexts) {
    EXPECT_STREQ("No error", strerror<I>(0));
    EXPECT_STREQ("The input data is in an unknown or invalid format.", strerror<I>(9));
    // 10 and 8 are one past the highest engine and frame codes.
    EXPECT_STREQ("Unhandled error code", strerror<I>(10));
    EXPECT_STREQ("Invalid register", frame_strerror<I>(7));
    EXPECT_STREQ("Unhandled error code", frame_strerror<I>(8));
}

TEST(AsyncSafeTest, StringHelpersCompareUnsigned) {
    EXPECT_EQ(0, strcmp<I>("abc", "abc"));
    EXPECT_LT(strcmp<I>("ab", "abc"), 0);
    // 0xff compares above 'a' only when bytes are compared as unsigned values.
    EXPECT_GT(strcmp<I>("\xff", "a"), 0);  // unsigned bytes
    EXPECT_EQ(0, strncmp<I>("abcX", "abcY", 3));
    EXPECT_NE(0, strncmp<I>("abcX", "abcY", 4));
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // A zero-length memset still returns dest and leaves the bytes as they were.
    EXPECT_EQ(buffer, memset<I>(buffer, 'z', 0));
    EXPECT_EQ('a', buffer[0]);
    memcpy<I>(buffer, "xy", 2);
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ('c', buffer[2]);
}

TEST(AsyncSafeTest, Utf8ValidPrefix) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t prefix;
    };
    // The cut three-byte sequence ends the prefix at 14, and the BOM counts with the two letters
    // for 5. NUL ends the prefix, and 0xff is never a valid lead byte. 0xc3 needs a continuation
    // byte, which '(' is not, and the four-byte sequence plus '!' gives 5.
    const Case kCases[] = {
        {"ascii", "hello", 5},
        {"three-byte sequence cut at the end", std::string("abcdefghijklmn") + "\xe2\x82", 14},
        {"byte-order mark counts",
         "\xef\xbb\xbf"
         "ab",
         5},
        {"stops at NUL", std::string("ab\0cd", 5), 2},
        {"bad lead byte",
         "ab\xff"
         "cd",
         2},
        {"bad continuation", "a\xc3(", 1},
        {"four-byte sequence", "\xf0\x9f\x98\x80!", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.prefix,
                  utf8_valid_prefix<I>(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                       c.bytes.size()));
    }
    // 'a' plus the two-byte sequence c3 a9 gives 3, and 0xff stops the prefix there.
    EXPECT_EQ(3u, utf8_valid_prefix_cstring<I>("a\xc3\xa9\xff"));
}

TEST(AsyncSafeTest, GuardedAllocatorHandsOutAlignedBlocksUntilFull) {
    GuardedAllocator* allocator = nullptr;
    // Flags 3 sets bit 0 and bit 1, so the region gets guards both below and above.
    ASSERT_EQ(kSuccess, guarded_allocator_create<I>(&allocator, 1000, 3));
    void* a = guarded_allocator_alloc<I>(allocator, 10, 0);
    void* b = guarded_allocator_alloc<I>(allocator, 10, 0);
    ASSERT_NE(nullptr, a);
    // Two 10-byte requests come back 16 bytes apart, both 16-byte aligned.
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(a) % 16);
    EXPECT_EQ(16, static_cast<char*>(b) - static_cast<char*>(a));
    // 1 << 20 bytes cannot fit in a 1000-byte region, so the request yields null.
    EXPECT_EQ(nullptr, guarded_allocator_alloc<I>(allocator, 1 << 20, 1));
    // The guard below the region is inaccessible.
    std::uint8_t byte;
    // allocator->base is the start of the mapping, which with flag bit 0 set is the inaccessible
    // lower guard.
    EXPECT_EQ(kAccessDenied,
              safe_read<I>(pf::darwin::mach_task_self(), allocator->base, 0, &byte, 1));
    munmap(reinterpret_cast<void*>(allocator->base), allocator->mappingSize);
}

}  // namespace
}  // namespace cecrash
