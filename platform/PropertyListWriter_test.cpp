/*
 * Checks BinaryWriter against two readers, libplist's and this project's read(), and pins down its
 * layout. Each list is parsed by libplist and rendered to XML, then compared with libplist's
 * rendering of the same value written as XML, so both encodings must describe one tree; read()
 * must then give back an equal value of equal kinds. Further tests count bytes to show that equal
 * scalars are shared, compare a small list byte for byte, show that adding order and unreferenced
 * objects leave the bytes alone, and check that misuse fails the whole writer.
 */
#include "platform/PropertyListWriter.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace pf::plist {
namespace {

using Kind = Value::Kind;

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// Lets a unique_ptr own a libplist node, so the parsed tree is freed with plist_free on every
// return path below.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// libplist's own XML rendering of the tree it parsed from the bytes ("" when it refused them).
std::string libplistXml(const Data& bytes, bool binary) {
    plist_t raw = nullptr;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Either format gives libplist the same kind of node tree, so its XML rendering can compare a
    // binary list with an XML one.
    if (binary) {
        plist_from_bin(text, length, &raw);
    } else {
        plist_from_xml(text, length, &raw);
    }
    NodePtr root(raw);
    // raw stays null when libplist refuses the bytes, and the empty string then tells the caller
    // so.
    if (!root) return "";
    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    plist_to_xml(root.get(), &xml, &xmlLength);
    std::string result(xml, xmlLength);
    // The XML text is libplist's allocation and goes back through libplist's own free function
    // once it has been copied.
    plist_to_xml_free(xml);
    return result;
}

// The same rendering of the tree libplist builds from the value itself, node by node.
std::string libplistXmlOfValue(const Value& value) {
    // The value is written as XML by write() and read back by libplist, giving the reference
    // rendering that the binary list's rendering must equal; a value write() refuses gives a text
    // unlike any libplist rendering.
    std::optional<Data> xml = write(value, Format::XML);
    return xml ? libplistXml(*xml, false) : "<not writable>";
}

Value arrayOf(std::size_t count, auto make) {
    Array items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(make(i));
    return Value(std::move(items));
}

// Equal values of equal kinds all the way down (equality alone takes true for 1).
bool sameKinds(const Value& a, const Value& b) {
    // Kind and count are compared first, so b.at(i) is in range for every index of a's array; a
    // key that b lacks still fails through the null check.
    if (a.kind() != b.kind() || a.count() != b.count()) return false;
    if (const Array* items = a.array()) {
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (!sameKinds((*items)[i], *b.at(i))) return false;
        }
    }
    if (const Dictionary* members = a.dictionary()) {
        for (const auto& [key, member] : *members) {
            const Value* other = b.find(key);
            if (!other || !sameKinds(member, *other)) return false;
        }
    }
    return true;
}

// The trailer's widths of object offsets and of references.
std::pair<int, int> widths(const Data& bytes) {
    // The trailer is the last 32 bytes: six unused bytes, then the offset width and the reference
    // width, then three 8-byte fields, so the two widths lie 26 and 25 bytes from the end.
    return {bytes[bytes.size() - 26], bytes[bytes.size() - 25]};
}

TEST(BinaryWriterTest, LibplistAndOurReaderReadTheSameTree) {
    // At 300 characters the length no longer fits beside the marker and takes a following integer;
    // repeated in the "shared" case, it shows that one copy serves every reference.
    const std::string longText(300, 'x');
    struct Case {
        const char* name;
        Value value;
        // Worked out for the cases: "long counts" has 24 objects (top, text, data, inner array, 20
        // integers), so one-byte references, but its 70000-byte text and data push offsets past
        // 65535, so four-byte offsets; "over 255 objects" has 301 objects, so two-byte references;
        // "over 65535 objects" has 70001, so four.
        std::pair<int, int> widths;  // offsets, references; {0, 0} when not checked
    } const cases[] = {
        {"scalars",
         Value::makeDictionary({
             {"true", true},
             {"false", false},
             {"zero", 0},
             {"byte", 255},
             {"two bytes", 256},
             {"four bytes", 65536},
             {"eight bytes", std::int64_t{1} << 40},
             {"max", kMaxInt},
             {"negative", -1},
             {"min", kMinInt},
             {"real", 0.1},
             {"whole real", 2.0},
             {"negative real", -1e300},
             {"tiny", 5e-324},
             {"date", Date(599443200)},
             {"old date", Date(-86400.0 * 365)},
             {"data", Data{0, 1, 0xfe, 0xff}},
             {"empty data", Data{}},
             {"empty string", ""},
             {"", "empty key"},
         }),
         {0, 0}},
        {"unicode",
         Value::makeDictionary({
             {"caf\u00e9", "na\u00efve \u65e5\u672c\u8a9e"},
             {"emoji", "\U0001F600 and \U0001F468\u200D\U0001F469"},
             {"mixed", std::string("ascii ") + longText + " \u00e9"},
             {"markup", "<&> \"quoted\""},
         }),
         {0, 0}},
        {"nested",
         Value::makeArray({
             Value::makeArray({}),
             Value::makeDictionary({}),
             Value::makeArray({1, Value::makeArray({2, Value::makeArray({"deep"})})}),
             Value::makeDictionary({{"a", Value::makeDictionary({{"b", true}})}}),
             Value::makeDictionary({{"CF$UID", 7}}),
         }),
         {1, 1}},
        // Equal texts, numbers and dates are one object: the list stays small.
        {"shared",
         arrayOf(1000,
                 [&](std::size_t i) {
                     // Each inner array refers to the same text, one of two booleans, 3.5 and one
                     // date: 1000 arrays plus five scalars and the top, over 255 objects, so
                     // two-byte references, while about 9 bytes per array keeps offsets under
                     // 65536.
                     return Value::makeArray({longText, i % 2 == 0, 3.5, Date(60)});
                 }),
         {2, 2}},
        {"long counts",
         Value::makeArray({std::string(70000, 'l'), Value(Data(70000, 7)),
                           arrayOf(20, [](std::size_t i) { return Value(i); })}),
         {4, 1}},
        {"over 255 objects", arrayOf(300, [](std::size_t i) { return Value(i * 1000); }), {2, 2}},
        {"over 65535 objects",
         arrayOf(70000, [](std::size_t i) { return Value("item " + std::to_string(i)); }),
         {4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinaryWriter writer;
        // value() adds the whole tree bottom-up and answers the top's reference, which finish()
        // lays the table out from.
        const BinaryWriter::Ref top = writer.value(c.value);
        ErrorPtr error;
        std::optional<Data> bytes = writer.finish(top, &error);
        ASSERT_TRUE(bytes) << error->description();
        ASSERT_EQ("bplist00", std::string(bytes->begin(), bytes->begin() + 8));
        if (c.widths.first != 0) {
            EXPECT_EQ(c.widths, widths(*bytes));
        }

        // libplist must accept the binary list and read from it the same tree it reads from the
        // XML that write() gives for the value.
        const std::string theirs = libplistXml(*bytes, true);
        ASSERT_FALSE(theirs.empty()) << "libplist refused the list";
        EXPECT_EQ(libplistXmlOfValue(c.value), theirs);

        std::optional<Value> back = read(*bytes, &error);
        ASSERT_TRUE(back) << error->description();
        // Equality alone would pass a boolean read back as an integer; sameKinds checks every kind
        // down the tree.
        EXPECT_EQ(c.value, *back);
        EXPECT_TRUE(sameKinds(c.value, *back));
    }
}

TEST(BinaryWriterTest, EqualScalarsAreStoredOnce) {
    // Stored once per dictionary, this text alone would come to 255000 bytes, far over the bound
    // checked below.
    const std::string text(255, 't');
    const Value repeated = arrayOf(1000, [&](std::size_t i) {
        return Value::makeDictionary({{"text", text}, {"flag", i % 2 == 0}, {"when", Date(1.5)}});
    });
    std::optional<Data> bytes = write(repeated);
    ASSERT_TRUE(bytes);
    // A thousand dictionaries of three references (some 17 bytes each with their offsets and
    // the top array's reference), and the text once.
    EXPECT_LT(bytes->size(), 20u * 1000 + 2 * text.size());
    // The shared objects still read back as a thousand equal dictionaries.
    EXPECT_EQ(repeated, read(*bytes));

    // A string, data and a UTF-16 string of the same bytes stay three objects.
    const Value lookalikes = Value::makeArray({"ab", Value(Data{'a', 'b'}), "\u6162"});
    EXPECT_EQ(lookalikes, read(*write(lookalikes)));
}

TEST(BinaryWriterTest, LaysOutASmallListByteForByte) {
    const Value value = Value::makeDictionary({{"a", 1}});
    std::optional<Data> bytes = write(value);
    ASSERT_TRUE(bytes);
    using namespace std::string_literals;
    // Traced: the 8-byte header puts the dictionary at offset 8 (D1: one member, key object 1,
    // value object 2), the key "a" (51: ASCII of length 1) at 11 and the integer 1 (10: one-byte
    // integer) at 13; the offset table then starts at 15, 0x0f, and three objects need only
    // one-byte offsets and references.
    const std::string expected = "bplist00"s + "\xd1\x01\x02"s +  // 0: the dictionary (top)
                                 "\x51"
                                 "a"s +             // 1: the key
                                 "\x10\x01"s +      // 2: the integer
                                 "\x08\x0b\x0d"s +  // offsets
                                 std::string(6, '\0') +
                                 "\x01\x01"s +                     // widths
                                 std::string(7, '\0') + "\x03"s +  // objects
                                 std::string(7, '\0') + "\x00"s +  // top
                                 std::string(7, '\0') + "\x0f"s;   // offset table
    EXPECT_EQ(expected, std::string(bytes->begin(), bytes->end()));
}

TEST(BinaryWriterTest, BytesDependOnTheTreeAlone) {
    BinaryWriter forward;
    const BinaryWriter::Ref items[] = {forward.string("x"), forward.integer(1)};
    const std::optional<Data> first = forward.finish(forward.array(items));

    BinaryWriter backward;  // other order, and an object nothing refers to
    const BinaryWriter::Ref one = backward.integer(1);
    // Nothing refers to this string, so finish() leaves it out of the table.
    backward.string("left out");
    const BinaryWriter::Ref reversed[] = {backward.string("x"), one};
    const std::optional<Data> second = backward.finish(backward.array(reversed));

    ASSERT_TRUE(first && second);
    // The bytes match although objects were added in another order, as the table is ordered from
    // the top object; write() of the same tree gives them too.
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, write(Value::makeArray({"x", 1})));
}

TEST(BinaryWriterTest, MisuseFailsTheList) {
    {
        BinaryWriter writer;
        // A dictionary key must be a string; the integer key fails the writer, and finish() then
        // reports kErrorCodeWriteInvalid even for an existing top.
        const BinaryWriter::Ref number = writer.integer(1);
        const BinaryWriter::Member member{number, number};
        writer.dictionary({&member, 1});
        ErrorPtr error;
        EXPECT_FALSE(writer.finish(0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(kErrorCodeWriteInvalid, error->code());
    }
    {
        BinaryWriter writer;
        // No object has been added, so reference 5 names nothing and the array fails the writer.
        const BinaryWriter::Ref missing = 5;
        writer.array({&missing, 1});
        EXPECT_TRUE(writer.failed());
        EXPECT_FALSE(writer.finish(0));
    }
    {
        BinaryWriter writer;
        writer.string("fine");
        // Only object 0 exists, so top 1 gives nothing.
        EXPECT_FALSE(writer.finish(1)) << "no such top object";
        // Text that is not UTF-8 fails the writer, after which even the valid object 0 can no
        // longer be finished.
        writer.string("caf\xe9");
        EXPECT_TRUE(writer.failed());
        EXPECT_FALSE(writer.finish(0));
    }
}

}  // namespace
}  // namespace pf::plist
