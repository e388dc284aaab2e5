/*
 * Exercises the JSON reader and writer through their public `read` and `write` calls, using
 * table-driven cases. On the reading side it checks each value kind, how nulls and repeated keys
 * are handled, whether top-level fragments are allowed, error reporting and the nesting-depth cap.
 * On the writing side it checks compact and pretty output, escaping, and number formatting. It
 * then checks that kinds and reals survive a round trip, and that values JSON cannot represent
 * produce a write error instead of text.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pf::json {
namespace {

using Kind = Value::Kind;

// Builds nesting inputs for the depth tests. For example, repeat("[", 3) gives "[[[". The reserve
// sizes the buffer once for the whole result.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Reads text that must parse; fails the test otherwise.
Value mustRead(std::string_view text, ReadOptions options = {}) {
    // Both checks are needed: a parse can fail with an error, but a stray error beside a returned
    // value would also be a defect worth reporting.
    ErrorPtr error;
    std::optional<Value> value = read(text, &error, options);
    EXPECT_TRUE(value) << (error ? error->description() : "no error");
    EXPECT_FALSE(error);
    // Returns a null Value on failure, so the caller's EXPECT_EQ fails visibly instead of
    // dereferencing an empty optional.
    return value.value_or(Value());
}

// Integers stay Integer only while they fit int64. "9223372036854775808" is one past the int64
// maximum, so it reads as Real. "-0" reads as Integer 0. With a repeated key the last value wins,
// so {"b":1,"a":2,"b":3} gives b=3.
TEST(JsonTest, ReadsEveryKindOfValue) {
    struct Case {
        std::string_view text;
        Value expected;
        Kind kind;
    } const cases[] = {
        {"5", 5, Kind::Integer},
        {"-0", 0, Kind::Integer},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), Kind::Integer},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), Kind::Integer},
        {"9223372036854775808", 9223372036854775808.0, Kind::Real},
        {"18446744073709551616", 18446744073709551616.0, Kind::Real},
        {"1.0", 1.0, Kind::Real},
        {"-2.5e3", -2500.0, Kind::Real},
        {"1E2", 100.0, Kind::Real},
        {"true", true, Kind::Boolean},
        {"false", false, Kind::Boolean},
        {"null", Value(), Kind::Null},
        {R"("a\/b\\c\"d")", "a/b\\c\"d", Kind::String},
        {R"("\u00e9\ud83d\ude00")", "\u00e9\U0001F600", Kind::String},
        {"\"\xc3\xa9\"", "\u00e9", Kind::String},
        {"\xef\xbb\xbf[1]", Value::makeArray({1}), Kind::Array},
        {" \t\r\n[ ] ", Value(Array{}), Kind::Array},
        {"{}", Value(Dictionary{}), Kind::Dictionary},
        {R"([1, 2.5, "x", null, true, [], {}])",
         Value::makeArray({1, 2.5, "x", Value(), true, Value(Array{}), Value(Dictionary{})}),
         Kind::Array},
        {R"({"b": 1, "a": 2, "b": 3})", Value::makeDictionary({{"a", 2}, {"b", 3}}),
         Kind::Dictionary},
    };
    // SCOPED_TRACE tags each failure with its input text, because a table loop otherwise reports
    // only a line number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Value value = mustRead(c.text);
        EXPECT_EQ(c.kind, value.kind());
        EXPECT_EQ(c.expected, value);
    }
}

TEST(JsonTest, KeepsNullsInArraysAndObjects) {
    // Without options, null members and null array elements are kept at every depth.
    Value value = mustRead(R"({"a": null, "b": [null, {"c": null}], "d": [[null]]})");
    ASSERT_TRUE(value.isDictionary());
    ASSERT_NE(nullptr, value.find("a"));
    EXPECT_TRUE(value.find("a")->isNull());
    const Value* b = value.find("b");
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(2u, b->count());
    EXPECT_TRUE(b->at(0)->isNull());
    ASSERT_NE(nullptr, b->at(1)->find("c"));
    EXPECT_TRUE(b->at(1)->find("c")->isNull());
    EXPECT_EQ(Value::makeArray({Value::makeArray({Value()})}), *value.find("d"));

    // Unless asked to drop null members: every depth, a repeated key's last value decides.
    const ReadOptions dropping{.dropNullMembers = true};
    // With dropNullMembers, "a" and the nested "c" vanish and nulls inside arrays stay. "f":1 then
    // "f":null drops f, because the last value is null. "g":null then "g":2 keeps g=2.
    auto dropped = read(R"({"a": null, "b": [null, {"c": null, "e": 1}], "f": 1, "f": null,
                            "g": null, "g": 2})",
                        nullptr, dropping);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(
        Value::makeDictionary(
            {{"b", Value::makeArray({Value(), Value::makeDictionary({{"e", 1}})})}, {"g", 2}}),
        *dropped);
    // A top-level null is not a member, so it still reads as a null Value.
    EXPECT_EQ(Value(), read("null", nullptr, dropping));
}

TEST(JsonTest, FragmentsFollowTheOption) {
    // Fragments (a bare scalar at top level) are accepted by default.
    EXPECT_EQ(Value("text"), mustRead(R"("text")"));
    EXPECT_EQ(Value(5), mustRead("5"));

    ErrorPtr error;
    // With allowFragments off, a bare number is a corrupt-input error, but arrays and objects at
    // the top level still read.
    EXPECT_FALSE(read("5", &error, {.allowFragments = false}));
    ASSERT_TRUE(error);
    EXPECT_EQ(kErrorCodeCorrupt, error->code());
    EXPECT_EQ(Value::makeArray({5}), mustRead("[5]", {.allowFragments = false}));
    EXPECT_EQ(Value(Dictionary{}), mustRead("{}", {.allowFragments = false}));
}

// Each input must produce a nullopt plus an error in the domain with the corrupt code, never an
// exception. The cases cover trailing commas, unquoted or non-string keys, leading zeros, bare
// "1." or ".5", non-finite and overflowing numbers, comments, raw control characters, bad escapes,
// and malformed encoding. The two string_views with explicit lengths put a NUL byte inside the
// text, which C-string literals would otherwise cut off.
TEST(JsonTest, InvalidTextIsAnErrorNotAnException) {
    const std::string_view cases[] = {
        "",
        "   ",
        "[",
        "[1,]",
        "[1 2]",
        R"({"a"})",
        R"({"a":1,})",
        "{a:1}",
        "{1:1}",
        "tru",
        "nul",
        "1 2",
        "[1] x",
        "01",
        "1.",
        ".5",
        "NaN",
        "Infinity",
        "1e400",
        "-1e400",
        "'single'",
        "/* comment */ 1",
        "\"unterminated",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\ud800\"",           // lone high surrogate
        "\"\\udc00\"",           // lone low surrogate
        "\"\xff\"",              // never valid in UTF-8
        "\"\xc0\xaf\"",          // overlong "/"
        "\"\xed\xa0\x80\"",      // encoded surrogate
        "\"\xe2\x82\"",          // truncated sequence
        "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
        std::string_view("[1]\0", 4),
        std::string_view("\"a\0b\"", 5),
    };
    for (std::string_view text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        ErrorPtr error;
        EXPECT_FALSE(read(text, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(kErrorDomain, error->domain());
        EXPECT_EQ(kErrorCodeCorrupt, error->code());
        // Passing no error slot must behave the same, only without reporting.
        EXPECT_FALSE(read(text));  // no error slot: still no crash
    }
}

// The error's userInfo carries a debug description that names where parsing stopped. The 'x' is
// the first unparsable character here.
TEST(JsonTest, ErrorSaysWhereReadingStopped) {
    ErrorPtr error;
    ASSERT_FALSE(read("[1, 2, x]", &error));
    ASSERT_TRUE(error);
    const Value* debug = nullptr;
    auto it = error->userInfo().find("NSDebugDescription");
    ASSERT_NE(error->userInfo().end(), it);
    debug = &it->second;
    EXPECT_NE(std::string::npos, debug->string()->find("character 8")) << *debug->string();
    EXPECT_FALSE(error->localizedDescription().empty());
}

// The default cap is 512 levels: 512 nested arrays read and 513 fail.
TEST(JsonTest, DepthIsCappedAtTheLimit) {
    // Exactly at the cap reads; one level more fails, for arrays and objects alike.
    EXPECT_TRUE(read(repeat("[", 512) + repeat("]", 512)));
    EXPECT_FALSE(read(repeat("[", 513) + repeat("]", 513)));

    // With maxDepth 3, [{"a":[1]}] has three containers and reads. [{"a":[[1]]}] has four and
    // fails. Sibling containers do not add depth, so [[], {}, [[]]] reaches only 3.
    const ReadOptions three{.maxDepth = 3};
    EXPECT_TRUE(read(R"([{"a": [1]}])", nullptr, three));
    EXPECT_TRUE(read(R"([[], {}, [[]]])", nullptr, three));
    ErrorPtr error;
    EXPECT_FALSE(read(R"([{"a": [[1]]}])", &error, three));
    ASSERT_TRUE(error);
    EXPECT_EQ(kErrorCodeCorrupt, error->code());
    // maxDepth 0 still admits scalars but rejects any container.
    EXPECT_TRUE(read("7", nullptr, {.maxDepth = 0}));
    EXPECT_FALSE(read("[]", nullptr, {.maxDepth = 0}));
}

// 100000 levels is far past the cap. The reader has to stop at the limit rather than recurse
// through the input, both for unclosed text and for text that is closed but too deep.
TEST(JsonTest, VeryDeepInputFailsWithoutExhaustingTheStack) {
    for (std::string_view piece : {"[", "{\"a\":", "[{\"a\":"}) {
        SCOPED_TRACE(piece);
        ErrorPtr error;
        EXPECT_FALSE(read(repeat(piece, 100000), &error));
        EXPECT_TRUE(error);
    }
    // Closed, well-formed, and still too deep.
    EXPECT_FALSE(read(repeat("[", 100000) + repeat("]", 100000)));
}

TEST(JsonTest, WritesCompactTextWithSortedKeys) {
    struct Case {
        Value value;
        std::string_view text;
    } const cases[] = {
        {Value::makeDictionary({{"b", 1}, {"a", Value::makeArray({true, false, Value()})}}),
         R"({"a":[true,false,null],"b":1})"},
        {Value::makeDictionary({{"url", "http://host/api/x"}}), R"({"url":"http://host/api/x"})"},
        {"quote\" backslash\\ nl\n cr\r tab\t bs\b ff\f ctl\x01 del\x7f",
         R"("quote\" backslash\\ nl\n cr\r tab\t bs\b ff\f ctl\u0001 del)"
         "\x7f\""},
        {"\u00e9\U0001F600", "\"\u00e9\U0001F600\""},
        {Value(Array{}), "[]"},
        {Value(Dictionary{}), "{}"},
        {Value(), "null"},
        {-5, "-5"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {1.5, "1.5"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {123456789.0, "123456789.0"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
    };
    // Reals always carry a decimal point or an exponent (1.0 becomes "1.0", 1e300 becomes
    // "1e+300"), so they read back as Real rather than Integer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorPtr error;
        EXPECT_EQ(c.text, write(c.value, {}, &error));
        EXPECT_FALSE(error);
    }
}

TEST(JsonTest, WritesPrettyText) {
    Value value = Value::makeDictionary({
        {"lights", Value::makeArray({"1", "2"})},
        {"action", Value::makeDictionary({{"on", true}})},
        {"empty", Value(Array{})},
    });
    // Pretty output uses two-space indents and " : " after keys, and writes an empty array as "[]"
    // on one line. Keys are still sorted.
    EXPECT_EQ(
        "{\n"
        "  \"action\" : {\n"
        "    \"on\" : true\n"
        "  },\n"
        "  \"empty\" : [],\n"
        "  \"lights\" : [\n"
        "    \"1\",\n"
        "    \"2\"\n"
        "  ]\n"
        "}",
        write(value, {.prettyPrinted = true}));
}

// Each value is wrapped in a dictionary and an array so it is written as a member rather than as a
// fragment. Both compact and pretty output are checked.
TEST(JsonTest, KindsSurviveARoundTrip) {
    struct Case {
        const char* name;
        Value value;
        Kind kind;
    } const cases[] = {
        {"true", true, Kind::Boolean},    {"false", false, Kind::Boolean},
        {"one", 1, Kind::Integer},        {"one as real", 1.0, Kind::Real},
        {"minus zero", -0.0, Kind::Real}, {"half", 0.5, Kind::Real},
        {"null", Value(), Kind::Null},    {"string", "s/\"\\", Kind::String},
    };
    for (bool pretty : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pretty ? " pretty" : ""));
            Value wrapped = Value::makeDictionary({{"v", Value::makeArray({c.value})}});
            std::optional<std::string> text = write(wrapped, {.prettyPrinted = pretty});
            ASSERT_TRUE(text);
            Value back = mustRead(*text);
            // A missing "v" gives a null item, so the following ASSERT stops the case instead of
            // dereferencing.
            const Value* item = back.find("v") ? back.find("v")->at(0) : nullptr;
            ASSERT_NE(nullptr, item);
            EXPECT_EQ(c.kind, item->kind());
            EXPECT_EQ(c.value, *item);
        }
    }
}

// Each double must read back bit-equal, including the smallest subnormal, the smallest normal and
// the largest finite value. This requires the writer to emit enough digits to identify the exact
// double.
TEST(JsonTest, RealsRoundTripExactly) {
    for (double d : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                     std::numeric_limits<double>::max(), -123456.789e-12, 9007199254740993.0}) {
        SCOPED_TRACE(d);
        std::optional<std::string> text = write(d);
        ASSERT_TRUE(text);
        std::optional<double> back = mustRead(*text).doubleValue();
        EXPECT_EQ(d, back) << *text;
    }
}

// Data, Date, NaN, infinity and invalid UTF-8 (in a value or a key) all produce
// kErrorCodeWriteInvalid, even when nested deep inside containers.
TEST(JsonTest, WritingWhatJsonCannotCarryIsAnError) {
    struct Case {
        const char* name;
        Value value;
    } const cases[] = {
        {"data", Data{1}},
        {"date", Date(0)},
        {"nan", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"nested date", Value::makeDictionary({{"a", Value::makeArray({1, Date(0)})}})},
        {"invalid UTF-8", "\xc3"},
        {"invalid UTF-8 key", Value::makeDictionary({{"\xff", 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorPtr error;
        EXPECT_FALSE(write(c.value, {}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(kErrorDomain, error->domain());
        EXPECT_EQ(kErrorCodeWriteInvalid, error->code());
    }
}

}  // namespace
}  // namespace pf::json
