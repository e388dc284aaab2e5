/*
 * Tests pf::Value through its public interface only: each test builds values from literals, then
 * checks kind, the number and typed accessors, container lookup, cross-kind equality, the lookup
 * helper against std::map's find, node sharing between copies, and description text. Most tests
 * run a table of cases in a loop, with SCOPED_TRACE naming the failing case. The tests share no
 * state and may run in any order.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pf {
namespace {

using Kind = Value::Kind;

// The int64 limits serve two purposes: they show integerValue saturating, and they probe equality
// at the edges, where -2^63 is exactly a double but 2^63 - 1 is not.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// kind() casts the variant index to Kind, so this table fails if the enum order and the variant's
// alternatives drift apart; unsigned char must take the integral template and float must widen to
// Real.
TEST(ValueTest, ConstructorsKeepTheKind) {
    struct Case {
        const char* name;
        Value value;
        Kind kind;
    } const cases[] = {
        {"default", Value(), Kind::Null},
        {"nullptr", Value(nullptr), Kind::Null},
        {"true", Value(true), Kind::Boolean},
        {"int", Value(1), Kind::Integer},
        {"unsigned char", Value(static_cast<unsigned char>(7)), Kind::Integer},
        {"long long", Value(kMinInt), Kind::Integer},
        {"double", Value(1.0), Kind::Real},
        {"float", Value(0.5f), Kind::Real},
        {"const char*", Value("x"), Kind::String},
        {"string_view", Value(std::string_view("x")), Kind::String},
        {"data", Value(Data{1, 2}), Kind::Data},
        {"date", Value(Date(3)), Kind::Date},
        {"array", Value::makeArray({1, "a"}), Kind::Array},
        {"dictionary", Value::makeDictionary({{"a", 1}}), Kind::Dictionary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.kind, c.value.kind());
    }
}

// Each row states whether the two values are equal under the platform's isEqual rules, not under
// C++'s default rules.
TEST(ValueTest, NumbersCompareAcrossKinds) {
    const double nan = std::nan("");
    struct Case {
        Value a;
        Value b;
        bool equal;
    } const cases[] = {
        {true, 1, true},
        {true, 1.0, true},
        {1, 1.0, true},
        {false, 0, true},
        {false, 0.0, true},
        {0, -0.0, true},
        {true, 2, false},
        {1, 1.5, false},
        {1, "1", false},
        {true, "true", false},
        {0, Value(), false},
        {false, Value(), false},
        {"", Value(), false},
        {Value(), Value(), true},
        {nan, nan, true},
        {nan, 0, false},
        // 2^63 as a double is no int64; 2^53 + 1 has no double.
        {kMaxInt, 9223372036854775808.0, false},
        {(std::int64_t{1} << 53) + 1, 9007199254740992.0, false},
        {std::int64_t{1} << 53, 9007199254740992.0, true},
        {kMinInt, -9223372036854775808.0, true},
        {Date(1), Date(1), true},
        {Date(1), 1.0, false},
        {Data{1, 2}, Data{1, 2}, true},
        {Data{1, 2}, Data{1, 3}, false},
        {"a", "a", true},
        {"a", "A", false},
        {Value::makeArray({true, 2}), Value::makeArray({1, 2.0}), true},
        {Value::makeArray({1, 2}), Value::makeArray({2, 1}), false},
        {Value::makeArray({1}), Value::makeArray({1, Value()}), false},
        {Value::makeDictionary({{"a", 1}}), Value::makeDictionary({{"a", 1.0}}), true},
        {Value::makeDictionary({{"a", 1}}), Value::makeDictionary({{"b", 1}}), false},
        {Value::makeDictionary({}), Value::makeArray({}), false},
    };
    // Both orders are checked because equality must be symmetric, for example a boolean against an
    // integer.
    for (const Case& c : cases) {
        // description() labels the failing pair, so the trace shows both values as text.
        SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
        EXPECT_EQ(c.equal, c.a == c.b);
        EXPECT_EQ(c.equal, c.b == c.a);
    }
}

// The table shows truncation toward zero (2.9 gives 2 and -2.9 gives -2) and saturation (1e30
// gives kMaxInt). It also shows that any nonzero number is true, so -7 gives true and 0.0 gives
// false.
TEST(ValueTest, NumberAccessorsAnswerForEveryNumberKind) {
    struct Case {
        Value value;
        bool boolean;
        std::int64_t integer;
        double real;
    } const cases[] = {
        {true, true, 1, 1.0},        {false, false, 0, 0.0},        {-7, true, -7, -7.0},
        {2.9, true, 2, 2.9},         {-2.9, true, -2, -2.9},        {0.0, false, 0, 0.0},
        {1e30, true, kMaxInt, 1e30}, {-1e30, true, kMinInt, -1e30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.boolean, c.value.boolValue());
        EXPECT_EQ(c.integer, c.value.integerValue());
        // An exact double comparison is fine here because the stored real is returned unchanged.
        EXPECT_EQ(c.real, c.value.doubleValue());
        EXPECT_FALSE(c.value.stringValue());
        EXPECT_FALSE(c.value.dateValue());
    }
    // NaN stays out of the table because its real column could never compare equal to itself.
    EXPECT_EQ(0, Value(std::nan("")).integerValue());
    // Non-numbers answer empty, including the string "1", which looks like a number.
    for (const Value& other : {Value(), Value("1"), Value(Data{1}), Value(Date(1)),
                               Value::makeArray({1}), Value::makeDictionary({})}) {
        SCOPED_TRACE(other.description());
        EXPECT_FALSE(other.boolValue());
        EXPECT_FALSE(other.integerValue());
        EXPECT_FALSE(other.doubleValue());
    }
}

// Each accessor answers only for its own kind; for any other kind it gives null, empty, or a count
// of 0.
TEST(ValueTest, TypedAccessorsAnswerOnlyForTheirKind) {
    Value text("hello");
    EXPECT_EQ("hello", text.stringValue());
    EXPECT_EQ(nullptr, text.data());
    EXPECT_EQ(nullptr, text.array());
    EXPECT_EQ(nullptr, text.dictionary());
    EXPECT_EQ(nullptr, text.find("a"));
    EXPECT_EQ(nullptr, text.at(0));
    EXPECT_EQ(0u, text.count());

    // The date keeps its fractional seconds, so 12.5 comes back unchanged.
    Value date(Date(12.5));
    EXPECT_EQ(Date(12.5), date.dateValue());
    EXPECT_EQ(nullptr, date.string());

    Value data(Data{9, 8});
    // The ASSERT stops the test before the next line would dereference null.
    ASSERT_NE(nullptr, data.data());
    EXPECT_EQ((Data{9, 8}), *data.data());
    // Data holds two bytes but count() is still 0, because count() counts only array elements and
    // dictionary members.
    EXPECT_EQ(0u, data.count());
}

TEST(ValueTest, ContainersLookUpMembers) {
    // The null placeholder is a real element, so the array counts 3 and at(1) is non-null.
    Value list = Value::makeArray({"a", Value(), 3});
    EXPECT_EQ(3u, list.count());
    ASSERT_NE(nullptr, list.at(1));
    EXPECT_TRUE(list.at(1)->isNull());
    // Index 3 is one past the last element, so at() returns null.
    EXPECT_EQ(nullptr, list.at(3));
    EXPECT_EQ(nullptr, list.find("a"));

    // The empty string is a valid key, distinct from a missing key.
    Value state = Value::makeDictionary({{"on", true}, {"bri", 254}, {"", "empty key"}});
    EXPECT_EQ(3u, state.count());
    ASSERT_NE(nullptr, state.find("bri"));
    EXPECT_EQ(254, state.find("bri")->integerValue());
    EXPECT_EQ("empty key", state.find("")->stringValue());
    EXPECT_EQ(nullptr, state.find("hue"));
    // at() answers only for arrays, so a dictionary with members still gives null.
    EXPECT_EQ(nullptr, state.at(0));
}

// lookup decides on the first byte before comparing the rest: it must find exactly what the
// map's own find finds, with keys that share prefixes, differ only in length, or hold bytes
// above 0x7f (which order after ASCII).
TEST(ValueTest, LookupAgreesWithFind) {
    // The keys cover shared prefixes (a, ab, abc), keys that differ only in length, and bytes
    // above 0x7f, which must sort after every ASCII key.
    const Dictionary members{{"", 0},  {"a", 1},    {"ab", 2},       {"abc", 3},
                             {"b", 4}, {"ba", 5},   {"\xc3\xa9", 6}, {"\xc3\xa9t\xc3\xa9", 7},
                             {"z", 8}, {"\x7f", 9}, {"name", 10},    {"modelid", 11}};
    // The probes include missing keys that are prefixes of members ("nam", "\xc3"), missing keys
    // that extend members ("abcd", "names"), and keys that sort before or after every member.
    const std::string_view probes[] = {"",
                                       "a",
                                       "ab",
                                       "abc",
                                       "abcd",
                                       "b",
                                       "ba",
                                       "bb",
                                       "\xc3\xa9",
                                       "\xc3",
                                       "\xc3\xa9t\xc3\xa9",
                                       "z",
                                       "\x7f",
                                       "\xff",
                                       "name",
                                       "nam",
                                       "names",
                                       "modelid",
                                       "m",
                                       "0"};
    for (std::string_view probe : probes) {
        auto it = members.find(probe);
        // The expected answer is the node's address inside the map, so lookup must point at the
        // stored Value rather than at a copy.
        const Value* expected = it == members.end() ? nullptr : &it->second;
        EXPECT_EQ(expected, lookup(members, probe)) << probe;
    }
    EXPECT_EQ(nullptr, lookup(Dictionary{}, "a"));
}

// Copying a container Value copies only the shared_ptr, so both Values point at the same immutable
// node.
TEST(ValueTest, CopiesShareTheirNodes) {
    const std::string* member = nullptr;
    Value copy;
    {
        Array items(100, Value("a string longer than the small-string buffer"));
        Value original(std::move(items));
        copy = original;
        // Equal array() pointers show that no deep copy was made.
        EXPECT_EQ(original.array(), copy.array());
        // This pointer points into the shared node; only copy's reference keeps that node alive
        // once original leaves the scope.
        member = copy.at(99)->string();
    }
    // The node lives on in the copy after the original is gone.
    EXPECT_EQ("a string longer than the small-string buffer", *member);
}

// Numbers print in their shortest round-trip form: 1.0 prints as "1", 1/3 needs 16 digits, and
// 1e20 switches to exponent form. Dates print in UTC, counted from 2001-01-01, and are floored to
// the second, so -0.5 gives the previous second. Data prints in groups of four bytes.
TEST(ValueTest, DescriptionOfScalars) {
    struct Case {
        Value value;
        const char* text;
    } const cases[] = {
        {"as is: \"quoted\" too", "as is: \"quoted\" too"},
        {"", ""},
        {254, "254"},
        {-5, "-5"},
        {kMinInt, "-9223372036854775808"},
        {1.5, "1.5"},
        {1.0, "1"},
        {0.1, "0.1"},
        {-0.25, "-0.25"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "1e+20"},
        {true, "1"},
        {false, "0"},
        {Value(), "<null>"},
        {Data{}, "<>"},
        {Data{1, 2, 3, 4, 5, 0xab}, "<01020304 05ab>"},
        {Date(0), "2001-01-01 00:00:00 +0000"},
        {Date(-0.5), "2000-12-31 23:59:59 +0000"},
        {Date::fromUnixTime(0), "1970-01-01 00:00:00 +0000"},
        {Date::fromUnixTime(1709210096.75), "2024-02-29 12:34:56 +0000"},
        {Date::fromUnixTime(-11670912000.0), "1600-03-01 00:00:00 +0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, c.value.description());
    }
}

// Container elements are indented four spaces per level, separated by commas, with no comma after
// the last element; an empty container prints only its brackets on two lines.
TEST(ValueTest, DescriptionOfContainersIsOldStylePropertyListText) {
    EXPECT_EQ("(\n)", Value(Array{}).description());
    EXPECT_EQ("{\n}", Value(Dictionary{}).description());
    EXPECT_EQ("(\n    a,\n    b\n)", Value::makeArray({"a", "b"}).description());

    // The keys print in the map's byte order, so "with space" sorts last. Strings are quoted when
    // they are empty or hold spaces, quotes or newlines; quotes and newlines are escaped.
    Value nested = Value::makeDictionary({
        {"name", "Living room"},
        {"with space", "two words"},
        {"lights", Value::makeArray({"1", Value(), 0.5, -1, true})},
        {"state", Value::makeDictionary({{"on", false}})},
        {"quote", "say \"hi\"\n"},
        {"token", Data{0xde, 0xad}},
        {"empty", ""},
    });
    // Inside an array, numbers that print with '.' or '-', and the null placeholder, are quoted,
    // while 1 and true print bare. Data prints bare in angle brackets, and each dictionary member
    // ends with ';'.
    EXPECT_EQ(
        "{\n"
        "    empty = \"\";\n"
        "    lights = (\n"
        "        1,\n"
        "        \"<null>\",\n"
        "        \"0.5\",\n"
        "        \"-1\",\n"
        "        1\n"
        "    );\n"
        "    name = \"Living room\";\n"
        "    quote = \"say \\\"hi\\\"\\n\";\n"
        "    state = {\n"
        "        on = 0;\n"
        "    };\n"
        "    token = <dead>;\n"
        "    \"with space\" = \"two words\";\n"
        "}",
        nested.description());
}

}  // namespace
}  // namespace pf
