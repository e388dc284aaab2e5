/*
 * Tests for multi-lights built as KXLightSource and KXFactoryLuminaire objects. They cover
 * removing a light and how that changes completeness, skipping empty slots, one-way equality, an
 * archive round trip of a luminaire with its light info, and keying the luminaires of one poll by
 * identifier. Small builders make lights, sources and luminaires with only the fields the tests
 * read.
 */
#include "sdk/model/KXMultiLight.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/ModelClasses.h"

namespace {

std::shared_ptr<KXLight> light(const std::string& id) {
    auto light = std::make_shared<KXLight>();
    light->setIdentifier(id);
    light->setName("Light " + id);
    return light;
}

// Each source's group ID is "g" plus its identifier, so source("1.1") has group "g1.1".
std::shared_ptr<KXLightSource> source(const std::string& id, KXMultiLight::LightPoints lights) {
    auto source = std::make_shared<KXLightSource>();
    source->setIdentifier(id);
    source->setGroupID("g" + id);
    source->setLightPoints(std::move(lights));
    return source;
}

std::shared_ptr<KXFactoryLuminaire> luminaire(const std::string& id, const std::string& groupID) {
    auto luminaire = std::make_shared<KXFactoryLuminaire>();
    luminaire->setIdentifier(id);
    luminaire->setGroupID(groupID);
    return luminaire;
}

// Maps each point to its identifier and an empty slot to "null", so slot positions show in
// comparisons.
std::vector<std::string> ids(const KXMultiLight::LightPoints& lights) {
    std::vector<std::string> result;
    for (const auto& light : lights) result.push_back(light ? *light->identifier() : "null");
    return result;
}

TEST(KXMultiLightTest, RemovingALightFromASource) {
    auto s = source("1.1", {light("5"), light("6")});
    s->setIsComplete(true);
    // A miss leaves the source complete; only a real removal clears isComplete.
    EXPECT_FALSE(s->removeLightWithId("7"));
    EXPECT_TRUE(s->isComplete());
    EXPECT_TRUE(s->removeLightWithId("6"));
    EXPECT_EQ(ids(s->lightPoints()), (std::vector<std::string>{"5"}));
    EXPECT_FALSE(s->isComplete());
}

TEST(KXMultiLightTest, RemovingALightFromALuminaireStopsAtTheFirstSourceHoldingIt) {
    auto first = source("3.1", {light("1"), light("2")});
    auto second = source("3.2", {light("3")});
    auto l = luminaire("3", "10");
    l->setLightSources(KXFactoryLuminaire::LightSources{first, second});
    l->setIsComplete(true);
    first->setIsComplete(true);
    second->setIsComplete(true);
    // A luminaire's points are its sources' points joined in source order.
    EXPECT_EQ(ids(l->lightPoints()), (std::vector<std::string>{"1", "2", "3"}));

    EXPECT_FALSE(l->removeLightWithId("9"));
    EXPECT_TRUE(l->isComplete());
    // Only the source that held light 3 and the luminaire itself lose completeness; the first
    // source stays complete.
    EXPECT_TRUE(l->removeLightWithId("3"));
    EXPECT_TRUE(second->lightPoints().empty());
    EXPECT_FALSE(second->isComplete());
    EXPECT_TRUE(first->isComplete());
    EXPECT_FALSE(l->isComplete());
}

TEST(KXMultiLightTest, EmptySlotsArePassedOver) {
    auto s = source("1.1", {light("1"), nullptr, light("3")});
    EXPECT_EQ(ids(s->nonNullLightPoints()), (std::vector<std::string>{"1", "3"}));
    ASSERT_TRUE(s->getLightWithId("3"));
    EXPECT_EQ(s->getLightWithId("3")->identifier(), "3");
    EXPECT_FALSE(s->getLightWithId("2"));
    EXPECT_TRUE(s->removeLightWithId("3"));
    // Removing light 3 from [1, null, 3] leaves [1, null]: the existing empty slot is kept, not
    // squeezed out.
    EXPECT_EQ(ids(s->lightPoints()), (std::vector<std::string>{"1", "null"}));
}

TEST(KXMultiLightTest, Equality) {
    auto a = luminaire("3", "10");
    auto b = luminaire("3", "10");
    EXPECT_TRUE(a->isEqual(*b));
    b->setIsComplete(true);
    EXPECT_FALSE(a->isEqual(*b));

    // One way only: a plain multi-light asks only for its own fields.
    KXMultiLight plain;
    plain.setIdentifier("3");
    plain.setGroupID("10");
    // The plain object compares only its own fields and finds them equal; the reverse fails
    // because the luminaire's comparison asks more of the other object.
    EXPECT_TRUE(plain.isEqual(*a));
    EXPECT_FALSE(a->isEqual(plain));

    // Point infos compare by both constructor arguments and never equal another class.
    EXPECT_TRUE(KXLightPointInfo(1, 2).isEqual(KXLightPointInfo(1, 2)));
    EXPECT_FALSE(KXLightPointInfo(1, 2).isEqual(KXLightPointInfo(2, 2)));
    EXPECT_FALSE(KXLightPointInfo(1, 2).isEqual(KXLightSourceInfo()));

    auto withPoints = source("1", {light("1")});
    auto other = source("1", {light("2")});
    // Sources with the same identifier differ when their light points differ, an empty list
    // included.
    EXPECT_FALSE(withPoints->isEqual(*other));
    EXPECT_FALSE(withPoints->isEqual(*source("1", {})));
}

TEST(KXMultiLightTest, LuminaireArchiveRoundTrip) {
    registerModelClasses();
    auto info = std::make_shared<KXFactoryLuminaireInfo>();
    info->setModelID("CVL1002");
    info->setManufacturerName("Corvane");
    auto sourceInfo = std::make_shared<KXLightSourceInfo>();
    sourceInfo->setPosition(1);
    sourceInfo->setLightPoints(
        KXLightSourceInfo::LightPoints{std::make_shared<KXLightPointInfo>(1, 0)});
    info->setLightSources(KXFactoryLuminaireInfo::LightSources{sourceInfo});

    auto l = luminaire("3", "10");
    l->setName("Fixture");
    l->setModelID("CVL1002");
    l->setUniqueId("00:17-0a");
    l->setLightInfo(info);
    l->setIsComplete(true);
    l->setLightSources(KXFactoryLuminaire::LightSources{source("3.1", {light("3"), light("4")}),
                                                        source("3.2", {})});

    auto data = pf::KeyedArchiver::archivedDataWithRootObject(l);
    ASSERT_TRUE(data);
    auto decoded =
        pf::KeyedUnarchiver::unarchivedObjectOfClass<KXFactoryLuminaire>("KXMultiLight", *data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*l));
    EXPECT_TRUE(l->isEqual(*decoded));
    EXPECT_TRUE(decoded->isComplete());
    EXPECT_EQ(ids(decoded->lightPoints()), (std::vector<std::string>{"3", "4"}));
    ASSERT_TRUE(decoded->lightInfo());
    EXPECT_TRUE(decoded->lightInfo()->isEqual(*info));
}

TEST(KXMultiLightTest, LuminairesOfOnePollNeverHideEachOther) {
    // The two "N/A" luminaires must both stay reachable. The first keeps the bare key, and the
    // later one is keyed "N/A@11" (identifier, "@", group ID), while its own identifier stays
    // "N/A".
    auto first = luminaire("N/A", "10");
    auto second = luminaire("N/A", "11");
    auto third = luminaire("5", "12");
    auto keyed = luminairesByIdentifier({first, second, third});
    ASSERT_EQ(keyed.size(), 3u);
    EXPECT_EQ(keyed.at("N/A"), first);
    EXPECT_EQ(keyed.at("N/A@11"), second);
    EXPECT_EQ(keyed.at("5"), third);
    EXPECT_EQ(second->identifier(), "N/A");
}

}  // namespace
