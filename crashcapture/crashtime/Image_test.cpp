/*
 * Tests images and the image list against a synthetic ELF built in memory and against the running
 * test program itself. TestImage makes a generated ELF the only readable region of a test task at
 * 0x100000 and hands the whole file to image_init_with_file, so header reading, build-id copying
 * and symbol lookup run without touching disk. The list test finds the program's own header and
 * build-id through the dynamic loader and appends that image under the executable's path. It then
 * looks up a marker function by a pc inside it, removes the image and checks that a walk finds
 * nothing.
 */
#include "crashcapture/crashtime/Image.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "testing/crashcapture/TestElf.h"

// A function with a known address in the test program: noinline and used keep it as its own
// symbol, so the list test can look up a pc inside it and expect exactly this start address and
// name back.
extern "C" __attribute__((noinline, used)) int cecrash_image_test_marker(int x) {
    return x * 7 + 1;
}

namespace cecrash {
namespace {

using I = RPT;
using testing::makeTestElf;

// What the symbol callback last saw; calls stays 0 when a lookup finds nothing, which is how the
// not-found cases are told apart from found ones.
struct Found {
    std::uint64_t address = 0;
    std::string name;
    int calls = 0;
};

// SymbolCallback for the tests; context must point to a Found, and each call overwrites the
// previous result and counts one more call.
void record(std::uint64_t address, const char* name, void* context) {
    auto* f = static_cast<Found*>(context);
    f->address = address;
    f->name = name;
    f->calls++;
}

// A synthetic image at 0x100000 in a test task.
class TestImage {
public:
    // The default build-id has 20 bytes, four more than uuid holds, so the first test can check
    // the cut to 16. The task's memory is the file's bytes cut or zero-extended to 0x1000, so the
    // header read from the task matches the file given alongside it.
    explicit TestImage(const std::vector<testing::TestSymbol>& symbols,
                       std::vector<std::uint8_t> buildId = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
        : bytes_(makeTestElf(symbols, 0x1000, buildId)) {
        install_heap_node_allocator();
        memory_ = bytes_;
        memory_.resize(0x1000);
        // The task points at this member region, so a TestImage must stay in place while images
        // made from it are in use.
        region_ = {0x100000, memory_.data(), memory_.size(), true};
        task_.regions = &region_;
        task_.regionCount = 1;
    }
    // bytes_ is given as the file, which the image must not outlive, so each image is freed before
    // its TestImage goes.
    Status init(Image* image) {
        return image_init_with_file<I>(image, &task_, 0x100000, "/test/image.so", bytes_.data(),
                                       bytes_.size());
    }
    pf::darwin::Task* task() { return &task_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> memory_;
    pf::darwin::TaskRegion region_;
    pf::darwin::Task task_;
};

// The extent is half-open: 0x100fff is the last address inside, 0x101000 the first outside.
TEST(ImageTest, ReadsHeaderExtentCpuAndBuildId) {
    TestImage t({{"f", 0x200, 0x10}});
    Image image;
    ASSERT_EQ(kSuccess, t.init(&image));
    EXPECT_EQ(0x100000u, image.header_address);
    EXPECT_EQ(0x1000u, image.text_size);
    EXPECT_EQ(0x01000007u, image.cpu_type);
    EXPECT_EQ(3u, image.cpu_subtype);
    EXPECT_STREQ("/test/image.so", image.name);
    ASSERT_TRUE(image.has_uuid);
    EXPECT_EQ(1, image.uuid[0]);
    EXPECT_EQ(16, image.uuid[15]);  // the first 16 of 20 bytes
    EXPECT_TRUE(image_contains_address<I>(&image, 0x100000));
    EXPECT_TRUE(image_contains_address<I>(&image, 0x100fff));
    EXPECT_FALSE(image_contains_address<I>(&image, 0x101000));
    image_free<I>(&image);

    // A 2-byte build-id; the same Image is reused after image_free.
    TestImage shortId({}, {0xaa, 0xbb});
    ASSERT_EQ(kSuccess, shortId.init(&image));
    std::uint8_t padded[16] = {0xaa, 0xbb};
    EXPECT_EQ(0, std::memcmp(padded, image.uuid, 16));  // zero-padded
    image_free<I>(&image);
}

// The region is readable but holds no ELF or Mach-O header, so the first call fails on the
// header's content; no region exists at 0x200000, so the second fails on the read itself and gives
// a different status.
TEST(ImageTest, RefusesWhatIsNotAnElfHeader) {
    std::vector<std::uint8_t> junk(256, 0x41);
    pf::darwin::TaskRegion region{0x100000, junk.data(), junk.size(), true};
    pf::darwin::Task task{.regions = &region, .regionCount = 1};
    Image image;
    EXPECT_EQ(kInvalidArgument, image_init<I>(&image, &task, 0x100000, "/nonexistent"));
    EXPECT_EQ(kInternal, image_init<I>(&image, &task, 0x200000, "/nonexistent"));
}

// Symbol values are relative to the image at 0x100000, so low covers 0x100100 to 0x10013f. The
// twins share a start and the first stays; data is an object at outer's start and is passed over;
// inner nests in outer, so 0x100330, past inner's 0x10 bytes, falls back to outer. The
// 300-character name checks the 255-character cap.
TEST(ImageTest, FindsTheNearestFunctionSymbolWithinItsSize) {
    TestImage t({{"low", 0x100, 0x40},
                 {"twin_first", 0x200, 0x40},
                 {"twin_second", 0x200, 0x40},
                 {"data", 0x300, 0x100, STT_OBJECT},
                 {"outer", 0x300, 0x80},
                 {"inner", 0x320, 0x10},
                 {std::string(300, 'n'), 0x500, 0x10}});
    Image image;
    ASSERT_EQ(kSuccess, t.init(&image));
    struct Case {
        std::uint64_t pc;
        Status status;
        const char* name;
        std::uint64_t start;
    };
    const Case kCases[] = {
        {0x100100, kSuccess, "_low", 0x100100},
        {0x10013f, kSuccess, "_low", 0x100100},
        {0x100140, kNotFound, nullptr, 0},  // past low's size
        {0x1000ff, kNotFound, nullptr, 0},  // below every symbol
        {0x100210, kSuccess, "_twin_first", 0x100200},
        {0x100310, kSuccess, "_outer", 0x100300},  // not the object
        {0x100328, kSuccess, "_inner", 0x100320},
        {0x100330, kSuccess, "_outer", 0x100300},  // past inner, inside outer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pc);
        Found found;
        // Strategy 1 asks only for the symbol tables, so no ObjcCache is needed; find_symbol
        // returns ELF names with a leading "_".
        EXPECT_EQ(c.status, find_symbol<I>(&image, 1, nullptr, c.pc, record, &found));
        if (c.name) {
            EXPECT_EQ(c.name, found.name);
            EXPECT_EQ(c.start, found.address);
        } else {
            EXPECT_EQ(0, found.calls);
        }
    }
    Found longName;
    ASSERT_EQ(kSuccess, find_symbol<I>(&image, 1, nullptr, 0x100500, record, &longName));
    EXPECT_EQ(255u, longName.name.size());
    Found none;
    // Strategy 0 asks for no lookup and 2 only for class metadata, which an ELF image lacks;
    // neither finds anything or calls back.
    EXPECT_EQ(kNotFound, find_symbol<I>(&image, 0, nullptr, 0x100100, record, &none));
    EXPECT_EQ(kNotFound, find_symbol<I>(&image, 2, nullptr, 0x100100, record, &none));
    image_free<I>(&image);
}

// The running test program as the loader sees it.
struct MainProgram {
    std::uint64_t header = 0;
    std::vector<std::uint8_t> buildId;
};

// dl_iterate_phdr visits the main program first, and the callback returns 1 after it, so only that
// object is read. The header is the address of the PT_LOAD with file offset 0, the segment mapping
// the ELF header.
MainProgram mainProgram() {
    MainProgram out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* m = static_cast<MainProgram*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && ph.p_offset == 0 && !m->header) {
                    m->header = info->dlpi_addr + ph.p_vaddr;
                }
                if (ph.p_type == PT_NOTE) {
                    auto* n = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                    auto* head = reinterpret_cast<const std::uint32_t*>(n);
                    if (head[2] == NT_GNU_BUILD_ID) {
                        // A note is namesz, descsz and type (12 bytes), then the name padded to 4
                        // bytes, then the descriptor; e.g. namesz 4 puts the build-id at n + 16.
                        // Only the first note of each PT_NOTE is checked.
                        const std::uint8_t* desc = n + 12 + ((head[0] + 3) & ~3u);
                        m->buildId.assign(desc, desc + head[1]);
                    }
                }
            }
            return 1;  // the main program comes first
        },
        &out);
    return out;
}

TEST(ImageListTest, ListsTheOwnProgramAndNamesItsFunctions) {
    install_heap_node_allocator();
    static ImageList<I> list;
    image_list_init<I>(&list, pf::darwin::mach_task_self());
    MainProgram main = mainProgram();
    ASSERT_NE(0u, main.header);
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = 0;
    // The second append points at the list object itself, which is no ELF header, so it is refused
    // and the list keeps one image.
    ASSERT_EQ(kSuccess, image_list_append<I>(&list, main.header, path));
    EXPECT_EQ(kInvalidArgument,
              image_list_append<I>(&list, reinterpret_cast<std::uint64_t>(&list), "x"));

    // The pc is 2 bytes into the marker, so the lookup must report the function's start, not the
    // pc.
    auto pc = reinterpret_cast<std::uint64_t>(&cecrash_image_test_marker) + 2;
    // Readers walk the list and use images only between set_reading true and false.
    image_list_set_reading<I>(&list, true);
    Image* image = image_list_find_image<I>(&list, pc);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(main.header, image->header_address);
    // The main program is the only image appended, so nothing follows it.
    EXPECT_EQ(nullptr, image_list_next<I>(&list, image));
    ASSERT_TRUE(image->has_uuid);
    ASSERT_GE(main.buildId.size(), 16u);
    EXPECT_EQ(0, std::memcmp(main.buildId.data(), image->uuid, 16));
    Found found;
    EXPECT_EQ(kSuccess, find_symbol<I>(image, 1, nullptr, pc, record, &found));
    EXPECT_EQ("_cecrash_image_test_marker", found.name);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(&cecrash_image_test_marker), found.address);
    image_list_set_reading<I>(&list, false);

    // Removal happens outside a reading window; afterwards a walk from the start is empty, while
    // the removed record is released only by image_list_free.
    image_list_remove<I>(&list, main.header);
    image_list_set_reading<I>(&list, true);
    EXPECT_EQ(nullptr, image_list_next<I>(&list, nullptr));
    image_list_set_reading<I>(&list, false);
    image_list_free<I>(&list);
}

}  // namespace
}  // namespace cecrash
