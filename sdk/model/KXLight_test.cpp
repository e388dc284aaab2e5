/*
 * Tests of KXLight: reading the type from bridge text or other values, the capabilities each type
 * reports, validation, one-way equality, merge of fields and light state, copy, and the archive
 * round trip. Like the state tests, the tables run each case on a fresh light under SCOPED_TRACE.
 * Together the merge and copy tests show that a light's state is shared between copies, while a
 * merge that carries a state replaces it with a new merged object instead of changing the shared
 * one.
 */
#include "sdk/model/KXLight.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXError.h"
#include "sdk/model/ModelClasses.h"

namespace {

// Matching ignores case. "ctcolor light" is ExtendedColor while "CT light" is ColorTemperature,
// unmatched text (even empty) gives Other, and a non-text or empty value gives Unknown.
TEST(KXLightTest, TypeFromBridgeText) {
    struct Case {
        pf::Value text;
        KXLightType expected;
    };
    const Case cases[] = {
        {"EXTENDED COLOR LIGHT", KXLightType::ExtendedColor},
        {"Dimmable Plug-In Unit", KXLightType::Dimmable},
        {"dimmable light", KXLightType::Dimmable},
        {"CT light", KXLightType::ColorTemperature},
        {"color temperature light", KXLightType::ColorTemperature},
        {"ctcolor light", KXLightType::ExtendedColor},
        {"Color light", KXLightType::Color},
        {"On/Off plug-in unit", KXLightType::Other},
        {"", KXLightType::Other},
        {4, KXLightType::Unknown},
        {pf::Value(), KXLightType::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.description());
        KXLight light;
        // Presetting Color makes every expected result show that setTypeByString replaced the
        // type, Unknown included.
        light.setType(KXLightType::Color);
        light.setTypeByString(c.text);
        EXPECT_EQ(light.type(), c.expected);
    }
}

// Unknown still reports brightness but neither colour nor ct, while Other reports none of the
// three.
TEST(KXLightTest, CapabilitiesPerType) {
    struct Case {
        KXLightType type;
        bool color, ct, brightness;
    };
    const Case cases[] = {
        {KXLightType::Unknown, false, false, true},
        {KXLightType::ExtendedColor, true, true, true},
        {KXLightType::ColorTemperature, false, true, true},
        {KXLightType::Color, true, false, true},
        {KXLightType::Dimmable, false, false, true},
        {KXLightType::Other, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        KXLight light;
        light.setType(c.type);
        EXPECT_EQ(light.supportsColor(), c.color);
        EXPECT_EQ(light.supportsCT(), c.ct);
        EXPECT_EQ(light.supportsBrightness(), c.brightness);
    }
}

// A name without an identifier gives one code 44 error. Its text is stored under the
// "errorDescription" userInfo key, not under the localized description key.
TEST(KXLightTest, ValidateChecksOnlyIdentifierAndName) {
    KXLight light;
    light.setName("Hall");
    auto errors = light.validate();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->domain(), KXErrorDomain);
    EXPECT_EQ(errors[0]->code(), 44);
    auto text = errors[0]->userInfo().find("errorDescription");
    ASSERT_NE(text, errors[0]->userInfo().end());
    EXPECT_EQ(text->second, pf::Value("identifier or name is nil"));
    EXPECT_EQ(errors[0]->userInfo().count(std::string(pf::kLocalizedDescriptionKey)), 0u);

    // validate does not look at the light state: brightness 999 produces no error once the
    // identifier is set.
    light.setIdentifier("1");
    auto outOfRange = std::make_shared<KXLightState>();
    outOfRange->setBrightness(999);
    light.setLightState(outOfRange);
    EXPECT_TRUE(light.validate().empty());
}

// A copy compares equal. An absent state differs from an empty one in both directions, and
// uniqueId takes part in the comparison.
TEST(KXLightTest, EqualityIsFieldByFieldAndOneWay) {
    KXLight a;
    a.setIdentifier("1");
    a.setName("Hall");
    a.setModelNumber("CVC201");
    auto b = a.copy();
    EXPECT_TRUE(a.isEqual(*b));
    b->setLightState(std::make_shared<KXLightState>());
    EXPECT_FALSE(a.isEqual(*b));  // absent state differs from an empty one
    EXPECT_FALSE(b->isEqual(a));
    a.setLightState(std::make_shared<KXLightState>());
    EXPECT_TRUE(a.isEqual(*b));
    b->setUniqueId("00:17");
    EXPECT_FALSE(a.isEqual(*b));

    // A base resource compares names and identifiers only; a light wants a light.
    KXBridgeResource base;
    base.setIdentifier("1");
    base.setName("Hall");
    EXPECT_TRUE(base.isEqual(a));
    EXPECT_FALSE(a.isEqual(base));
}

// merge takes every field other has set and always takes type, so an Unknown type overwrites
// Color. When other has no state, the target keeps the same state pointer.
TEST(KXLightTest, MergeTakesSetFieldsAndTypeAlways) {
    KXLight target;
    target.setIdentifier("1");
    target.setName("Hall");
    target.setType(KXLightType::Color);
    target.setModelNumber("CVC201");
    auto state = std::make_shared<KXLightState>();
    state->setBrightness(10);
    target.setLightState(state);

    KXLight other;
    other.setName("Kitchen");
    other.setVersionNumber("66010820");
    target.merge(other);
    EXPECT_EQ(target.name(), "Kitchen");
    EXPECT_EQ(target.identifier(), "1");
    EXPECT_EQ(target.type(), KXLightType::Unknown);
    EXPECT_EQ(target.modelNumber(), "CVC201");
    EXPECT_EQ(target.versionNumber(), "66010820");
    EXPECT_EQ(target.lightState(), state);  // absent state keeps ours
    EXPECT_EQ(target.lightState()->brightness(), KXNumber(10));

    // A light with no state gets a new state object rather than other's pointer. It holds only
    // what a state merge takes, so the lone x is dropped.
    KXLight fresh;
    auto otherState = std::make_shared<KXLightState>();
    otherState->setHue(5);
    otherState->setX(0.3);  // alone: not merged
    other.setLightState(otherState);
    fresh.merge(other);
    ASSERT_NE(fresh.lightState(), nullptr);
    EXPECT_NE(fresh.lightState(), otherState);
    KXLightState expected;
    expected.setHue(5);
    EXPECT_TRUE(fresh.lightState()->isEqual(expected));

    // Merged into a copy: copies of the light that share the old state keep it.
    target.merge(other);
    EXPECT_FALSE(state->hue());
    EXPECT_EQ(target.lightState()->hue(), KXNumber(5));
    EXPECT_EQ(target.lightState()->brightness(), KXNumber(10));

    // Merging a KXLightState into a light changes nothing.
    KXLightState notALight;
    notALight.setName("ignored");
    fresh.merge(notALight);
    EXPECT_EQ(fresh.name(), "Kitchen");
}

// copy() returns a KXLight that shares the same state pointer as the original. description names
// luminaireUniqueId.
TEST(KXLightTest, CopySharesTheLightState) {
    KXLight light;
    light.setIdentifier("3");
    light.setType(KXLightType::Dimmable);
    light.setLuminaireUniqueId("lum");
    light.setLightState(std::make_shared<KXLightState>());
    auto copy = light.copy();
    EXPECT_EQ(copy->className(), "KXLight");
    EXPECT_TRUE(copy->isEqual(light));
    EXPECT_EQ(copy->lightState(), light.lightState());
    EXPECT_NE(light.description().find("luminaireUniqueId"), std::string::npos);
}

TEST(KXLightTest, ArchiveRoundTrip) {
    registerModelClasses();
    auto light = std::make_shared<KXLight>();
    light->setIdentifier("12");
    light->setName("Desk");
    light->setType(KXLightType::ColorTemperature);
    light->setVersionNumber("5.23.1");
    light->setModelNumber("CVA001");
    light->setManufacturerName("Acme");
    light->setUniqueId("0a:11:22:01");
    light->setLuminaireUniqueId("0a:11:22:02");
    auto state = std::make_shared<KXLightState>();
    state->setCt(366);
    state->setReachable(false);
    light->setLightState(state);
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(light);
    ASSERT_TRUE(data);
    // Decoding asked for the "KXBridgeResource" class name still returns an equal light with its
    // uniqueId.
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXLight>("KXBridgeResource", *data);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(*light));
    EXPECT_EQ(decoded->uniqueId(), "0a:11:22:01");

    // A bare light round-trips with a null state and no name and still compares equal.
    auto bare = std::make_shared<KXLight>();
    auto bareData = pf::KeyedArchiver::archivedDataWithRootObject(bare);
    ASSERT_TRUE(bareData);
    auto bareDecoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXLight>("KXLight", *bareData);
    ASSERT_NE(bareDecoded, nullptr);
    EXPECT_EQ(bareDecoded->lightState(), nullptr);
    EXPECT_FALSE(bareDecoded->name().has_value());
    EXPECT_TRUE(bareDecoded->isEqual(*bare));
}

}  // namespace
