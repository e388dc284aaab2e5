/*
 * Checks the group, scene and time zone serializers across their versions. It covers the create
 * and update bodies, parsing of id-keyed lists from fixtures where some items fail, refusal of
 * input that is not a dictionary, the capability flags, and time zone arrays passed through
 * unchanged. Items that fail are collected as sub-errors of one summary error, in id order, while
 * the items that parse are still returned.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXGroupSerializer1.h"
#include "sdk/ResourceSerializers/KXGroupSerializer2.h"
#include "sdk/ResourceSerializers/KXGroupSerializer3.h"
#include "sdk/ResourceSerializers/KXSceneSerializer1.h"
#include "sdk/ResourceSerializers/KXSceneSerializer2.h"
#include "sdk/ResourceSerializers/KXSceneSerializer3.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer1.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXScene.h"

namespace {

using serializerfixtures::find;

pf::Value fixture(const std::string& name) { return serializerfixtures::model2Fixture(name); }

// Reads localizedDescription, the text the expected messages below are compared against.
std::string message(const pf::Error& error) { return error.localizedDescription(); }

// Versions 2 and 3 add the type to the create body. Version 1 never adds it, and version 2's
// update body leaves it out, so only create carries a type.
TEST(KXGroupSerializerTest, CreateAndUpdateBodies) {
    KXGroup group;
    group.setName("Beyond");
    group.setLightIdentifiers(pf::Array{"4", "5"});
    group.setType(KXGroupType::Luminaire);
    group.setModelID("CVB001");
    group.setUniqueId("u");

    const pf::Dictionary withType{
        {"name", "Beyond"}, {"lights", pf::Array{"4", "5"}}, {"type", "Luminaire"}};
    const pf::Dictionary withoutType{{"name", "Beyond"}, {"lights", pf::Array{"4", "5"}}};
    EXPECT_EQ(withType, KXGroupSerializer2().createGroupPacket(group));
    EXPECT_EQ(withType, KXGroupSerializer3().createGroupPacket(group));
    EXPECT_EQ(withoutType, KXGroupSerializer1().createGroupPacket(group));
    EXPECT_EQ(withoutType, KXGroupSerializer2().updateGroupPacket(group));

    // A NotSet type writes no "type" key, and a group with nothing set gives an empty body.
    group.setType(KXGroupType::NotSet);
    EXPECT_EQ(withoutType, KXGroupSerializer2().createGroupPacket(group));
    EXPECT_EQ(pf::Dictionary{}, KXGroupSerializer3().createGroupPacket(KXGroup()));
}

TEST(KXGroupSerializerTest, ParsesListPerVersion) {
    const pf::Value groups = fixture("groups.json");
    // The case holds a reference to its serializer, so v1 to v3 are declared first and outlive the
    // table.
    struct Case {
        const KXGroupSerializer& serializer;
        KXGroupType luminaireType, oddType;
        bool readsModel, readsUniqueId;
    };
    const KXGroupSerializer1 v1;
    const KXGroupSerializer2 v2;
    const KXGroupSerializer3 v3;
    const Case cases[] = {
        {v1, KXGroupType::NotSet, KXGroupType::NotSet, false, false},
        {v2, KXGroupType::Luminaire, KXGroupType::LightGroup, true, false},
        {v3, KXGroupType::Luminaire, KXGroupType::LightGroup, true, true},
    };
    int version = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++version);
        std::shared_ptr<KXParseError> error;
        auto list = c.serializer.parseGroupList(groups, &error);
        ASSERT_TRUE(list);
        // The list holds the four groups that parsed; groups 5 and 6 fail and appear only as
        // sub-errors.
        ASSERT_EQ(4u, list->size());
        auto luminaire = find(*list, "2");
        ASSERT_TRUE(luminaire);
        EXPECT_EQ("Arc pendant", luminaire->name());
        // A null inside "lights" is kept as is, and the group then reports itself as not complete.
        EXPECT_EQ((pf::Array{"4", pf::Value()}), luminaire->lightIdentifiers());
        EXPECT_FALSE(luminaire->isComplete());
        EXPECT_EQ(c.luminaireType, luminaire->type());
        EXPECT_EQ(c.readsModel ? std::optional<std::string>("CVB001") : std::nullopt,
                  luminaire->modelID());
        EXPECT_EQ(c.readsUniqueId, luminaire->uniqueId().has_value());
        // From version 2 on, a type that is not text falls through to LightGroup; version 1 reads
        // no type and leaves NotSet.
        EXPECT_EQ(c.oddType, find(*list, "4")->type());  // a type that is no text
        // A "lights" value that is not an array leaves the light identifiers unset.
        EXPECT_FALSE(find(*list, "4")->lightIdentifiers());

        ASSERT_TRUE(error);
        EXPECT_EQ(1, error->code());
        EXPECT_EQ(
            "Error parsing groups: not all group resources could be retrieved because one or "
            "more parsing errors occurred",
            message(*error));
        EXPECT_EQ((std::vector<std::string>{"5", "6"}), error->getResourceIDsOfSubErrors());
        auto notDictionary =
            std::dynamic_pointer_cast<const KXParseError>(error->getSubErrors()[0]);
        EXPECT_EQ("Error parsing group(id=5): JSON cannot be parsed to dictionary",
                  message(*notDictionary));
        auto missingName = std::dynamic_pointer_cast<const KXParseError>(error->getSubErrors()[1]);
        EXPECT_EQ("Error parsing group(id=6): JSON is missing key 'name'", message(*missingName));
        ASSERT_TRUE(missingName->parseValue());
        // The missing-name error carries the failing item as JSON text, which reads back to the
        // same value as the fixture entry.
        EXPECT_EQ(*groups.find("6"), pf::json::read(*missingName->parseValue()));
    }
    EXPECT_EQ(KXGroupType::LightSource, find(*v2.parseGroupList(groups, nullptr), "3")->type());
}

// Input that is no dictionary gives no list and an error without a resource id, while an empty
// dictionary gives an empty list and no error.
TEST(KXGroupSerializerTest, RefusesWhatIsNoDictionary) {
    std::shared_ptr<KXParseError> error;
    EXPECT_FALSE(KXGroupSerializer3().parseGroupList(pf::Value("x"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ("Error parsing groups: JSON cannot be parsed to dictionary", message(*error));
    EXPECT_FALSE(error->resourceID());

    error.reset();
    auto empty = KXGroupSerializer1().parseGroupList(pf::Value(pf::Dictionary{}), &error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(error);
}

// Only version 1 cannot fetch the whole group list at once; version 3 allows every operation and
// validates any group.
TEST(KXGroupSerializerTest, Flags) {
    EXPECT_FALSE(KXGroupSerializer1().canFetchAll());
    EXPECT_TRUE(KXGroupSerializer2().canFetchAll());
    EXPECT_TRUE(KXGroupSerializer3().canFetchAll());
    const KXGroupSerializer3 v3;
    EXPECT_TRUE(v3.canCreate() && v3.canRead() && v3.canUpdate() && v3.canDelete());
    EXPECT_TRUE(v3.validateAPIWithGroup(KXGroup()));
}

// The recall body names only the scene identifier, while the create body adds the transition time
// only from version 2 on.
TEST(KXSceneSerializerTest, Bodies) {
    KXScene scene;
    scene.setIdentifier("abc-on-0");
    scene.setName("Relax");
    scene.setLightIdentifiers(pf::Array{"1"});
    scene.setTransitionTime(KXNumber(10));
    const pf::Dictionary recall{{"scene", "abc-on-0"}};
    EXPECT_EQ(recall, KXSceneSerializer1().createActivateScenePacket(scene));
    EXPECT_EQ(recall, KXSceneSerializer3().createActivateScenePacket(scene));
    EXPECT_EQ((pf::Dictionary{{"name", "Relax"}, {"lights", pf::Array{"1"}}}),
              KXSceneSerializer1().createScenePacket(scene));
    EXPECT_EQ(
        (pf::Dictionary{{"name", "Relax"}, {"lights", pf::Array{"1"}}, {"transitiontime", 10}}),
        KXSceneSerializer2().createScenePacket(scene));
    EXPECT_EQ(pf::Dictionary{}, KXSceneSerializer2().createScenePacket(KXScene()));
}

// Version 1 maps the scenes' state to Inactive, Active or NotReported, reads no transition time,
// and reports scenes s4 and s5 as sub-errors in id order.
TEST(KXSceneSerializerTest, ParsesListPerVersion) {
    const pf::Value scenes = fixture("scenes.json");
    std::shared_ptr<KXParseError> error;
    auto v1 = KXSceneSerializer1().parseSceneList(scenes, &error);
    ASSERT_TRUE(v1);
    ASSERT_EQ(3u, v1->size());
    EXPECT_EQ(KXSceneActiveState::Inactive, find(*v1, "s1")->active());
    EXPECT_EQ(KXSceneActiveState::Active, find(*v1, "s2")->active());
    EXPECT_EQ(KXSceneActiveState::NotReported, find(*v1, "s3")->active());
    EXPECT_FALSE(find(*v1, "s1")->transitionTime());
    EXPECT_FALSE(find(*v1, "s3")->lightIdentifiers());
    ASSERT_TRUE(error);
    EXPECT_EQ((std::vector<std::string>{"s4", "s5"}), error->getResourceIDsOfSubErrors());
    EXPECT_EQ("Error parsing scene (id=s4): JSON cannot be parsed to dictionary",
              message(*error->getSubErrors()[0]));
    EXPECT_EQ("Error parsing scene (id=s5): JSON is missing key 'name'",
              message(*error->getSubErrors()[1]));

    // Version 2 reads the transition time that version 1 skipped for s1.
    auto v2 = KXSceneSerializer2().parseSceneList(scenes, nullptr);
    ASSERT_TRUE(v2);
    EXPECT_EQ(KXNumber(4), find(*v2, "s1")->transitionTime());

    error.reset();
    EXPECT_FALSE(KXSceneSerializer3().parseSceneList(pf::Value(pf::Array{}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ("Error parsing scenes: JSON cannot be parsed to dictionary", message(*error));
}

// Only version 3 can fetch the whole scene list, and no version can update or delete scenes.
TEST(KXSceneSerializerTest, Flags) {
    EXPECT_FALSE(KXSceneSerializer1().canFetchAll());
    EXPECT_FALSE(KXSceneSerializer2().canFetchAll());
    EXPECT_TRUE(KXSceneSerializer3().canFetchAll());
    const KXSceneSerializer3 v3;
    EXPECT_TRUE(v3.canCreate() && v3.canRead());
    EXPECT_FALSE(v3.canUpdate() || v3.canDelete());
}

// The array is returned element for element, including the number 5, without any checks; a
// dictionary is refused with an error.
TEST(KXTimeZoneSerializerTest, PassesArraysThrough) {
    const pf::Value names = pf::Value::makeArray({"Europe/Amsterdam", 5});
    std::shared_ptr<KXParseError> error;
    EXPECT_EQ(*names.array(), KXTimeZoneSerializer1().parseTimeZoneList(names, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(KXTimeZoneSerializer1().parseTimeZoneList(pf::Value(pf::Dictionary{}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ("Error parsing timezones: JSON cannot be parsed to array", message(*error));
}

}  // namespace
