/*
 * Tests the group's set-like light comparison, the other compared fields, copying, completeness,
 * the log text and an archive round trip. Groups are built with a fixed identifier and name, so
 * only the varied fields differ.
 */
#include "sdk/model/KXGroup.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

std::shared_ptr<KXGroup> makeGroup(std::optional<pf::Array> lights) {
    auto group = std::make_shared<KXGroup>();
    group->setIdentifier("1");
    group->setName("Kitchen");
    group->setLightIdentifiers(std::move(lights));
    return group;
}

TEST(KXGroupTest, ComparesLightsAsSetsOfEqualSize) {
    struct Case {
        std::optional<pf::Array> a, b;
        bool equal;
    };
    // Order is ignored and multiplicity is not counted, but size is. The third case is equal
    // because both lists hold the members 1 and 2 in three entries, and an absent list equals an
    // empty one.
    const Case cases[] = {
        {pf::Array{"1", "2"}, pf::Array{"2", "1"}, true},
        {pf::Array{"1", "1"}, pf::Array{"1", "2"}, false},
        {pf::Array{"1", "2", "2"}, pf::Array{"1", "1", "2"}, true},
        {std::nullopt, pf::Array{}, true},
        {pf::Array{"1"}, pf::Array{"1", "2"}, false},
    };
    for (const Case& c : cases) {
        // Shows both lists when a case fails, with an absent list shown as empty.
        SCOPED_TRACE(pf::Value(c.a.value_or(pf::Array{})).description() + " vs " +
                     pf::Value(c.b.value_or(pf::Array{})).description());
        EXPECT_EQ(c.equal, makeGroup(c.a)->isEqual(*makeGroup(c.b)));
    }
}

TEST(KXGroupTest, ComparesTypeModelAndUniqueId) {
    auto a = makeGroup(pf::Array{"1"});
    auto b = a->copy();
    EXPECT_TRUE(a->isEqual(*b));
    b->setType(KXGroupType::LightGroup);
    a->setType(KXGroupType::Luminaire);
    EXPECT_FALSE(a->isEqual(*b));
    b->setType(KXGroupType::Luminaire);
    // A model id set on one side only makes the groups unequal in both directions.
    b->setModelID("X");
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_FALSE(b->isEqual(*a));
    a->setModelID("X");
    a->setUniqueId("u");
    EXPECT_FALSE(a->isEqual(*b));
    // A resource of another class never equals a group.
    KXBridgeResource base;
    base.setIdentifier("1");
    base.setName("Kitchen");
    EXPECT_FALSE(a->isEqual(base));
}

TEST(KXGroupTest, CopyKeepsEveryField) {
    // The null placeholder in the middle must survive the copy and keep equality both ways.
    auto group = makeGroup(pf::Array{"1", pf::Value(), "3"});
    group->setType(KXGroupType::LightSource);
    group->setModelID("CVK004");
    group->setUniqueId("0a:11:22:01:00:bd:c7:b9-0b");
    auto copy = group->copy();
    EXPECT_EQ("KXGroup", copy->className());
    EXPECT_EQ(KXGroupType::LightSource, copy->type());
    EXPECT_TRUE(copy->isEqual(*group));
    EXPECT_TRUE(group->isEqual(*copy));
}

TEST(KXGroupTest, IsCompleteWithoutEmptySlots) {
    EXPECT_FALSE(makeGroup(pf::Array{"1", pf::Value(), "3"})->isComplete());
    EXPECT_TRUE(makeGroup(pf::Array{"1", "3"})->isComplete());
    EXPECT_TRUE(makeGroup(pf::Array{})->isComplete());
    EXPECT_TRUE(makeGroup(std::nullopt)->isComplete());
}

TEST(KXGroupTest, DescriptionShowsAbsentFields) {
    // A default group has no fields set, yet every key must still appear in the text.
    const std::string text = KXGroup().description();
    for (const char* key :
         {"identifier", "name", "lightIdentifiers", "type", "modelID", "uniqueId"}) {
        EXPECT_NE(std::string::npos, text.find(key)) << key;
    }
}

TEST(KXGroupTest, ArchiveRoundTrip) {
    // Both classes are registered before archiving; the group is registered with the resource
    // class as its parent.
    KXBridgeResource::registerClass();
    KXGroup::registerClass();
    auto group = makeGroup(pf::Array{"1", pf::Value(), "3"});
    group->setType(KXGroupType::Luminaire);
    group->setModelID("CVB001");
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(group);
    ASSERT_TRUE(data);
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXGroup>("KXGroup", *data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*group));
    EXPECT_EQ(group->lightIdentifiers(), decoded->lightIdentifiers());
    // An unset uniqueId stays absent after the round trip, and the null light slot comes back in
    // place.
    EXPECT_FALSE(decoded->uniqueId());

    auto empty = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXGroup>(
        "KXGroup", *pf::KeyedArchiver::archivedDataWithRootObject(std::make_shared<KXGroup>()));
    ASSERT_TRUE(empty);
    // An empty group decodes with type NotSet and no light list at all, not an empty one.
    EXPECT_EQ(KXGroupType::NotSet, empty->type());
    EXPECT_FALSE(empty->lightIdentifiers());
}

}  // namespace
