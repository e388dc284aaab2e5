/*
 * Tests the key masking helpers: the spellings produced for plain, odd and empty keys, redaction
 * of the three key members at any depth together with the keys it reports, and masking of the
 * segment after "/api/" or "/whitelist/" in paths, JSON text and error sentences.
 */
#include "sdk/model/SecretMasking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretMaskingTest, SpellingsCoverEscapedAndEncodedForms) {
    const std::vector<std::string> plain = secretSpellings("c0ffee");
    // A key with nothing to escape or encode yields its one spelling, since duplicates are
    // removed.
    EXPECT_EQ(std::vector<std::string>{"c0ffee"}, plain);
    const std::vector<std::string> odd = secretSpellings("a\"b\\c d");
    // Each form must appear among the spellings, so maskSecrets also catches the key in logged
    // JSON, in value descriptions and in request paths.
    for (const char* form : {"a\"b\\c d",         // as it is
                             "a\\\"b\\\\c d",     // JSON and description escaping
                             "a%22b%5Cc%20d"}) {  // a path segment
        SCOPED_TRACE(form);
        EXPECT_NE(odd.end(), std::find(odd.begin(), odd.end(), form));
    }
    // An empty key gives no spellings, so nothing is masked for it.
    EXPECT_TRUE(secretSpellings("").empty());
}

TEST(SecretMaskingTest, RedactsKeyMembersAndReportsTheKeysItSaw) {
    pf::Value reply = pf::Value::makeDictionary({
        {"name", "Living room"},
        {"owner", "owner0key"},
        {"config", pf::Value::makeDictionary({
                       {"whitelist", pf::Value::makeDictionary({{"white0key", pf::Dictionary{}}})},
                   })},
        {"list", pf::Value::makeArray({pf::Value::makeDictionary({{"username", "user0key"}})})},
    });
    std::vector<std::string> found;
    // The keys are found at the top level, inside a nested "whitelist" dictionary (by its member
    // names) and inside an array element.
    pf::Value redacted = redactedSecrets(reply, &found);
    const std::string text = redacted.description();
    for (const char* key : {"owner0key", "white0key", "user0key"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(std::string::npos, text.find(key));
        EXPECT_NE(found.end(), std::find(found.begin(), found.end(), key));
    }
    // Members that are not keys must survive redaction.
    EXPECT_NE(std::string::npos, text.find("Living room"));
    // The key's value is replaced by the exact masked text, not removed.
    EXPECT_EQ(pf::Value(std::string(kMaskedSecret)), *redacted.find("owner"));
}

TEST(SecretMaskingTest, MasksTheKeySegmentOfRestPaths) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The segment ends at "/", at a quote or at a comma; paths without "/api/" and a bare "/api"
    // with no segment stay unchanged.
    const Case cases[] = {
        {"/api/abc/lights/1/state", "/api/********/lights/1/state"},
        {"/config/whitelist/abc", "/config/whitelist/********"},
        {R"({"address":"/api/k1/groups/0/action"})",
         R"({"address":"/api/********/groups/0/action"})"},
        {"invalid value, /api/k2, for parameter", "invalid value, /api/********, for parameter"},
        {"/lights/1/state", "/lights/1/state"},
        {"/api", "/api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, maskUserNameInApiPaths(c.in));
    }
}

}  // namespace
