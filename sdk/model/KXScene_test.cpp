/*
 * Tests KXScene equality, log text and archive round trips, starting from makeScene, which sets
 * every field. The equality test edits a copy one field at a time and takes a fresh copy wherever
 * an earlier difference would hide the next check. The round trip registers KXBridgeResource and
 * KXScene before decoding both a full scene and a default one.
 */
#include "sdk/model/KXScene.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

std::shared_ptr<KXScene> makeScene() {
    auto scene = std::make_shared<KXScene>();
    scene->setIdentifier("abc-on-0");
    scene->setName("Relax");
    scene->setLightIdentifiers(pf::Array{"1", "2"});
    scene->setTransitionTime(KXNumber(4));
    scene->setActive(KXSceneActiveState::Active);
    return scene;
}

TEST(KXSceneTest, EqualityComparesEachField) {
    auto scene = makeScene();
    auto copy = scene->copy();
    EXPECT_EQ("KXScene", copy->className());
    EXPECT_TRUE(scene->isEqual(*copy));

    // A reversed light list still compares equal.
    copy->setLightIdentifiers(pf::Array{"2", "1"});
    EXPECT_TRUE(scene->isEqual(*copy));
    copy->setLightIdentifiers(pf::Array{"2", "3"});
    EXPECT_FALSE(scene->isEqual(*copy));

    // A fresh copy, so the differing light list cannot make the later checks fail for the wrong
    // reason.
    copy = scene->copy();
    copy->setTransitionTime(std::nullopt);
    EXPECT_FALSE(scene->isEqual(*copy));
    copy->setTransitionTime(KXNumber(4.0));
    EXPECT_TRUE(scene->isEqual(*copy));  // numbers compare by value
    copy->setActive(KXSceneActiveState::Inactive);
    EXPECT_FALSE(scene->isEqual(*copy));
}

TEST(KXSceneTest, DescriptionNamesTheFields) {
    const std::string text = makeScene()->description();
    // Checks only that each key name appears, not the values.
    for (const char* key : {"identifier", "name", "lightIdentifiers", "transitionTime", "active"}) {
        EXPECT_NE(std::string::npos, text.find(key)) << key;
    }
}

TEST(KXSceneTest, ArchiveRoundTrip) {
    KXBridgeResource::registerClass();
    KXScene::registerClass();
    auto scene = makeScene();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(scene);
    ASSERT_TRUE(data);
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXScene>("KXScene", *data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*scene));
    EXPECT_EQ(KXSceneActiveState::Active, decoded->active());
    EXPECT_EQ(KXNumber(4), decoded->transitionTime());

    // A default scene writes active as 0 and no transition time, so decoding gives NotReported and
    // an absent time.
    auto plain = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXScene>(
        "KXScene", *pf::KeyedArchiver::archivedDataWithRootObject(std::make_shared<KXScene>()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(KXSceneActiveState::NotReported, plain->active());
    EXPECT_FALSE(plain->transitionTime());
}

}  // namespace
