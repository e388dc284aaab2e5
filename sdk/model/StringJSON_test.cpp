/*
 * Tests the JSON reading helpers: the plus-sign repair against a case table and against the
 * regular expression it mirrors, reading with repair and null filtering, filtering of each kind of
 * value, pretty-printed writing with plain slashes, removal of backslash-slash pairs, and writes
 * that fail.
 */
#include "sdk/model/StringJSON.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/RegularExpression.h"
#include "platform/Text.h"
#include "sdk/model/ArrayJSON.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/StringEscapeForwardSlash.h"

namespace {

TEST(StringJSONTest, PlusSignRepair) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "+" with no digits is still removed because the digits are optional. A name holding ",{" is
    // read as a whole. "+ 2" stays, since the byte after the plus must be a digit, "," or "}". A
    // plus inside a string value, or after "[", is never a member's value.
    const Case cases[] = {
        {R"({"bri": +10})", R"({"bri": 10})"},
        // A comma that ends one member opens the next: every adjacent member is repaired.
        {R"({"a":+1,"b":+2})", R"({"a":1,"b":2})"},
        {R"({"a":+1,"b":+2,"c":+3})", R"({"a":1,"b":2,"c":3})"},
        {R"({"a":{"b":+2},"c":+3})", R"({"a":{"b":2},"c":3})"},
        {R"({"a":+})", R"({"a":})"},
        {R"({"k,{": +4})", R"({"k,{": 4})"},
        {R"({"a":+1, "x": 3, "b" : +2 })", R"({"a":1, "x": 3, "b" : 2 })"},
        {R"({"b": + 2})", R"({"b": + 2})"},
        {R"({"s": "+1"})", R"({"s": "+1"})"},
        {R"(["+", {"é": +7}])", R"(["+", {"é": 7}])"},
        {"no plus", "no plus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(filterInvalidJson(c.in), c.out);
    }
}

// The repair reads members as the pattern (\,|\{)\s*"[^"]*"\s*:\s*\+[0-9]*\s*(?=\,|\}) finds
// them, "\s" being Unicode white space; the pattern engine, quadratic on long inputs, checks the
// one-pass reader on texts with every kind of white space.
TEST(StringJSONTest, PlusSignRepairAgreesWithThePattern) {
    const auto pattern =
        pf::RegularExpression::create(R"re((\,|\{)\s*"[^"]*"\s*:\s*\+[0-9]*\s*(?=\,|\}))re");
    ASSERT_TRUE(pattern);
    // Builds the expected text by deleting the last plus sign of each match in UTF-16, shifting
    // later match positions by the number already deleted, since the matches were found on the
    // unchanged text.
    auto byPattern = [&](const std::string& text) {
        std::u16string units = pf::text::toUtf16(text);
        std::size_t removed = 0;
        for (const auto& match : pattern->matches(text)) {
            pf::Range range = match.range();
            std::u16string_view matched(units.data() + range.location - removed, range.length);
            units.erase(range.location - removed + matched.rfind(u'+'), 1);
            ++removed;
        }
        return pf::text::fromUtf16(units);
    };
    // The list mixes ASCII and other white space with characters such as "x", so the test also
    // checks that both readers refuse a character outside the set.
    const char* spaces[] = {" ",      "\t",     "\n",     "\r",     "\v",     "\f",
                            "\u00a0", "\u0085", "\u2028", "\u3000", "\u200b", "x"};
    for (const char* space : spaces) {
        const std::string w = space;
        for (const std::string& text :
             {"{" + w + "\"a\"" + w + ":" + w + "+1" + w + "," + w + "\"b\":+2" + w + "}",
              "[{\"a\":" + w + "+" + w + "}," + w + "{\"b\"" + w + ":+9" + w + "x}]"}) {
            SCOPED_TRACE(text);
            EXPECT_EQ(byPattern(text), filterInvalidJson(text));
        }
    }
}

TEST(StringJSONTest, ReadsWithRepairsAndNullFiltering) {
    auto bri = objectFromJSONString(R"({"bri": +10})");
    ASSERT_TRUE(bri);
    EXPECT_EQ(*bri, pf::Value::makeDictionary({{"bri", 10}}));

    EXPECT_EQ(objectFromJSONString(R"({"a": +1, "b": +2})"),
              pf::Value::makeDictionary({{"a", 1}, {"b", 2}}));

    // A null member is dropped at every depth, a null array element stays, and a dictionary whose
    // only member was null stays as an empty dictionary.
    auto filtered = objectFromJSONString(R"({"a": null, "b": [null, {"c": null}]})");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(*filtered, pf::Value::makeDictionary(
                             {{"b", pf::Value::makeArray({pf::Value(), pf::Dictionary{}})}}));

    // A top-level scalar is accepted; empty text fails and reports the reader's error.
    EXPECT_EQ(objectFromJSONString("5"), pf::Value(5));
    pf::ErrorPtr error;
    EXPECT_FALSE(objectFromJSONStringWithError("", &error));
    EXPECT_NE(error, nullptr);
    // A string value that is not valid UTF-8 makes the whole read fail.
    EXPECT_FALSE(objectFromJSONString("{\"a\": \"\xff\"}"));
}

TEST(StringJSONTest, FilteringKeepsUntouchedValuesAndOtherKinds) {
    EXPECT_EQ(filterNullKeysFromResults(pf::Value("text")), pf::Value("text"));
    EXPECT_TRUE(filterNullKeysFromResults(pf::Value()).isNull());
    pf::Array array{pf::Value(), 1, pf::Value::makeDictionary({{"k", pf::Value()}, {"j", 2}})};
    EXPECT_EQ(pf::Value(filterNullKeysFromArray(array)),
              pf::Value::makeArray({pf::Value(), 1, pf::Value::makeDictionary({{"j", 2}})}));
}

// Slashes are written unescaped, and a stored backslash-slash survives a write and read round trip
// unchanged.
TEST(StringJSONTest, WritesSlashesPlainAndReadsBackslashSlashUnchanged) {
    pf::Dictionary dictionary{{"url", "http://bridge/api"}, {"raw", "a\\/b"}};
    std::string text = JSONString(dictionary);
    EXPECT_NE(text.find("http://bridge/api"), std::string::npos);
    EXPECT_EQ(text.find("http:\\/"), std::string::npos) << text;
    auto back = objectFromJSONString(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pf::Value(dictionary));
    // JSONData and JSONString give texts of the same length for the same dictionary.
    EXPECT_EQ(JSONData(dictionary).size(), text.size());
    EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed

    auto array = objectFromJSONString(JSONString(pf::Array{"x/y", 1}));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, pf::Value::makeArray({"x/y", 1}));

    // Walk: "\\/" becomes "/", then in "\\\\/" the first backslash is copied and the second pairs
    // with the slash, so the output ends in a backslash and a slash.
    EXPECT_EQ(stringByRemovingFordwardSlashEscapes("a\\/b\\\\/"), "a/b\\/");
}

TEST(StringJSONTest, WriteFailureGivesEmptyResultAndError) {
    pf::ErrorPtr error;
    // A NaN cannot be written, so the text is empty and an error is reported.
    EXPECT_EQ(JSONStringWithError(pf::Dictionary{{"x", std::nan("")}}, &error), "");
    EXPECT_NE(error, nullptr);
    // A date value cannot be written either, and JSONData gives empty data.
    EXPECT_TRUE(JSONData(pf::Array{pf::Value(pf::Date())}).empty());
}

}  // namespace
