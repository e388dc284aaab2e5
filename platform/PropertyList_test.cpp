/*
 * Tests read() and write() of property lists in binary and XML form: every kind round-trips with
 * its kind intact, binary dates keep their exact seconds, and values the format can't carry are
 * refused with kErrorCodeWriteInvalid. Hand-built binary lists, made by binaryList() from encoded
 * objects with 4-byte offsets and references, and generated XML probe the reader's limits: corrupt
 * and truncated input, nesting past kMaxDepth, reference cycles, shared references that would
 * expand past the caps, and dictionary keys that are not strings. Keyed-archive CF$UID
 * dictionaries are checked in both directions, and a fixture runs plistutil, when installed, to
 * convert lists each way.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "testing/TemporaryContainer.h"

namespace pf::plist {
namespace {

namespace fs = std::filesystem;
using Kind = Value::Kind;

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
// Tests that need this tool are skipped when it is not executable.
constexpr const char* kPlistutil = "/usr/bin/plistutil";

// A value holding every kind a property list carries, with dates whole seconds so that XML
// (which keeps seconds only) holds them too.
Value everyKind() {
    // The int64 extremes, the smallest positive double, a date before the reference date, empty
    // strings, data, containers and an empty key test the edges of each encoding.
    return Value::makeDictionary({
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -5},
        {"max", kMaxInt},
        {"min", kMinInt},
        {"whole real", 1.0},
        {"real", 0.1},
        {"tiny", 5e-324},
        {"string", "caf\u00e9 <&> \"quoted\" \U0001F600"},
        {"empty string", ""},
        {"data", Data{0, 1, 0xfe, 0xff}},
        {"empty data", Data{}},
        {"date", Date(599443200)},
        {"old date", Date(-86400 * 365)},
        {"array", Value::makeArray({1, "two", Value::makeArray({}), Value::makeDictionary({})})},
        {"nested", Value::makeDictionary({{"a", Value::makeDictionary({{"b", true}})}})},
        {"", "empty key"},
    });
}

std::string formatName(Format format) { return format == Format::Binary ? "binary" : "XML"; }

TEST(PropertyListTest, EveryKindRoundTrips) {
    const Value original = everyKind();
    // The same value goes through both encodings; read() takes no format and tells them apart from
    // the bytes alone.
    for (Format format : {Format::Binary, Format::XML}) {
        SCOPED_TRACE(formatName(format));
        ErrorPtr error;
        std::optional<Data> bytes = write(original, format, &error);
        ASSERT_TRUE(bytes) << error->description();
        std::optional<Value> back = read(*bytes, &error);
        ASSERT_TRUE(back) << error->description();
        EXPECT_EQ(original, *back);
        // Equality alone would let true come back as 1 or 1.0 as 1.
        for (const auto& [key, value] : *original.dictionary()) {
            SCOPED_TRACE(key);
            ASSERT_NE(nullptr, back->find(key));
            // The ASSERT above ends the test on an absent key, so find() is never dereferenced as
            // null here.
            EXPECT_EQ(value.kind(), back->find(key)->kind());
        }
    }
}

TEST(PropertyListTest, ScalarsRoundTripAtTheTop) {
    for (Format format : {Format::Binary, Format::XML}) {
        // Each scalar stands alone as the top object, not wrapped in a container.
        for (const Value& value :
             {Value(true), Value(42), Value(2.5), Value("top"), Value(Data{7}), Value(Date(60))}) {
            SCOPED_TRACE(formatName(format) + " " + value.description());
            std::optional<Data> bytes = write(value, format);
            ASSERT_TRUE(bytes);
            std::optional<Value> back = read(*bytes);
            ASSERT_TRUE(back);
            EXPECT_EQ(value, *back);
            EXPECT_EQ(value.kind(), back->kind());
        }
    }
}

TEST(PropertyListTest, BinaryDatesRoundTripExactly) {
    // Fractions on both sides of zero, a value finer than a microsecond and seconds past the int32
    // range must all come back as the same Date.
    const double cases[] = {
        0,
        -0.5,  // just before the reference date: the sign must survive
        -0.7,
        -1.5,
        1.999999,
        0.3,
        599443200.123456,
        599443200.98765432101,  // finer than a microsecond
        Date::fromUnixTime(0).timeIntervalSinceReferenceDate(),
        -3e9,  // beyond the int32 seconds of libplist's date interface
        4e9,
    };
    for (double seconds : cases) {
        SCOPED_TRACE(seconds);
        Value value = Value::makeArray({Date(seconds)});
        std::optional<Data> bytes = write(value, Format::Binary);
        ASSERT_TRUE(bytes);
        std::optional<Value> back = read(*bytes);
        ASSERT_TRUE(back);
        ASSERT_NE(nullptr, back->at(0));
        // Exact equality: a binary date holds its seconds as a double, which the test expects kept
        // without rounding.
        EXPECT_EQ(Date(seconds), back->at(0)->dateValue());
    }
}

TEST(PropertyListTest, NullPlaceholderAndBadStringsCannotBeWritten) {
    struct Case {
        const char* name;
        Value value;
    } const cases[] = {
        {"null", Value()},
        {"null in array", Value::makeArray({1, Value()})},
        {"null in dictionary", Value::makeDictionary({{"a", Value::makeArray({Value()})}})},
        {"zero in string", Value(std::string("a\0b", 3))},
        {"zero in key", Value::makeDictionary({{std::string("a\0b", 3), 1}})},
        // libplist would write a broken binary list for these.
        {"invalid UTF-8 string", Value("caf\xe9")},
        {"invalid UTF-8 key", Value::makeDictionary({{"\x99", 1}})},
    };
    // Every case fails in both formats with this domain and code; the null placeholder fails even
    // when nested in a dictionary's array.
    for (Format format : {Format::Binary, Format::XML}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(formatName(format) + " " + c.name);
            ErrorPtr error;
            EXPECT_FALSE(write(c.value, format, &error));
            ASSERT_TRUE(error);
            EXPECT_EQ(kErrorDomain, error->domain());
            EXPECT_EQ(kErrorCodeWriteInvalid, error->code());
        }
    }
}

TEST(PropertyListTest, CorruptInputGivesNothing) {
    // Empty input, a header alone, a header and one dictionary object with no offset table or
    // trailer, text in neither format, and XML whose elements are not closed.
    const std::string_view cases[] = {
        "",
        "bplist00",
        "bplist00\xd1\x01\x02",
        "not a property list at all",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>",
        "<plist version=\"1.0\"><array><integer>1</integer>",
    };
    for (std::string_view text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        ErrorPtr error;
        EXPECT_FALSE(read(text, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(kErrorCodeCorrupt, error->code());
    }

    // Every cut of a valid list reads as nothing or as something, never as a crash.
    for (Format format : {Format::Binary, Format::XML}) {
        std::optional<Data> bytes = write(everyKind(), format);
        ASSERT_TRUE(bytes);
        for (std::size_t length = 0; length < bytes->size(); ++length) {
            (void)read(Data(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
}

// depth copies of open, then depth copies of close, inside a plist document; any pair of strings
// can be nested this way.
std::string nestedXml(std::size_t depth, std::string_view open = "<array>",
                      std::string_view close = "</array>") {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text + "</plist>";
}

void appendBigEndian(std::string& out, std::uint64_t n, int width) {
    // Writes the low width bytes of n, most significant first: n = 0x0102 with width 4 gives 00 00
    // 01 02, and bytes above the width are never written.
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
}

// A binary list of the given encoded objects, with 4-byte references; object 0 is the top.
std::string binaryList(const std::vector<std::string>& objects) {
    // Objects are laid end to end after the 8-byte header, each offset recorded as it is placed,
    // so offset i is where object i starts.
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    const std::uint64_t table = bytes.size();
    for (std::uint64_t offset : offsets) appendBigEndian(bytes, offset, 4);
    // Trailer: six unused bytes, both widths, then the object count, the top object and the offset
    // table's position, each as 8 bytes.
    bytes += std::string(6, '\0');
    bytes += '\x04';  // offset width
    bytes += '\x04';  // reference width
    appendBigEndian(bytes, objects.size(), 8);
    appendBigEndian(bytes, 0, 8);  // top object
    appendBigEndian(bytes, table, 8);
    return bytes;
}

std::string reference(std::uint32_t object) {
    // Four bytes, matching the reference width binaryList() writes into the trailer.
    std::string bytes;
    appendBigEndian(bytes, object, 4);
    return bytes;
}

// A binary list of `depth` arrays, each holding the next (or, with `cycle`, the first).
std::string nestedBinary(std::uint32_t depth, bool cycle = false) {
    std::vector<std::string> objects;
    // A1 is an array of one item; each array refers to the one after it, so object 0 is the
    // outermost.
    for (std::uint32_t i = 0; i + 1 < depth; ++i) objects.push_back("\xa1" + reference(i + 1));
    // The last is an empty array (A0), or with cycle an array referring back to object 0, which
    // nests without end: nestedBinary(3, true) has 0 holding 1, 1 holding 2 and 2 holding 0.
    objects.push_back(cycle ? "\xa1" + reference(0) : std::string("\xa0"));
    return binaryList(objects);
}

TEST(PropertyListTest, NestingIsCappedBeforeLibplistRecurses) {
    // kMaxDepth levels read in both formats and one more is refused, so the cap is exact.
    EXPECT_TRUE(read(nestedXml(kMaxDepth)));
    EXPECT_FALSE(read(nestedXml(kMaxDepth + 1)));
    EXPECT_TRUE(read(nestedBinary(kMaxDepth)));
    EXPECT_FALSE(read(nestedBinary(kMaxDepth + 1)));

    // Deep enough to exhaust the stack inside libplist if it ever got there.
    ErrorPtr error;
    // 200000 levels must be refused as corrupt before libplist's parser is reached.
    EXPECT_FALSE(read(nestedXml(200000), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(kErrorCodeCorrupt, error->code());
    // Dictionaries count toward the nesting as arrays do.
    EXPECT_FALSE(read(nestedXml(200000, "<dict><key>k</key>", "</dict>")));
    // An opening tag with a space and a closing tag hidden inside an XML comment must not let the
    // nesting slip under the cap.
    EXPECT_FALSE(read(nestedXml(200000, "<array ><!-- </array> -->", "</array>")));
    EXPECT_FALSE(read(nestedBinary(200000)));
    // A cycle of three arrays nests without end and must be refused too.
    EXPECT_FALSE(read(nestedBinary(3, true)));

    // Writing refuses what reading would refuse.
    Value deep = Value(Array{});
    // deep starts as one empty array and gains kMaxDepth - 1 levels, so it is kMaxDepth deep: the
    // most write() takes, while wrapping it once more is refused.
    for (std::size_t i = 1; i < kMaxDepth; ++i) deep = Value::makeArray({deep});
    EXPECT_TRUE(write(deep));
    EXPECT_FALSE(write(Value::makeArray({deep})));
}

// A binary list of `levels` arrays, each referring twice to the next, over one leaf: a DAG of
// levels + 1 objects that expands to 2^levels leaves.
std::string sharedLevels(std::uint32_t levels, const std::string& leaf) {
    std::vector<std::string> objects;
    for (std::uint32_t i = 0; i < levels; ++i) {
        objects.push_back("\xa2" + reference(i + 1) + reference(i + 1));
    }
    objects.push_back(leaf);
    return binaryList(objects);
}

TEST(PropertyListTest, ListsThatExpandPastTheCapsAreRefusedBeforeLibplistCopies) {
    // Shared references within the caps read as the tree they stand for.
    auto small = read(sharedLevels(10, "\x51x"));
    ASSERT_TRUE(small);
    const Value* node = &*small;
    // Each level has two equal items, both the next level; the first is followed down to the leaf
    // "x" (51: ASCII string of length 1).
    for (int level = 0; level < 10; ++level) {
        ASSERT_EQ(2u, node->array()->size());
        EXPECT_EQ((*node->array())[0], (*node->array())[1]);
        node = &(*node->array())[0];
    }
    EXPECT_EQ(Value("x"), *node);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // 20 levels, 2^20 = 1048576 leaves, are refused as well; in the data leaf, 4F is data whose
    // length follows as an integer, 12 marks a 4-byte integer, and reference(1 << 20) supplies the
    // length 1048576.
    const Case cases[] = {
        // 22 levels, 4 M leaves: a few hundred bytes that libplist would copy into gigabytes.
        {"nodes", sharedLevels(22, "\x51x")},
        {"nodes, 20 levels", sharedLevels(20, "\x51x")},
        // 1 MiB of data referred to 128 times through 7 levels: few nodes, 128 MiB of bytes.
        {"bytes", sharedLevels(7, "\x4f\x12" + reference(1 << 20) + std::string(1 << 20, 'd'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorPtr error;
        EXPECT_FALSE(read(c.bytes, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(kErrorCodeCorrupt, error->code());
        // The debug description names the reason, telling an expansion refusal apart from other
        // corruption.
        EXPECT_NE(std::string::npos,
                  error->userInfo().at("NSDebugDescription").string()->find("expands to more"));
    }
}

TEST(PropertyListTest, DictionaryKeysLibplistWouldAbortOnAreRefused) {
    // A dictionary {key: true}; libplist's own checks abort the process on these keys.
    auto dictionaryWithKey = [](std::string key) {
        return binaryList({"\xd1" + reference(1) + reference(2), std::move(key), "\x09"});
    };
    // An ASCII key (52: length 2) and a UTF-16 key (61: one unit, 00 E9) both read, so valid keys
    // of either encoding are accepted.
    EXPECT_EQ(Value::makeDictionary({{"ab", true}}), read(dictionaryWithKey("\x52"
                                                                            "ab")));
    EXPECT_EQ(Value::makeDictionary({{"\u00e9", true}}),
              read(dictionaryWithKey(std::string("\x61\x00\xe9", 3))));
    const std::string cases[] = {
        std::string("\x52"
                    "a\0",
                    3),                          // ASCII key with a zero character
        std::string("\x62\x00\x61\x00\x00", 5),  // UTF-16 key with a zero character
        "\x10\x07",                              // integer key
        "\x09",                                  // boolean key
    };
    for (const std::string& key : cases) {
        SCOPED_TRACE(testing::PrintToString(key));
        ErrorPtr error;
        EXPECT_FALSE(read(dictionaryWithKey(key), &error));
        // Only that an error is given is checked here, not its code.
        EXPECT_TRUE(error);
    }
}

TEST(PropertyListTest, KeyedArchiveReferencesReadAsUidDictionaries) {
    // libplist turns an XML dictionary holding only CF$UID into a UID node.
    std::optional<Value> value = read(
        std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
                         "<dict><key>CF$UID</key><integer>3</integer></dict></array></plist>"));
    ASSERT_TRUE(value);
    // The XML dictionary holding only CF$UID comes back as that dictionary, not as a separate
    // kind.
    EXPECT_EQ(Value::makeArray({Value::makeDictionary({{"CF$UID", 3}})}), *value);

    // And they are written back as UIDs, in both formats.
    const Value archive = Value::makeDictionary({
        {"$top", Value::makeDictionary({{"root", Value::makeDictionary({{"CF$UID", 1}})}})},
        {"$objects", Value::makeArray({"$null", Value::makeDictionary({{"CF$UID", 0}})})},
        {"not a uid", Value::makeDictionary({{"CF$UID", -1}})},
    });
    // Both formats must give the archive back equal, including the -1 entry, which as a negative
    // integer stays a dictionary.
    for (Format format : {Format::Binary, Format::XML}) {
        SCOPED_TRACE(formatName(format));
        std::optional<Data> bytes = write(archive, format);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(archive, read(*bytes));
    }
    std::optional<Data> binary = write(archive, Format::Binary);
    ASSERT_TRUE(binary);
    const std::string text(binary->begin(), binary->end());
    // 80 is a UID of one byte, so 80 01 is the UID object for 1 and shows a reference was written
    // as a UID rather than as a dictionary.
    EXPECT_NE(std::string::npos, text.find("\x80\x01")) << "no UID object for 1";
}

// Runs plistutil with a fixed argument list (no shell) and returns its exit status.
int runPlistutil(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kPlistutil};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return pf::waitForExit(pf::spawnProcess(argv));
}

// Each test gets a fresh temporary folder for its files, and is skipped where plistutil can't be
// run.
class PlistutilTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (access(kPlistutil, X_OK) != 0) GTEST_SKIP() << "plistutil is not installed";
        ASSERT_TRUE(folder_.create("plist-test"));
        dir_ = folder_.path();
    }

    void writeFile(const fs::path& path, const std::string& bytes) {
        // Binary mode, so the list's bytes are written and read back unchanged.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    kxtest::TemporaryContainer folder_;
    fs::path dir_;
};

TEST_F(PlistutilTest, ReadsOurBinaryList) {
    Value value = Value::makeDictionary({
        {"on", true},
        {"bri", 254},
        {"offset", -3},
        {"x", 0.5},
        {"whole", 2.0},
        {"name", "Hall & stairs"},
        {"token", Data{0x01, 0x02, 0x03}},
        {"since", Date(0)},
        {"lights", Value::makeArray({"1", "2"})},
    });
    std::optional<Data> bytes = write(value, Format::Binary);
    ASSERT_TRUE(bytes);
    ASSERT_EQ("bplist00", std::string(bytes->begin(), bytes->begin() + 8));
    writeFile(dir_ / "ours.plist", std::string(bytes->begin(), bytes->end()));

    // plistutil converts the binary list to XML; the test then looks for each member's fragment in
    // that text.
    ASSERT_EQ(0, runPlistutil({"-i", (dir_ / "ours.plist").string(), "-o",
                               (dir_ / "converted.xml").string(), "-f", "xml"}));
    std::string xml = readFile(dir_ / "converted.xml");
    // Fragments as plistutil lays them out, tab-indented: Date(0) is the reference date
    // 2001-01-01, AQID is the base64 of 01 02 03, and the real 2.0 is printed as 2 but keeps its
    // real tag.
    for (const char* expected : {
             "<key>bri</key>\n\t<integer>254</integer>",
             "<key>lights</key>\n\t<array>\n\t\t<string>1</string>\n\t\t<string>2</string>\n\t</"
             "array>",
             "<key>name</key>\n\t<string>Hall &amp; stairs</string>",
             "<key>offset</key>\n\t<integer>-3</integer>",
             "<key>on</key>\n\t<true/>",
             "<key>since</key>\n\t<date>2001-01-01T00:00:00Z</date>",
             "<key>token</key>\n\t<data>\n\tAQID\n\t</data>",
             "<key>whole</key>\n\t<real>2</real>",
             "<key>x</key>\n\t<real>0.5</real>",
         }) {
        EXPECT_NE(std::string::npos, xml.find(expected)) << expected << "\nin\n" << xml;
    }
}

TEST_F(PlistutilTest, WeReadItsBinaryList) {
    // The reverse direction: plistutil converts this XML to a binary list, which read() must then
    // understand.
    writeFile(dir_ / "theirs.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "<key>enabled</key><false/>\n"
              "<key>count</key><integer>-42</integer>\n"
              "<key>ratio</key><real>0.25</real>\n"
              "<key>one</key><real>1.0</real>\n"
              "<key>label</key><string>caf\xc3\xa9</string>\n"
              "<key>blob</key><data>AAEC/w==</data>\n"
              "<key>when</key><date>2020-01-01T00:00:00Z</date>\n"
              "<key>list</key><array><integer>1</integer><dict/></array>\n"
              "</dict>\n</plist>\n");
    ASSERT_EQ(0, runPlistutil({"-i", (dir_ / "theirs.xml").string(), "-o",
                               (dir_ / "theirs.plist").string(), "-f", "bin"}));
    std::string bytes = readFile(dir_ / "theirs.plist");
    // rfind from position 0 can only match at the start, so this checks the header.
    ASSERT_EQ(0u, bytes.rfind("bplist00", 0));

    ErrorPtr error;
    std::optional<Value> value = read(bytes, &error);
    ASSERT_TRUE(value) << error->description();
    // The date 2020-01-01 at midnight UTC is Unix time 1577836800.
    EXPECT_EQ(Value::makeDictionary({
                  {"enabled", false},
                  {"count", -42},
                  {"ratio", 0.25},
                  {"one", 1.0},
                  {"label", "caf\u00e9"},
                  {"blob", Data{0, 1, 2, 0xff}},
                  {"when", Date::fromUnixTime(1577836800)},
                  {"list", Value::makeArray({1, Value(Dictionary{})})},
              }),
              *value);
    // Equality would accept false as 0 and 1.0 as 1, so these kinds are checked directly.
    EXPECT_EQ(Kind::Boolean, value->find("enabled")->kind());
    EXPECT_EQ(Kind::Real, value->find("one")->kind());
    EXPECT_EQ(Kind::Integer, value->find("count")->kind());
}

}  // namespace
}  // namespace pf::plist
