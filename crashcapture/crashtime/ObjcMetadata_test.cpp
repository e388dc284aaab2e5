/*
 * Tests the Objective-C metadata lookup (objc_find_method) and the find_symbol strategies against
 * a prebuilt fixture dylib placed in a simulated task. ObjcTask slides the fixture's file image by
 * kBase and maps it, together with a zeroed heap region at kHeap, into a pf::darwin::Task. It then
 * builds the runtime's read-write class records on that heap so that classes look realised. The
 * expected names come from the llvm-nm and llvm-objdump text files beside the fixture. Each
 * parameterised test runs once per fixture architecture and once for each of RPT and Tally, in the
 * order image_init, objc_cache_init, lookups at pcs inside method bodies, objc_cache_free,
 * image_free. Two further tests cover AsyncString lengths across mappings and a hand-built 32-bit
 * legacy image.
 */
#include "crashcapture/crashtime/ObjcMetadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/crashtime/MachOImage.h"

namespace cecrash {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBase = 0x100000000;  // where the fixture is loaded (its slide)
constexpr std::uint64_t kHeap = 0x300000000;  // the runtime's records, made by the test

// Fixture files are found under the source tree whose root KX_SOURCE_DIR names, so the test
// doesn't depend on the working directory.
std::string fixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/crashcapture/fixtures/" + name;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// memcpy reads and writes words at any alignment, in host byte order.
std::uint64_t get64(const Bytes& b, std::uint64_t at) {
    std::uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
void put64(Bytes& b, std::uint64_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
std::uint32_t get32(const Bytes& b, std::uint64_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Decodes an unsigned LEB128 value, 7 bits per byte with the lowest bits first, and leaves *at
// just past it: bytes 0x80 0x01 give 0 | (1 << 7) = 128. b.at throws if the value runs off the
// end.
std::uint64_t uleb(const Bytes& b, std::uint64_t* at) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        std::uint8_t byte = b.at((*at)++);
        v |= std::uint64_t{byte & 0x7fu} << shift;
        if (!(byte & 0x80)) return v;
    }
}

// Slides the fixture's pointers by kBase as the loader does, following its rebase opcodes
// (the segments lie at their file offsets).
void rebase(Bytes& b) {
    // Segment index n is the nth load command of type 0x19, and the 64-bit word at offset 40 of
    // that command is used as the segment's start in the file.
    std::vector<std::uint64_t> segments;  // file offsets by segment index
    std::uint64_t rebaseOff = 0, rebaseSize = 0;
    // The header's word at 16 is the command count, and the commands start at offset 32; each
    // command's second word is its size, which steps to the next one.
    std::uint32_t ncmds = get32(b, 16);
    std::uint64_t at = 32;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        std::uint32_t cmd = get32(b, at), size = get32(b, at + 4);
        if (cmd == 0x19) segments.push_back(get64(b, at + 40));
        // The words at +8 and +12 of the 0x80000022 command give the rebase opcodes' file offset
        // and byte size.
        if (cmd == 0x80000022) {
            rebaseOff = get32(b, at + 8);
            rebaseSize = get32(b, at + 12);
        }
        at += size;
    }
    // With no rebase opcodes the fixture could not be slid, so the test stops here; ASSERT in a
    // void function returns from it.
    ASSERT_NE(0u, rebaseSize);
    std::uint64_t segment = 0, offset = 0;
    // Patches the pointer at the current segment and offset, then moves one pointer (8 bytes) on,
    // as every slide opcode below expects.
    auto slide = [&] {
        std::uint64_t where = segments.at(segment) + offset;
        put64(b, where, get64(b, where) + kBase);
        offset += 8;
    };
    for (std::uint64_t p = rebaseOff; p < rebaseOff + rebaseSize;) {
        // The high nibble selects the operation; the low nibble is its immediate operand.
        std::uint8_t byte = b[p++];
        std::uint8_t op = byte & 0xf0, imm = byte & 0x0f;
        switch (op) {
            case 0x00:
                return;
            // Opcode 0x10's immediate plays no part in sliding these pointers, so it is consumed
            // and ignored.
            case 0x10:
                break;
            // Opcode 0x20 picks the segment from the immediate and sets the offset from a ULEB
            // that follows.
            case 0x20:
                segment = imm;
                offset = uleb(b, &p);
                break;
            case 0x30:
                offset += uleb(b, &p);
                break;
            case 0x40:
                // The immediate counts pointers, so 3 skips 24 bytes.
                offset += imm * 8u;
                break;
            case 0x50:
                for (int n = 0; n < imm; ++n) slide();
                break;
            case 0x60:
                for (std::uint64_t n = uleb(b, &p); n > 0; --n) slide();
                break;
            case 0x70:
                slide();
                offset += uleb(b, &p);
                break;
            // Slides count pointers, with skip extra bytes after each one: count 3 and skip 8 from
            // offset 0 patch 0, 16 and 32, because slide already adds 8.
            case 0x80: {
                std::uint64_t count = uleb(b, &p), skip = uleb(b, &p);
                for (; count > 0; --count) {
                    slide();
                    offset += skip;
                }
                break;
            }
            default:
                // FAIL returns at once and leaves the image partly slid.
                FAIL() << "rebase opcode " << int(byte);
        }
    }
}

// llvm-nm's addresses by name.
std::map<std::string, std::uint64_t> symbols(const std::string& arch) {
    std::map<std::string, std::uint64_t> out;
    std::ifstream nm(fixture("fixture_" + arch + ".nm.txt"));
    std::string line;
    while (std::getline(nm, line)) {
        // Lines that start with a space carry no address. Each other line is 16 hex digits, a
        // space, a type letter and a space, so the name begins at column 19.
        if (line.size() > 19 && line[0] != ' ')
            out[line.substr(19)] = std::stoull(line.substr(0, 16), nullptr, 16);
    }
    return out;
}

// The methods llvm-objdump --objc-meta-data names ("imp -[Class(Category) name]").
std::set<std::string> objdumpMethods(const std::string& arch) {
    std::set<std::string> out;
    std::ifstream in(fixture("fixture_" + arch + ".objc.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::size_t at = line.find("imp ");
        // The name runs from after "imp " to the end of the line, for example "-[KXFixtureRoot
        // value]".
        if (at != std::string::npos) out.insert(line.substr(at + 4));
    }
    return out;
}

// "-[Class(Category) name]" as the metadata says it: "-[Class name]".
std::string withoutCategory(std::string name) {
    std::size_t open = name.find('(');
    // Erases from '(' through ')': "-[KXFixtureRoot(KXFixtureExtra) extraValue]" becomes
    // "-[KXFixtureRoot extraValue]".
    if (open != std::string::npos) name.erase(open, name.find(')') - open + 1);
    return name;
}

// A task holding the loaded fixture and a heap of runtime records (read-write class data,
// classes of other images, strings).
struct ObjcTask {
    Bytes image;
    Bytes heap = Bytes(0x20000, 0);
    std::uint64_t heapUsed = 0;
    // The image is mapped at kBase and the heap at kHeap. task.regions points at this array and
    // the regions point into image and heap, so an ObjcTask must stay where it was built and
    // neither vector may be resized.
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    std::map<std::string, std::uint64_t> nm;
    bool arm64;

    explicit ObjcTask(const std::string& arch)
        : image(readFile(fixture("fixture_" + arch + ".dylib"))),
          nm(symbols(arch)),
          arm64(arch == "arm64") {
        // Sliding comes first, so that every pointer the lookup reads from the image is an address
        // inside the kBase region.
        rebase(image);
        regions[0] = {kBase, image.data(), image.size(), true};
        regions[1] = {kHeap, heap.data(), heap.size(), true};
        task.regions = regions;
        task.regionCount = 2;
    }
    // An unslid address is also an offset into image: add kBase for a task address, or index image
    // with it directly.
    std::uint64_t at(const std::string& symbol) const { return nm.at(symbol); }  // unslid
    // Hands out heap addresses that only grow, each block rounded up to 16 bytes: a 72-byte
    // request moves heapUsed by 80.
    std::uint64_t alloc(std::size_t size) {
        std::uint64_t address = kHeap + heapUsed;
        heapUsed += (size + 15) & ~std::size_t{15};
        return address;
    }
    // Stores text with its NUL on the heap and returns its task address.
    std::uint64_t string(const std::string& text) {
        std::uint64_t address = alloc(text.size() + 1);
        std::memcpy(heap.data() + (address - kHeap), text.c_str(), text.size() + 1);
        return address;
    }
    // The runtime's read-write data for a class record: realised (bit 31) with flags, pointing
    // at the read-only data the class's data word held; the data word gets a tag in bit 0.
    void realise(std::uint64_t classRecord, std::uint32_t extraFlags = 0) {
        // A record may lie in the heap or in the image, so both the buffer and its base address
        // follow from where the record is.
        Bytes& b = classRecord >= kHeap ? heap : image;
        std::uint64_t base = classRecord >= kHeap ? kHeap : kBase;
        // The class record's data word is at offset 32.
        std::uint64_t dataAt = classRecord - base + 32;
        std::uint64_t rw = alloc(16);
        std::uint32_t flags = 0x80000000u | extraFlags;
        std::memcpy(heap.data() + (rw - kHeap), &flags, 4);
        // The read-write record keeps the flags at +0 and, at +8, the read-only pointer taken from
        // the data word.
        put64(heap, rw - kHeap + 8, get64(b, dataAt));
        put64(b, dataAt, rw | 1);
    }
    // Realises KXFixtureRoot's class and metaclass. Without this their methods are skipped, as
    // unrealisedClassSkippedCategoryFound shows.
    void realiseFixture() {
        realise(kBase + at("_OBJC_CLASS_$_KXFixtureRoot"));
        realise(kBase + at("_OBJC_METACLASS_$_KXFixtureRoot"));
        if (arm64) {  // a tagged isa, as arm64's runtime keeps it
            // The isa is the class record's first word.
            std::uint64_t isaAt = at("_OBJC_CLASS_$_KXFixtureRoot");
            put64(image, isaAt, get64(image, isaAt) | 1);
        }
    }
    // The method-list entry of the category's instance method extraValue.
    std::uint64_t extraValueEntry() const {
        // The +8 steps over the list's two header words to the first entry. An entry's first word
        // is the name pointer, and its imp lies 16 bytes further on.
        return at("__OBJC_$_CATEGORY_INSTANCE_METHODS_KXFixtureRoot_$_KXFixtureExtra") + 8;
    }
};

// Holds what the lookup's callback last reported. calls counts callbacks, so a test can require
// exactly one.
struct Method {
    int calls = 0;
    bool classMethod = false;
    std::string className, methodName;
    std::uint64_t imp = 0;
};

template <class I>
Status findMethod(const Image* image, ObjcCache* cache, std::uint64_t pc, Method* m) {
    // The callback lambda captures nothing, so it converts to a plain function pointer; results go
    // back through ctx. A failing ASSERT inside it returns only from the lambda, before calls is
    // incremented.
    return objc_find_method<I>(
        image, cache, pc,
        [](bool classMethod, AsyncString* cls, AsyncString* name, std::uint64_t imp, void* ctx) {
            auto* out = static_cast<Method*>(ctx);
            const char* c = nullptr;
            const char* n = nullptr;
            ASSERT_EQ(kSuccess, async_string_pointer<I>(cls, &c));
            ASSERT_EQ(kSuccess, async_string_pointer<I>(name, &n));
            out->calls++;
            out->classMethod = classMethod;
            out->className = c;
            out->methodName = n;
            out->imp = imp;
        },
        m);
}

struct Symbol {
    std::uint64_t address = 0;
    std::string name;
};

template <class I>
Status findSymbol(const Image* image, std::uint32_t strategy, ObjcCache* cache, std::uint64_t pc,
                  Symbol* s) {
    return find_symbol<I>(
        image, strategy, cache, pc,
        [](std::uint64_t address, const char* name, void* ctx) {
            auto* out = static_cast<Symbol*>(ctx);
            out->address = address;
            out->name = name;
        },
        s);
}

// Each test needs the heap node allocator installed before it builds images and caches.
class ObjcMetadataTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { install_heap_node_allocator(); }

    template <class I>
    void methodsAsTheToolNamesThem() {
        ObjcTask t(GetParam());
        t.realiseFixture();
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "/fixtures/fixture.dylib"));
        ObjcCache cache;
        objc_cache_init<I>(&cache);
        std::set<std::string> names = objdumpMethods(GetParam());
        // Requiring all four names keeps an unreadable objdump file from letting the loop pass
        // with nothing checked.
        ASSERT_EQ(4u, names.size());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::uint64_t imp = kBase + t.at(name);
            Method m;
            // pc = imp + 2 lies inside the method's body, so the lookup must find the method that
            // contains the pc, not only a method that starts there.
            ASSERT_EQ(kSuccess, findMethod<I>(&image, &cache, imp + 2, &m));
            EXPECT_EQ(1, m.calls);
            EXPECT_EQ(imp, m.imp);
            // A '+' prefix marks a class method, which the lookup finds through the metaclass.
            EXPECT_EQ(name[0] == '+', m.classMethod);
            std::string expected = withoutCategory(name);
            EXPECT_EQ(expected, std::string(m.classMethod ? "+[" : "-[") + m.className + " " +
                                    m.methodName + "]");
            // By strategy: the symbol table names the category, the metadata does not; at
            // equal starts the method wins.
            Symbol s;
            // Strategy 1 takes the name from the symbol table, category included.
            ASSERT_EQ(kSuccess, findSymbol<I>(&image, 1, &cache, imp + 2, &s));
            EXPECT_EQ(name, s.name);
            for (std::uint32_t strategy : {2u, 3u}) {
                ASSERT_EQ(kSuccess, findSymbol<I>(&image, strategy, &cache, imp + 2, &s));
                EXPECT_EQ(expected, s.name);
                EXPECT_EQ(imp, s.address);
            }
        }
        EXPECT_TRUE(cache.legacy_checked);  // the modern lists were walked whole
        Method below;
        // One byte below -[KXFixtureRoot value] no method covers the pc, so the lookup reports
        // kNotFound and never calls back.
        EXPECT_EQ(kNotFound, findMethod<I>(&image, &cache,
                                           kBase + t.at("-[KXFixtureRoot value]") - 1, &below));
        EXPECT_EQ(0, below.calls);
        objc_cache_free<I>(&cache);
        image_free<I>(&image);
    }

    // The fixture's class unrealised (its data still the file's read-only data), its category
    // on a realised class of another image: the class's methods are skipped, the category's
    // are found under the other class's name.
    template <class I>
    void unrealisedClassSkippedCategoryFound() {
        ObjcTask t(GetParam());
        // Copies 72 bytes of the fixture class's read-only data, then swaps the name pointer at
        // offset 24 so that the category's methods are reported under KXOtherRoot.
        std::uint64_t roCopy = t.alloc(72);
        std::uint64_t ro = get64(t.image, t.at("_OBJC_CLASS_$_KXFixtureRoot") + 32);
        std::memcpy(t.heap.data() + (roCopy - kHeap), t.image.data() + (ro - kBase), 72);
        put64(t.heap, roCopy - kHeap + 24, t.string("KXOtherRoot"));
        // A 40-byte class record whose data word, at offset 32, points at the copy; realise then
        // turns that word into a tagged read-write pointer.
        std::uint64_t other = t.alloc(40);
        put64(t.heap, other - kHeap + 32, roCopy);
        t.realise(other, 1u << 27);  // read-only data on the heap: read from the task
        // The category record's second word is its class, redirected to the other image's realised
        // class.
        put64(t.image, t.at("__OBJC_$_CATEGORY_KXFixtureRoot_$_KXFixtureExtra") + 8, other);
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "/fixtures/fixture.dylib"));
        ObjcCache cache;
        objc_cache_init<I>(&cache);
        Method m;
        // realiseFixture is never called here, so KXFixtureRoot stays unrealised and its class
        // method is not found.
        EXPECT_EQ(kNotFound, findMethod<I>(&image, &cache,
                                           kBase + t.at("+[KXFixtureRoot classValue]") + 4, &m));
        EXPECT_EQ(0, m.calls);
        std::uint64_t extra = kBase + t.at("-[KXFixtureRoot(KXFixtureExtra) extraValue]");
        ASSERT_EQ(kSuccess, findMethod<I>(&image, &cache, extra + 2, &m));
        EXPECT_EQ("KXOtherRoot", m.className);
        EXPECT_EQ("extraValue", m.methodName);
        EXPECT_FALSE(m.classMethod);
        EXPECT_TRUE(cache.legacy_checked);  // the last category's walk decides: 0
        objc_cache_free<I>(&cache);

        // A symbol at v and a method at v + 4 for pc v + 8: the method; with the method at
        // v - 4: the symbol.
        std::uint64_t value = t.at("-[KXFixtureRoot value]");
        std::uint64_t impAt = t.extraValueEntry() + 16;
        for (auto [imp, name, start] :
             {std::tuple{value + 4, "-[KXOtherRoot extraValue]", value + 4},
              std::tuple{value - 4, "-[KXFixtureRoot value]", value}}) {
            put64(t.image, impAt, kBase + imp);
            // Each case gets a fresh cache, so the imp written above is read again rather than
            // answered from the previous case.
            objc_cache_init<I>(&cache);
            Symbol s;
            ASSERT_EQ(kSuccess, findSymbol<I>(&image, 3, &cache, kBase + value + 8, &s));
            EXPECT_EQ(name, s.name);
            EXPECT_EQ(kBase + start, s.address);
            objc_cache_free<I>(&cache);
        }
        image_free<I>(&image);
    }

    // A long method name is cut to 255 characters and the NUL, the closing bracket first.
    template <class I>
    void longNamesAreCut() {
        ObjcTask t(GetParam());
        t.realiseFixture();
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "/fixtures/fixture.dylib"));
        std::uint64_t pc = kBase + t.at("-[KXFixtureRoot(KXFixtureExtra) extraValue]") + 2;
        const std::string prefix = "-[KXFixtureRoot ";
        // The prefix is 16 characters. With 238 'm's the full name is 16 + 238 + 1 = 255 and keeps
        // its ']'; with 239 it would be 256, so the ']' is cut; 400 is cut well inside the name.
        for (std::size_t length : {238u, 239u, 400u}) {
            std::string method(length, 'm');
            // Points extraValue's name at a heap string of the chosen length.
            put64(t.image, t.extraValueEntry(), t.string(method));
            ObjcCache cache;
            objc_cache_init<I>(&cache);
            Symbol s;
            ASSERT_EQ(kSuccess, findSymbol<I>(&image, 2, &cache, pc, &s));
            std::string full = prefix + method + "]";
            EXPECT_EQ(full.substr(0, 255), s.name) << length;
            EXPECT_EQ(length == 238, s.name.back() == ']') << length;
            objc_cache_free<I>(&cache);
        }
        image_free<I>(&image);
    }

    // Within a report the class cache answers for a class once read: its read-write data is
    // not read again.
    template <class I>
    void classCacheServesTheReport() {
        ObjcTask t(GetParam());
        t.realiseFixture();
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, &t.task, kBase, "/fixtures/fixture.dylib"));
        std::uint64_t pc = kBase + t.at("-[KXFixtureRoot value]") + 2;
        ObjcCache cache;
        objc_cache_init<I>(&cache);
        Method m;
        ASSERT_EQ(kSuccess, findMethod<I>(&image, &cache, pc, &m));
        // The first lookup sets up the class cache with 1024 entries.
        EXPECT_EQ(1024u, cache.class_cache_size);
        std::uint64_t dataWord = get64(t.image, t.at("_OBJC_CLASS_$_KXFixtureRoot") + 32);
        // Masking the two low tag bits gives the read-write record. Byte 3 holds the flags' top
        // byte on a little-endian host, so zeroing it clears the realised bit 31.
        t.heap[(dataWord & ~std::uint64_t{3}) - kHeap + 3] = 0;  // flags: no longer realised
        Method again;
        // The same cache still answers from what it read before, so the cleared flag goes unseen.
        ASSERT_EQ(kSuccess, findMethod<I>(&image, &cache, pc, &again));
        EXPECT_EQ("value", again.methodName);
        objc_cache_free<I>(&cache);
        ObjcCache fresh;
        objc_cache_init<I>(&fresh);
        Method none;
        // A fresh cache reads the flags again, finds the class unrealised, and does not name
        // "value".
        EXPECT_NE("value",
                  findMethod<I>(&image, &fresh, pc, &none) == kSuccess ? none.methodName : "");
        objc_cache_free<I>(&fresh);
        image_free<I>(&image);
    }
};

TEST_P(ObjcMetadataTest, MethodsAsTheToolNamesThem) {
    // Each instantiation builds its own ObjcTask, so the second starts from an untouched fixture.
    methodsAsTheToolNamesThem<RPT>();
    methodsAsTheToolNamesThem<Tally>();
}

TEST_P(ObjcMetadataTest, UnrealisedClassSkippedCategoryFound) {
    unrealisedClassSkippedCategoryFound<RPT>();
    unrealisedClassSkippedCategoryFound<Tally>();
}

TEST_P(ObjcMetadataTest, LongNamesAreCut) {
    longNamesAreCut<RPT>();
    longNamesAreCut<Tally>();
}

TEST_P(ObjcMetadataTest, ClassCacheServesTheReport) {
    classCacheServesTheReport<RPT>();
    classCacheServesTheReport<Tally>();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ObjcMetadataTest, ::testing::Values("arm64", "x86_64"));

// Lazy strings: a text longer than one 16 KiB mapping, one running into unmapped memory.
TEST(AsyncStringTest, LengthsAcrossMappingsAndUnterminatedText) {
    // Three 16 KiB mappings and 100 bytes more, all 'x' except a NUL at 40000. A string starting
    // at offset 10 therefore crosses the boundaries at 16384 and 32768 before it ends.
    Bytes bytes(3 * 16384 + 100, 'x');
    bytes[40000] = 0;
    pf::darwin::TaskRegion region{kHeap, bytes.data(), bytes.size(), true};
    pf::darwin::Task task;
    task.regions = &region;
    task.regionCount = 1;
    Image image{};
    image.task = &task;
    AsyncString s;
    async_string_init<RPT>(&s, &image, kHeap + 10);
    std::uint64_t length = 0;
    ASSERT_EQ(kSuccess, async_string_length<RPT>(&s, &length));
    // 40000 - 10 = 39990 bytes before the NUL.
    EXPECT_EQ(39990u, length);
    const char* text = nullptr;
    ASSERT_EQ(kSuccess, async_string_pointer<RPT>(&s, &text));
    // The pointer is the region's own backing memory at offset 10, not a copy.
    EXPECT_EQ(reinterpret_cast<const char*>(bytes.data() + 10), text);
    async_string_free<RPT>(&s);
    async_string_init<RPT>(&s, &image, kHeap + 40001);  // no NUL before the region ends
    // From 40001 to the end every byte is 'x', so both the length and the pointer fail with
    // kInvalidArgument.
    EXPECT_EQ(kInvalidArgument, async_string_length<RPT>(&s, &length));
    EXPECT_EQ(kInvalidArgument, async_string_pointer<RPT>(&s, &text));
    async_string_free<RPT>(&s);
}

// The legacy metadata of a 32-bit image: "__OBJC"/"__module_info" naming a symbol table with
// one class, whose instance methods come through a method-list array (ended by ~0) and whose
// metaclass holds one list directly (info bit 0x4000).
TEST(ObjcMetadataLegacyTest, ModuleListMethods) {
    install_heap_node_allocator();
    // The image is mapped at 0x10000, so a buffer offset plus kImage is its task address.
    constexpr std::uint32_t kImage = 0x10000;
    Bytes b(0x3000, 0);
    auto u32 = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto text = [&](std::uint32_t at, const char* s) {
        std::memcpy(b.data() + at, s, std::strlen(s) + 1);
    };
    // The header's command count is 2 and its commands take 56 + 124 bytes: a 56-byte __TEXT
    // command and a 124-byte __OBJC command with one section.
    u32(0, 0xfeedface);
    u32(4, 12);  // ARM
    u32(12, 6);
    u32(16, 2);
    u32(20, 56 + 124);
    // The __TEXT command at 28 covers addresses 0 to 0x1000 of the image, where the method imps
    // lie.
    u32(28, 0x1);  // __TEXT
    u32(32, 56);
    text(36, "__TEXT");
    u32(52, 0);
    u32(56, 0x1000);
    // The __OBJC command at 84 covers 0x2000 to 0x3000. Its section, from 140, is __module_info at
    // 0x2000, 32 bytes long, so it holds two 16-byte modules.
    u32(84, 0x1);  // __OBJC with its one section
    u32(88, 124);
    text(92, "__OBJC");
    u32(108, 0x2000);
    u32(112, 0x1000);
    u32(132, 1);
    text(140, "__module_info");
    text(156, "__OBJC");
    u32(172, 0x2000);
    u32(176, 32);
    u32(0x2000 + 16 + 12, kImage + 0x2100);  // the second module names the symbol table
    u32(0x2100 + 8, 1);                      // one class, no categories
    u32(0x2100 + 12, kImage + 0x2200);
    // The class at 0x2200 has its metaclass at 0x2240, its name at +8 and its method-list array at
    // +28.
    u32(0x2200, kImage + 0x2240);  // isa: the metaclass
    u32(0x2200 + 8, kImage + 0x2400);
    u32(0x2200 + 28, kImage + 0x2300);
    u32(0x2240 + 8, kImage + 0x2400);
    // The metaclass's info word has bit 0x4000 set, so its +28 word is one method list, not an
    // array.
    u32(0x2240 + 16, 0x4000);
    u32(0x2240 + 28, kImage + 0x2340);
    u32(0x2300, kImage + 0x2380);
    u32(0x2304, 0xffffffff);
    // A list has its count at +4 and 12-byte entries from +8, each with the name at +0 and the imp
    // at +8.
    auto list = [&](std::uint32_t at,
                    std::vector<std::pair<std::uint32_t, std::uint32_t>> methods) {
        u32(at + 4, static_cast<std::uint32_t>(methods.size()));
        for (std::size_t i = 0; i < methods.size(); ++i) {
            u32(at + 8 + 12 * i, kImage + methods[i].first);
            u32(at + 8 + 12 * i + 8, kImage + methods[i].second);
        }
    };
    list(0x2380, {{0x2410, 0x1100}, {0x2418, 0x1180}});
    list(0x2340, {{0x2420, 0x1140}});
    text(0x2400, "KXLegacy");
    text(0x2410, "run");
    text(0x2418, "stop");
    text(0x2420, "make");
    pf::darwin::TaskRegion region{kImage, b.data(), b.size(), true};
    pf::darwin::Task task;
    task.regions = &region;
    task.regionCount = 1;
    Image image;
    ASSERT_EQ(kSuccess, image_init<RPT>(&image, &task, kImage, "legacy"));
    ASSERT_FALSE(image.m64);
    ObjcCache cache;
    objc_cache_init<RPT>(&cache);
    struct Case {
        std::uint32_t pc;
        const char* name;
        std::uint32_t start;
    };
    // Each pc lies inside its method, and the method with the nearest start below the pc is found
    // across both lists: 0x1150 falls in make at 0x1140, ahead of stop at 0x1180.
    for (const Case& c :
         {Case{0x1120, "-[KXLegacy run]", 0x1100}, Case{0x1150, "+[KXLegacy make]", 0x1140},
          Case{0x11a0, "-[KXLegacy stop]", 0x1180}}) {
        Symbol s;
        ASSERT_EQ(kSuccess, findSymbol<RPT>(&image, 3, &cache, kImage + c.pc, &s)) << c.name;
        EXPECT_EQ(c.name, s.name);
        EXPECT_EQ(kImage + c.start, s.address);
    }
    Method none;
    // 0x10ff is one byte below the lowest imp, 0x1100.
    EXPECT_EQ(kNotFound, findMethod<RPT>(&image, &cache, kImage + 0x10ff, &none));
    EXPECT_FALSE(cache.legacy_checked);  // set only by a whole modern walk
    objc_cache_free<RPT>(&cache);
    image_free<RPT>(&image);
}

}  // namespace
}  // namespace cecrash
