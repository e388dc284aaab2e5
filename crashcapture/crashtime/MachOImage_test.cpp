/*
 * Checks the Mach-O reader against two kinds of input. The first is prebuilt arm64 and x86_64
 * dylib fixtures, whose symbols, UUID and sections are compared with the llvm-nm and llvm-objdump
 * listings saved beside them. The second is small images that Builder lays out byte by byte in
 * both widths and byte orders, some of them damaged on purpose. Each image's bytes are served by
 * an ImageTask as a one-region task at kBase, and the tests then run image_init, symbol lookup,
 * section mapping and the load-command walk on it. The heap node allocator is installed before any
 * image is read.
 */
#include "crashcapture/crashtime/MachOImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {
namespace {

using I = RPT;
using Bytes = std::vector<std::uint8_t>;

// Load address of every test image, so an image whose segments start at address 0 gets a slide of
// exactly kBase.
constexpr std::uint64_t kBase = 0x100000000;

// A missing file yields an empty vector, which the fixture test rejects with ASSERT_FALSE before
// parsing anything.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// KX_SOURCE_DIR comes from the build, so fixtures are found whatever the working directory is.
std::string fixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/crashcapture/fixtures/" + name;
}

// A task holding an image's bytes at kBase (the fixtures' segments lie at their file offsets).
struct ImageTask {
    Bytes bytes;
    pf::darwin::TaskRegion region;
    pf::darwin::Task task;
    // bytes is declared before region and so is filled first. The region then points into bytes,
    // and task.regions points at region, so an ImageTask must stay where it was constructed.
    explicit ImageTask(Bytes b) : bytes(std::move(b)) {
        region = {kBase, bytes.data(), bytes.size(), true};
        task.regions = &region;
        task.regionCount = 1;
    }
};

// Receives whatever the symbol callback reports; address stays 0 and name stays empty when nothing
// is reported.
struct Found {
    std::uint64_t address = 0;
    std::string name;
};

// Adapts image_find_symbol to a Found. The lambda captures nothing, so it converts to a plain
// function pointer, and the Found travels through the void* context.
Status lookup(const Image* image, std::uint64_t pc, Found* found) {
    return image_find_symbol<I>(
        image, pc,
        [](std::uint64_t address, const char* name, void* context) {
            auto* f = static_cast<Found*>(context);
            f->address = address;
            f->name = name;
        },
        found);
}

class MachOFixtureTest : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each parameterised case, ahead of image_init, which reads the image through
    // memory objects.
    void SetUp() override { install_heap_node_allocator(); }
};

TEST_P(MachOFixtureTest, SymbolsUuidAndSectionsMatchTheTools) {
    std::string arch = GetParam();
    ImageTask t(readFile(fixture("fixture_" + arch + ".dylib")));
    ASSERT_FALSE(t.bytes.empty());
    Image image;
    ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "/fixtures/fixture.dylib"));
    EXPECT_EQ(kImageMachO, image.format);
    EXPECT_TRUE(image.m64);
    EXPECT_EQ(static_cast<std::int64_t>(kBase), image.slide);
    EXPECT_EQ(arch == "arm64" ? kCpuTypeArm64 : kCpuTypeX86_64, image.cpu_type);
    EXPECT_STREQ("/fixtures/fixture.dylib", image.name);

    // Every defined text symbol llvm-nm lists is found at its own address and one byte in.
    std::ifstream nm(fixture("fixture_" + arch + ".nm.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(nm, line)) {
        // Each listing line is 16 hex digits, a space, the type letter at column 17, a space and
        // the name from column 19. Lines that are too short or not text symbols (T or t) are
        // skipped, such as undefined symbols whose address columns are blank.
        if (line.size() < 20 || (line[17] != 'T' && line[17] != 't')) continue;
        std::uint64_t value = std::stoull(line.substr(0, 16), nullptr, 16);
        std::string name = line.substr(19);
        SCOPED_TRACE(name);
        // Looking up one byte past the symbol must still give that symbol, which exercises the
        // nearest-preceding-symbol search rather than only exact matches.
        for (std::uint64_t delta : {0, 1}) {
            Found found;
            ASSERT_EQ(kSuccess, lookup(&image, kBase + value + delta, &found));
            EXPECT_EQ(name, found.name);
            EXPECT_EQ(kBase + value, found.address);
        }
        // Only names starting with "_" are also looked up by name, and the returned address must
        // include the slide.
        if (name[0] == '_') {
            std::uint64_t address = 0;
            EXPECT_EQ(kSuccess, image_find_symbol_by_name<I>(&image, name.c_str(), &address));
            EXPECT_EQ(kBase + value, address);
        }
        ++checked;
    }
    // Ensures the listing was really parsed; a format change that skipped every line would
    // otherwise pass with no symbols checked.
    EXPECT_GE(checked, 10);
    std::uint64_t address = 0;
    EXPECT_EQ(kNotFound, image_find_symbol_by_name<I>(&image, "_no_such_symbol", &address));
    Found none;
    EXPECT_EQ(kNotFound, lookup(&image, kBase, &none));  // below every symbol

    // The UUID and the sections llvm-objdump shows.
    std::ifstream headers(fixture("fixture_" + arch + ".headers.txt"));
    std::stringstream all;
    all << headers.rdbuf();
    std::string text = all.str();
    // The objdump line reads "    uuid " followed by 36 characters, so the UUID starts 9
    // characters after the match.
    std::size_t at = text.find("    uuid ");
    ASSERT_NE(std::string::npos, at);
    std::string uuid = text.substr(at + 9, 36);
    char mine[40];
    const std::uint8_t* u = image.uuid;
    // Formats the 16 UUID bytes as uppercase 8-4-4-4-12 hex, 36 characters plus a terminator,
    // which fits in 40, to match objdump's text exactly.
    std::snprintf(mine, sizeof mine,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0],
                  u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                  u[14], u[15]);
    EXPECT_TRUE(image.has_uuid);
    EXPECT_EQ(uuid, mine);
    for (const char* section : {"__unwind_info", "__eh_frame", "__text"}) {
        SCOPED_TRACE(section);
        // Each search starts at its own section's sectname line, so the addr and size found after
        // it belong to that section. The offset 13 is the length of the six spaces plus "addr 0x"
        // or "size 0x" before the 16 hex digits.
        std::size_t s = text.find(std::string("  sectname ") + section + "\n");
        ASSERT_NE(std::string::npos, s);
        std::size_t addrAt = text.find("      addr 0x", s);
        std::size_t sizeAt = text.find("      size 0x", s);
        std::uint64_t addr = std::stoull(text.substr(addrAt + 13, 16), nullptr, 16);
        std::uint64_t size = std::stoull(text.substr(sizeAt + 13, 16), nullptr, 16);
        AsyncMobject mobj;
        ASSERT_EQ(kSuccess, image_map_section<I>(&image, "__TEXT", section, &mobj));
        // The mapped section's task address must be its file-relative address plus the slide.
        EXPECT_EQ(kBase + addr, mobj.task_address);
        EXPECT_EQ(size, mobj.length);
        async_mobject_free<I>(&mobj);
    }
    AsyncMobject mobj;
    // A missing section and a missing segment both report kNotFound, not a mapping failure.
    EXPECT_EQ(kNotFound, image_map_section<I>(&image, "__TEXT", "__nothing", &mobj));
    EXPECT_EQ(kNotFound, image_map_section<I>(&image, "__NOSEG", "__text", &mobj));
    EXPECT_TRUE(image_contains_address<I>(&image, kBase));
    // The text range is half open: kBase is inside it and kBase plus text_size is just outside.
    EXPECT_FALSE(image_contains_address<I>(&image, kBase + image.text_size));
    image_free<I>(&image);
}

// Runs the fixture test once per architecture, with GetParam giving the fixture file's prefix.
INSTANTIATE_TEST_SUITE_P(Architectures, MachOFixtureTest, ::testing::Values("arm64", "x86_64"));

// Builds a small Mach-O image: header, a __TEXT segment with a __text section, a __LINKEDIT
// segment with the symbols and strings, LC_SYMTAB, in either width and byte order.
struct Builder {
    // Layout follows the Mach-O structures: a 32- or 28-byte header, 72- or 56-byte segment
    // commands, 80- or 68-byte sections and 16- or 12-byte symbol entries, depending on m64.
    bool m64 = true;
    bool swapped = false;
    std::vector<std::pair<std::string, std::uint64_t>> symbols;
    std::uint32_t magicOverride = 0;
    // When set, a fourth command of type 0x1b (LC_UUID) is added with only 8 bytes counted in
    // sizeofcmds, while its own size claims this many.
    std::uint32_t extraCommandSize = 0;  // a trailing command claiming more than it has
    bool truncateStrings = false;        // the last name runs off __LINKEDIT

    Bytes out;
    // Integers go through swapped so that a swapped image is byte-reversed throughout, including
    // the magic the reader uses to detect the order. Names and single bytes are not affected.
    void u32(std::size_t at, std::uint32_t v) {
        if (swapped) v = __builtin_bswap32(v);
        std::memcpy(out.data() + at, &v, 4);
    }
    void word(std::size_t at, std::uint64_t v) {
        if (m64) {
            if (swapped) v = __builtin_bswap64(v);
            std::memcpy(out.data() + at, &v, 8);
        } else {
            u32(at, static_cast<std::uint32_t>(v));
        }
    }
    // Copies without the terminator; the buffer is zero-filled beforehand, so shorter names stay
    // NUL-padded in their 16-byte fields.
    void name(std::size_t at, const char* n) { std::memcpy(out.data() + at, n, std::strlen(n)); }

    Bytes build() {
        const std::size_t header = m64 ? 32 : 28;
        const std::size_t segment = m64 ? 72 : 56;
        const std::size_t section = m64 ? 80 : 68;
        const std::size_t textCmd = segment + section;
        const std::size_t linkCmd = segment;
        const std::size_t symtabCmd = 24;
        // Adds 8 bytes for the extra command, just enough for its type and size fields, so the
        // size it claims runs past the end of the load commands.
        std::size_t sizeofcmds = textCmd + linkCmd + symtabCmd + (extraCommandSize ? 8 : 0);
        const std::size_t linkedit = 0x1000;
        const std::size_t entry = m64 ? 16 : 12;
        // The table opens with a NUL, so string index 0 is an empty name and every real name has a
        // nonzero index.
        std::string strings(1, '\0');
        std::vector<std::uint32_t> strx;
        for (auto& s : symbols) {
            strx.push_back(static_cast<std::uint32_t>(strings.size()));
            strings += s.first;
            strings += '\0';
        }
        // Dropping the final NUL leaves the last name unterminated right at the end of __LINKEDIT.
        if (truncateStrings) strings.pop_back();
        std::size_t symoff = linkedit, stroff = linkedit + symbols.size() * entry;
        std::size_t total = stroff + strings.size();
        out.assign(total, 0);
        // Header fields sit at fixed offsets: magic 0, cputype 4, filetype 12, ncmds 16 and
        // sizeofcmds 20. The cpusubtype and flags fields stay zero.
        u32(0, magicOverride ? magicOverride : (m64 ? 0xfeedfacf : 0xfeedface));
        u32(4, m64 ? kCpuTypeArm64 : kCpuTypeArm);
        u32(12, 6);  // dylib
        u32(16, extraCommandSize ? 4 : 3);
        u32(20, static_cast<std::uint32_t>(sizeofcmds));
        std::size_t at = header;
        // __TEXT has vmaddr 0 and vmsize 0x1000, so text_size comes out as 0x1000 and the slide as
        // kBase. Its fileoff and filesize stay zero.
        u32(at, m64 ? 0x19 : 0x1);
        u32(at + 4, static_cast<std::uint32_t>(textCmd));
        name(at + 8, "__TEXT");
        word(at + 24, 0);
        // In a 32-bit segment command vmsize follows vmaddr at 28; in a 64-bit one the 8-byte
        // vmaddr pushes it to 32. The same shift applies to the fields below.
        word(at + (m64 ? 32 : 28), linkedit);
        u32(at + (m64 ? 64 : 48), 1);
        name(at + segment, "__text");
        name(at + segment + 16, "__TEXT");
        // __text spans 0x100 to 0x300. Section addr sits at 32 in both widths; size sits at 40 in
        // 64-bit and 36 in 32-bit.
        word(at + segment + 32, 0x100);
        word(at + segment + (m64 ? 40 : 36), 0x200);
        at += textCmd;
        u32(at, m64 ? 0x19 : 0x1);
        u32(at + 4, static_cast<std::uint32_t>(linkCmd));
        name(at + 8, "__LINKEDIT");
        // __LINKEDIT has the same numbers in memory as in the file, matching the ImageTask, which
        // maps file bytes straight at kBase.
        word(at + 24, linkedit);
        word(at + (m64 ? 32 : 28), total - linkedit);
        word(at + (m64 ? 40 : 32), linkedit);
        word(at + (m64 ? 48 : 36), total - linkedit);
        at += linkCmd;
        // LC_SYMTAB gives the symbol entries at 0x1000, followed directly by the string table.
        u32(at, 0x2);
        u32(at + 4, symtabCmd);
        u32(at + 8, static_cast<std::uint32_t>(symoff));
        u32(at + 12, static_cast<std::uint32_t>(symbols.size()));
        u32(at + 16, static_cast<std::uint32_t>(stroff));
        u32(at + 20, static_cast<std::uint32_t>(strings.size()));
        at += symtabCmd;
        if (extraCommandSize) {
            u32(at, 0x1b);
            u32(at + 4, extraCommandSize);
        }
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            std::size_t e = symoff + i * entry;
            u32(e, strx[i]);
            // n_sect 1 is __text, and n_value sits at offset 8 in both nlist widths; n_desc stays
            // zero.
            out[e + 4] = 0x0f;  // defined in a section, external
            out[e + 5] = 1;
            word(e + 8, symbols[i].second);
        }
        std::memcpy(out.data() + stroff, strings.data(), strings.size());
        return out;
    }
};

TEST(MachOImageTest, BuiltImagesOfEveryWidthAndOrder) {
    install_heap_node_allocator();
    struct Case {
        const char* what;
        bool m64;
        bool swapped;
    };
    for (const Case& c :
         {Case{"64-bit", true, false}, Case{"32-bit", false, false},
          Case{"64-bit swapped", true, true}, Case{"32-bit swapped", false, true}}) {
        SCOPED_TRACE(c.what);
        Builder b;
        b.m64 = c.m64;
        b.swapped = c.swapped;
        // Values are deliberately out of order, and _second and _twin share 0x180, so the test can
        // check that ties keep the earlier entry and that nothing depends on table order.
        b.symbols = {{"_second", 0x180}, {"_first", 0x100}, {"_twin", 0x180}};
        ImageTask t(b.build());
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "built"));
        EXPECT_EQ(c.m64, image.m64);
        EXPECT_EQ(c.m64 ? kCpuTypeArm64 : kCpuTypeArm, image.cpu_type);
        EXPECT_EQ(0x1000u, image.text_size);
        Found found;
        // 0x1f0 lies after both 0x180 symbols and before the end of the text, so the nearest
        // preceding value is 0x180 and the first entry with that value, _second, is reported.
        ASSERT_EQ(kSuccess, lookup(&image, kBase + 0x1f0, &found));
        EXPECT_EQ("_second", found.name);  // the first of two equal values
        EXPECT_EQ(kBase + 0x180, found.address);
        // 0x17f is one byte below 0x180, so the match falls back to _first at 0x100. Then 0xff
        // lies below every symbol and finds nothing.
        ASSERT_EQ(kSuccess, lookup(&image, kBase + 0x17f, &found));
        EXPECT_EQ("_first", found.name);
        EXPECT_EQ(kNotFound, lookup(&image, kBase + 0xff, &found));
        AsyncMobject mobj;
        ASSERT_EQ(kSuccess, image_map_section<I>(&image, "__TEXT", "__text", &mobj));
        EXPECT_EQ(kBase + 0x100, mobj.task_address);
        EXPECT_EQ(0x200u, mobj.length);
        async_mobject_free<I>(&mobj);
        image_free<I>(&image);
    }
}

TEST(MachOImageTest, DamagedImages) {
    install_heap_node_allocator();
    {
        SCOPED_TRACE("bad magic: not listed");
        Builder b;
        // 0xfeedfacd is none of the four Mach-O magics, so the image is refused when it is
        // appended to the list.
        b.magicOverride = 0xfeedfacd;
        ImageTask t(b.build());
        ImageList<I> list;
        image_list_init<I>(&list, &t.task);
        EXPECT_EQ(kInvalidArgument, image_list_append<I>(&list, kBase, "bad"));
        // The list is walked only between the two set_reading calls, and the rejected append must
        // leave it empty.
        image_list_set_reading<I>(&list, true);
        EXPECT_EQ(nullptr, image_list_next<I>(&list, nullptr));
        image_list_set_reading<I>(&list, false);
        image_list_free<I>(&list);
    }
    {
        SCOPED_TRACE("a command running past the load commands ends the walk");
        Builder b;
        b.symbols = {{"_f", 0x100}};
        // ncmds says 4, but the fourth command claims 64 bytes where only 8 remain. The walk
        // therefore stops after LC_SYMTAB, and the LC_UUID is never seen.
        b.extraCommandSize = 64;
        ImageTask t(b.build());
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "walk"));
        int commands = 0;
        for (const void* c = image_next_command<I>(&image, nullptr); c;
             c = image_next_command<I>(&image, c)) {
            ++commands;
        }
        EXPECT_EQ(3, commands);
        EXPECT_FALSE(image.has_uuid);
        image_free<I>(&image);
    }
    {
        SCOPED_TRACE("load commands larger than the image");
        Builder b;
        Bytes bytes = b.build();
        std::uint32_t huge = 0x100000;
        // Overwrites sizeofcmds with 1 MiB, far more than the image's bytes, so mapping the load
        // commands fails and image_init reports kNoMemory.
        std::memcpy(bytes.data() + 20, &huge, 4);
        ImageTask t(bytes);
        Image image;
        EXPECT_EQ(kNoMemory, image_init<I>(&image, &t.task, kBase, "huge"));
    }
    {
        SCOPED_TRACE("a name running off __LINKEDIT");
        Builder b;
        b.symbols = {{"_f", 0x100}};
        b.truncateStrings = true;
        ImageTask t(b.build());
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "names"));
        Found found;
        // 0x120 lies after _f at 0x100. Its name has no terminator inside __LINKEDIT, so the
        // lookup returns kInvalidArgument instead of reporting a name.
        EXPECT_EQ(kInvalidArgument, lookup(&image, kBase + 0x120, &found));
        image_free<I>(&image);
    }
}

}  // namespace
}  // namespace cecrash
