/*
 * Checks the parsing of service objects, the display texts, equality and the list archive of
 * RPTAppVersionMetaInfo. Each test runs inside a fresh reporting environment that the fixture sets
 * up and tears down. Objects are written as JSON text and parsed by the json helper, so mistyped
 * values can be fed in just as the service might send them.
 */
#include "reporting/update/RPTAppVersionMetaInfo.h"

#include <gtest/gtest.h>

#include "platform/Json.h"
#include "platform/KeyedArchiver.h"
#include "testing/reporting/RPTTestSupport.h"

namespace {

// A parse failure is recorded as a test failure, but an empty Value is still returned, which the
// parser turns into an all-empty build, so the test goes on.
pf::Value json(std::string_view text) {
    auto value = pf::json::read(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(pf::Value());
}

class RPTAppVersionMetaInfoTest : public ::testing::Test {
protected:
    void SetUp() override { env_.setUp(); }
    void TearDown() override { env_.tearDown(); }
    rpttest::ReportingEnvironment env_;
};

TEST_F(RPTAppVersionMetaInfoTest, ReadsABuildAndCountsMistypedValuesAsMissing) {
    auto info = RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(json(R"({
        "title": "Lights", "version": "42", "shortversion": "1.2", "minimum_os_version": "8.0",
        "timestamp": 1400000000, "appsize": 1572864, "notes": "<p>Fixes</p>", "mandatory": true,
        "id": 12, "uuids": {"arm64": "abc", "armv7": 7}})"));
    EXPECT_EQ(info->name, "Lights");
    EXPECT_EQ(info->version, "42");
    EXPECT_EQ(info->shortVersion, "1.2");
    EXPECT_EQ(info->minOSVersion, "8.0");
    EXPECT_EQ(info->date, pf::Date::fromUnixTime(1400000000));
    // 1572864 bytes / 1048576 = 1.5, printed with one decimal.
    EXPECT_EQ(info->sizeInMB(), "1.5 MB");
    EXPECT_EQ(info->mandatory, true);
    EXPECT_EQ(info->versionID, 12);
    EXPECT_TRUE(info->hasUUID("abc"));
    EXPECT_FALSE(info->hasUUID("7"));  // a number among the UUIDs is ignored
    EXPECT_FALSE(info->hasUUID(std::nullopt));
    EXPECT_TRUE(info->isValid());
    // The localized text appears as its key "UpdateVersion" in this environment, as the expected
    // strings show.
    EXPECT_EQ(info->versionString(), "UpdateVersion 1.2 (42)");
    EXPECT_EQ(info->nameAndVersionString(), "Lights UpdateVersion 1.2 (42)");

    // Each invalid case breaks one field: a mistyped title, version or timestamp (the text "1"
    // reads as no timestamp), a zero timestamp, or an empty title. Mistyped uuids and id do not
    // affect validity, and a top-level array gives an empty build.
    struct Case {
        const char* json;
        bool valid;
    } cases[] = {
        {R"({"title": 5, "version": "1", "timestamp": 1})", false},      // a number as title
        {R"({"title": "A", "version": 1, "timestamp": 1})", false},      // a number as version
        {R"({"title": "A", "version": "1", "timestamp": "1"})", false},  // a text as time
        {R"({"title": "A", "version": "1", "timestamp": 0})", false},
        {R"({"title": "", "version": "1", "timestamp": 1})", false},
        {R"({"title": "A", "version": "1", "timestamp": 1, "uuids": [1], "id": "x"})", true},
        {R"([1, 2])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(json(c.json))->isValid(),
                  c.valid);
    }
}

TEST_F(RPTAppVersionMetaInfoTest, DisplayTexts) {
    RPTAppVersionMetaInfo info;
    info.version = "7";
    EXPECT_EQ(info.versionString(), "UpdateVersion 7");
    // An empty short version is treated like a missing one.
    info.shortVersion = "";
    EXPECT_EQ(info.versionString(), "UpdateVersion 7");
    EXPECT_EQ(info.sizeInMB(), "0 MB");
    // A zero size, like no size, prints as "0 MB".
    info.size = 0;
    EXPECT_EQ(info.sizeInMB(), "0 MB");
    EXPECT_EQ(info.dateString(), "");
    EXPECT_EQ(info.notesOrEmptyString(), "");
    info.setDateWithTimestamp(1400000000);
    EXPECT_FALSE(info.dateString().empty());
    info.setDateWithTimestamp(0);
    EXPECT_FALSE(info.date);
}

TEST_F(RPTAppVersionMetaInfoTest, EqualityNeedsEveryComparedField) {
    const char* full = R"({"title": "A", "version": "1", "shortversion": "1.0",
        "minimum_os_version": "8.0", "notes": "n", "timestamp": 5, "appsize": 10,
        "mandatory": false, "uuids": {"a": "b"}, "id": 1})";
    auto a = RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(json(full));
    auto b = RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(json(full));
    EXPECT_TRUE(a->isEqualToAppVersionMetaInfo(*b));
    b->versionID = 2;  // takes no part
    EXPECT_TRUE(a->isEqualToAppVersionMetaInfo(*b));
    // Removing the notes on both sides makes the builds unequal, because bothEqual needs a value
    // on each side.
    b->notes.reset();
    a->notes.reset();
    EXPECT_FALSE(a->isEqualToAppVersionMetaInfo(*b));  // nil on both sides
    // The identity shortcut makes a build equal to itself, whatever fields it lacks.
    EXPECT_TRUE(a->isEqualToAppVersionMetaInfo(*a));
    // Equal lists hold the same pointer; a length mismatch fails before any element is compared.
    EXPECT_TRUE(RPTAppVersionListsEqual({a}, {a}));
    EXPECT_FALSE(RPTAppVersionListsEqual({a}, {a, a}));
}

TEST_F(RPTAppVersionMetaInfoTest, ArchivedListReadsBackAndForeignArchivesGiveNothing) {
    auto a = RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(json(
        R"({"title": "A", "version": "2", "shortversion": "2.0", "minimum_os_version": "8",
            "timestamp": 5, "appsize": 10.5, "mandatory": 1, "id": 9, "uuids": {"x": "u1"},
            "notes": "<b>n</b>"})"));
    // b keeps only a version, to show that missing fields stay missing after the round trip.
    auto b = std::make_shared<RPTAppVersionMetaInfo>();  // all empty
    b->version = "1";
    auto data = RPTAppVersionMetaInfo::archivedList({a, b});
    ASSERT_TRUE(data);
    auto list = RPTAppVersionMetaInfo::listFromArchive(*data);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE((*list)[0]->isEqualToAppVersionMetaInfo(*a));
    // The service id survives archiving even though equality ignores it.
    EXPECT_EQ((*list)[0]->versionID, 9);
    EXPECT_EQ((*list)[1]->version, "1");
    EXPECT_FALSE((*list)[1]->name);

    // Three inputs must all give nothing: a valid archive whose root is a plain text, three
    // arbitrary bytes, and the first half of a good archive.
    auto foreign = pf::KeyedArchiver::archivedDataWithRootValue(pf::Value("not a list"));
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(RPTAppVersionMetaInfo::listFromArchive(*foreign));
    EXPECT_FALSE(RPTAppVersionMetaInfo::listFromArchive(pf::Data{1, 2, 3}));
    pf::Data truncated(data->begin(), data->begin() + static_cast<long>(data->size() / 2));
    EXPECT_FALSE(RPTAppVersionMetaInfo::listFromArchive(truncated));
}

}  // namespace
