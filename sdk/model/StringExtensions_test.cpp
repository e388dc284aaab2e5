// Percent-encoding, byte-bounded substrings, MD5 text and random strings.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "sdk/model/StringMD5Addition.h"
#include "sdk/model/StringRandom.h"
#include "sdk/model/StringSubstringBytes.h"
#include "sdk/model/StringURLEncodeAddition.h"

namespace {

// A space becomes "+" and a slash is encoded, while decoding keeps "+" and turns escapes back into
// bytes.
TEST(StringURLEncodeAdditionTest, EncodesBytesAndDecodesEscapesOnly) {
    EXPECT_EQ(urlEncode("a b&\xC3\xA9-._~/"), "a+b%26%C3%A9-._~%2F");
    // Encoding stops at the first zero byte, so "ab\0cd" gives "ab".
    EXPECT_EQ(urlEncode(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(urlDecode("a+b%26%C3%A9"), "a+b&\xC3\xA9");
    // A "%" with fewer than two characters after it is kept, and a bad escape is kept while the
    // next valid one is still decoded.
    EXPECT_EQ(urlDecode("100%"), "100%");
    EXPECT_EQ(urlDecode("%4"), "%4");
    EXPECT_EQ(urlDecode("%zz%41"), "%zzA");
}

TEST(StringSubstringBytesTest, CutsBetweenComposedCharacters) {
    const std::string aEEuro = "a\xC3\xA9\xE2\x82\xAC";  // 1 + 2 + 3 bytes
    struct Case {
        std::string in;
        std::size_t max;
        std::string head, tail;
    };
    // The cut moves back to a character boundary, a limit that the whole text fits returns it
    // unchanged, and a limit of 0 gives empty text.
    const Case cases[] = {
        {aEEuro, 3, "a\xC3\xA9", "\xE2\x82\xAC"},
        {aEEuro, 6, aEEuro, aEEuro},
        {aEEuro, 0, "", ""},
        {"ab\xF0\x9F\x98\x80", 4, "ab", "\xF0\x9F\x98\x80"},  // a surrogate pair stays whole
        {"ab\xF0\x9F\x98\x80", 3, "ab", ""},
        {"e\xCC\x81x", 2, "", "x"},  // e + combining acute is one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " " + std::to_string(c.max));
        EXPECT_EQ(substringToWithBytes(c.in, c.max), c.head);
        EXPECT_EQ(substringFromWithBytes(c.in, c.max), c.tail);
    }
}

TEST(StringMD5AdditionTest, HexDigestOrNothingForEmptyText) {
    EXPECT_EQ(stringFromMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The digest covers only the bytes before the zero byte, so it matches the digest of "abc".
    EXPECT_EQ(stringFromMD5(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    // Empty text gives no digest at all, not the digest of zero bytes.
    EXPECT_FALSE(stringFromMD5(""));
}

TEST(StringRandomTest, DrawsFromTheAlphabet) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXZY0123456789";
    std::string text = randomAlphanumericStringWithLength(16);
    EXPECT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(randomAlphanumericStringWithLength(0), "");
    std::string digits = randomNumericStringWithLength(40);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    // The result length is counted in UTF-16 units, one drawn unit per requested character.
    EXPECT_EQ(pf::text::utf16Length(randomStringWithLength(5, "\xC3\xA9\xE2\x82\xAC")), 5u);
}

}  // namespace
