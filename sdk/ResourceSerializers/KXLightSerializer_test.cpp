// The light serializer chain: flags per version, light-state bodies, and parsing of
// lights, light states and new lights against small fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"

namespace {

// The order matters: index v holds version v + 1. The 'Y'/'N' strings and the v < 4 split in the
// tests below rely on it.
std::vector<std::shared_ptr<KXLightSerializer>> allVersions() {
    return {std::make_shared<KXLightSerializer1>(), std::make_shared<KXLightSerializer2>(),
            std::make_shared<KXLightSerializer3>(), std::make_shared<KXLightSerializer4>(),
            std::make_shared<KXLightSerializer5>(), std::make_shared<KXLightSerializer6>(),
            std::make_shared<KXLightSerializer7>()};
}

// A fixture that fails to parse is recorded as a non-fatal failure tagged with its name. An empty
// pf::Value is returned so the test can still run its other checks.
pf::Value fixture(const std::string& name) {
    auto value = objectFromJSONString(serializerfixtures::fixtureText("lights/" + name));
    EXPECT_TRUE(value) << name;
    return value.value_or(pf::Value());
}

// Text that does not parse quietly becomes an empty pf::Value, so an expected body is compared
// against that value instead of stopping the test.
pf::Value json(const char* text) { return objectFromJSONString(text).value_or(pf::Value()); }

// A null error maps to "" so tests can compare messages without checking for null first.
std::string message(const pf::ErrorPtr& error) {
    return error ? error->localizedDescription() : "";
}

// Checks each capability flag on all seven versions from a table. A new flag or version means a
// new row or one more character in each expected string.
TEST(KXLightSerializerTest, FlagsPerVersion) {
    struct Row {
        const char* name;
        std::function<bool(const KXLightSerializer&)> flag;
        // The character at index v is 'Y' when version v + 1 must return true, so "NNYYYYY" means
        // only versions 3 to 7.
        const char* expected;  // versions 1..7
    };
    const Row rows[] = {
        {"canFetchAll", [](const auto& s) { return s.canFetchAll(); }, "NNYYYYY"},
        {"canCreate", [](const auto& s) { return s.canCreate(); }, "NYYYYYY"},
        {"canRead", [](const auto& s) { return s.canRead(); }, "YYYYYYY"},
        {"canUpdate", [](const auto& s) { return s.canUpdate(); }, "YYYYYYY"},
        {"canDelete", [](const auto& s) { return s.canDelete(); }, "NNNNNYY"},
        {"canLightStateCreate", [](const auto& s) { return s.canLightStateCreate(); }, "NYYYYYY"},
        {"canLightStateRead", [](const auto& s) { return s.canLightStateRead(); }, "YYYYYYY"},
        {"canLightStateUpdate", [](const auto& s) { return s.canLightStateUpdate(); }, "YYYYYYY"},
        {"canLightStateDelete", [](const auto& s) { return s.canLightStateDelete(); }, "NNNNNNN"},
        {"supportsMultiLightLuminaires",
         [](const auto& s) { return s.supportsMultiLightLuminaires(); }, "NNNYYYY"},
        {"validateAPIWithLight", [](const auto& s) { return s.validateAPIWithLight(KXLight()); },
         "YYYYYYY"},
        {"validateAPIWithLightState",
         [](const auto& s) { return s.validateAPIWithLightState(KXLightState()); }, "YYYYYYY"},
        {"createFindLightWithSerialsPacket",
         [](const auto& s) { return s.createFindLightWithSerialsPacket({}).has_value(); },
         "NYYYYYY"},
    };
    auto versions = allVersions();
    for (const Row& row : rows) {
        for (std::size_t v = 0; v < versions.size(); ++v) {
            SCOPED_TRACE(std::string(row.name) + " version " + std::to_string(v + 1));
            // The trace names the flag and the version, so a failing cell can be found in the
            // table.
            EXPECT_EQ(row.flag(*versions[v]), row.expected[v] == 'Y');
        }
    }
    // Every version returns nothing for user-created luminaires, even with empty maps.
    for (const auto& serializer : versions) {
        EXPECT_FALSE(serializer->extractUserCreatedLuminairesFromResources({}, {}));
    }
}

// Checks that versions 1 to 4 and 5 to 7 write the same keys except the "_inc" increment keys. It
// also checks that update and create bodies are equal.
TEST(KXLightSerializerTest, LightStateBodies) {
    struct Case {
        const char* name;
        std::function<void(KXLightState&)> setUp;
        const char* oldBody;  // versions 1 to 4
        const char* newBody;  // versions 5 to 7
    };
    // The expected bodies show these rules: x alone writes no "xy"; reachable and colormode are
    // never sent; an alert value outside the enum is dropped; a lone x increment writes no
    // "xy_inc"; and an x and y increment pair is written as an array beside absolute values.
    const Case cases[] = {
        {"nothing set", [](KXLightState&) {}, "{}", "{}"},
        {"all-off", [](KXLightState& s) { s.setOnBool(false); }, R"({"on": false})",
         R"({"on": false})"},
        {"x without y", [](KXLightState& s) { s.setX(0.3); }, "{}", "{}"},
        {"xy in order",
         [](KXLightState& s) {
             s.setX(0.3);
             s.setY(0.4);
         },
         R"({"xy": [0.3, 0.4]})", R"({"xy": [0.3, 0.4]})"},
        {"alert and effect 0", [](KXLightState& s) { s.setBrightness(10); }, R"({"bri": 10})",
         R"({"bri": 10})"},
        {"lselect, colorloop, transition; never reachable or colormode",
         [](KXLightState& s) {
             s.setAlert(KXLightAlertMode::LSelect);
             s.setEffect(KXLightEffectMode::Colorloop);
             s.setTransitionTime(4);
             s.setReachable(true);
             s.setColormode(KXLightColorMode::HS);
         },
         R"({"alert": "lselect", "effect": "colorloop", "transitiontime": 4})",
         R"({"alert": "lselect", "effect": "colorloop", "transitiontime": 4})"},
        {"invalid modes are not written",
         [](KXLightState& s) {
             s.setAlert(static_cast<KXLightAlertMode>(7));
             s.setEffect(KXLightEffectMode::None);
         },
         R"({"effect": "none"})", R"({"effect": "none"})"},
        {"increments",
         [](KXLightState& s) {
             s.setBrightnessIncrement(20);
             s.setHueIncrement(-5);
             s.setSaturationIncrement(3);
             s.setCtIncrement(1);
             s.setXIncrement(0.1);
         },
         "{}", R"({"bri_inc": 20, "hue_inc": -5, "sat_inc": 3, "ct_inc": 1})"},
        {"xy increments beside absolute values",
         [](KXLightState& s) {
             s.setHue(100);
             s.setXIncrement(0.1);
             s.setYIncrement(-0.1);
         },
         R"({"hue": 100})", R"({"hue": 100, "xy_inc": [0.1, -0.1]})"},
    };
    auto versions = allVersions();
    for (const Case& c : cases) {
        // One state serves all seven versions, so building a body must not change the state.
        KXLightState state;
        c.setUp(state);
        for (std::size_t v = 0; v < versions.size(); ++v) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(v + 1));
            // Indices 0 to 3 are versions 1 to 4, which take the old body.
            pf::Value expected = json(v < 4 ? c.oldBody : c.newBody);
            // Each body is wrapped in pf::Value and compared with parsed JSON, so key order in the
            // expected text does not matter.
            EXPECT_EQ(pf::Value(*versions[v]->updateLightStatePacket(state)), expected);
            EXPECT_EQ(pf::Value(*versions[v]->createLightStatePacket(state)), expected);
        }
    }
}

// The set value is true, and the check is that "on" is still a boolean in the body. EXPECT_EQ
// against JSON might not catch it if "on" came out as the number 1.
TEST(KXLightSerializerTest, BooleanOnStaysABoolean) {
    KXLightState state;
    state.setOnBool(true);
    auto body = KXLightSerializer1().createLightStatePacket(state);
    EXPECT_TRUE(body->at("on").isBoolean());
}

// An unchanged light gives an empty dictionary, and a name alone gives only "name". Both serial
// bodies put the serials under "deviceid" in the given order.
TEST(KXLightSerializerTest, OtherBodies) {
    KXLightSerializer1 serializer;
    KXLight light;
    EXPECT_EQ(pf::Value(*serializer.updateLightPacket(light)), pf::Value(pf::Dictionary{}));
    light.setName("Hall");
    EXPECT_EQ(pf::Value(*serializer.updateLightPacket(light)), json(R"({"name": "Hall"})"));
    pf::Array serials{"ABC123", "DEF456"};
    EXPECT_EQ(pf::Value(*serializer.getLightSearchWithSerialsPacket(serials)),
              json(R"({"deviceid": ["ABC123", "DEF456"]})"));
    EXPECT_EQ(pf::Value(*KXLightSerializer2().createFindLightWithSerialsPacket(serials)),
              json(R"({"deviceid": ["ABC123", "DEF456"]})"));
}

// In the partial fixture, entries "1" and "5" parse and "2", "3" and "4" fail. The list still
// holds the good lights, and one top-level error (code 1) carries a sub-error per failed id.
TEST(KXLightSerializerTest, ListKeepsWhatParsedAndNamesTheFailures) {
    pf::Value reply = fixture("lights_partial.json");
    std::shared_ptr<KXParseError> error;
    auto lights = KXLightSerializer1().parseLightList(reply, &error);
    ASSERT_TRUE(lights);
    ASSERT_EQ(lights->size(), 2u);
    EXPECT_EQ((*lights)[0]->identifier(), "1");
    EXPECT_EQ((*lights)[1]->identifier(), "5");

    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->domain(), KXErrorDomain);
    EXPECT_EQ(message(error),
              "Error parsing lights: not all light resources could be retrieved because one or "
              "more parsing errors occurred");
    // The failed ids come back in order, and the sub-errors follow that same order.
    EXPECT_EQ(error->getResourceIDsOfSubErrors(), (std::vector<std::string>{"2", "3", "4"}));
    auto subErrors = error->getSubErrors();
    ASSERT_EQ(subErrors.size(), 3u);
    auto missingName = std::dynamic_pointer_cast<const KXParseError>(subErrors[0]);
    EXPECT_EQ(message(missingName), "Error parsing light (id=2): JSON is missing key 'name'");
    ASSERT_TRUE(missingName->parseValue());
    // The sub-error keeps the failing entry as text, and parsing that text again gives back the
    // fixture entry itself.
    EXPECT_EQ(objectFromJSONString(*missingName->parseValue()), *reply.find("2"));
    // For "3" the message comes from the light-state parser, so it names no light id even though
    // the sub-error is filed under "3".
    EXPECT_EQ(message(subErrors[1]),
              "Error parsing light state: JSON cannot be parsed to dictionary");
    EXPECT_EQ(message(subErrors[2]),
              "Error parsing light (id=4): JSON cannot be parsed to dictionary");
}

// Only two things change across versions 4 to 7: the manufacturer name appears from version 5, and
// both unique ids appear from version 7. Every other field and the whole light state parse the
// same way.
TEST(KXLightSerializerTest, ParsesLightFieldsPerVersion) {
    pf::Value entry = *fixture("lights_partial.json").find("1");
    struct Case {
        std::shared_ptr<KXLightSerializer> serializer;
        bool manufacturer, uniqueIds;
    };
    const Case cases[] = {
        {std::make_shared<KXLightSerializer4>(), false, false},
        {std::make_shared<KXLightSerializer5>(), true, false},
        {std::make_shared<KXLightSerializer6>(), true, false},
        {std::make_shared<KXLightSerializer7>(), true, true},
    };
    for (const Case& c : cases) {
        // className() is reached through KXSerializer, so the pointer is cast before it is traced.
        SCOPED_TRACE(std::dynamic_pointer_cast<KXSerializer>(c.serializer)->className());
        std::shared_ptr<KXParseError> error;
        auto light = c.serializer->parseLight(entry, "1", &error);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(light->name(), "Hall");
        EXPECT_EQ(light->type(), KXLightType::ExtendedColor);
        EXPECT_EQ(light->modelNumber(), "CVC201");
        EXPECT_EQ(light->versionNumber(), "66009461");
        EXPECT_EQ(light->manufacturerName().has_value(), c.manufacturer);
        EXPECT_EQ(light->uniqueId().has_value(), c.uniqueIds);
        EXPECT_EQ(light->luminaireUniqueId().has_value(), c.uniqueIds);
        const auto& state = *light->lightState();
        EXPECT_EQ(state.on(), KXNumber(true));
        EXPECT_EQ(state.brightness(), KXNumber(144));
        EXPECT_EQ(state.x(), KXNumber(0.5128));
        EXPECT_EQ(state.y(), KXNumber(0.4147));
        EXPECT_EQ(state.alert(), KXLightAlertMode::None);
        EXPECT_EQ(state.effect(), KXLightEffectMode::Colorloop);
        EXPECT_EQ(state.colormode(), KXLightColorMode::XY);
        EXPECT_EQ(state.reachable(), KXNumber(true));
        EXPECT_EQ(state.transitionTime(), KXNumber(4));
    }
}

// In entry "5" some fields have the wrong JSON type. The light is kept, and each such field is
// dropped or left Unknown.
TEST(KXLightSerializerTest, MistypedFieldsAreSkipped) {
    pf::Value entry = *fixture("lights_partial.json").find("5");
    auto light = KXLightSerializer7().parseLight(entry, "5", nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->type(), KXLightType::Unknown);
    EXPECT_FALSE(light->modelNumber());
    ASSERT_NE(light->lightState(), nullptr);
    EXPECT_FALSE(light->lightState()->brightness());
    EXPECT_FALSE(light->lightState()->x());
    EXPECT_FALSE(light->lightState()->y());
    EXPECT_FALSE(light->lightState()->on());  // null members are dropped by the reader

    // A name that is not a string is left out; the light is kept (a missing name fails).
    std::shared_ptr<KXParseError> error;
    // A name of the wrong type is dropped without an error, but a missing "name" key rejects the
    // light and fills the slot.
    auto nameless = KXLightSerializer1().parseLight(json(R"({"name": 5})"), "9", &error);
    ASSERT_NE(nameless, nullptr);
    EXPECT_FALSE(nameless->name());
    EXPECT_FALSE(error);
    // The same slot is reused: it is still null from the previous call, so this call alone sets
    // the message below.
    EXPECT_EQ(KXLightSerializer1().parseLight(json(R"({"type": "x"})"), "9", &error), nullptr);
    EXPECT_EQ(message(error), "Error parsing light (id=9): JSON is missing key 'name'");
}

// Each case parses one light-state object with version 1. The cases show that "xy" needs exactly
// two elements, unknown mode strings or non-strings become Unknown, and out-of-range numbers are
// kept.
TEST(KXLightSerializerTest, LightStateParseCases) {
    struct Case {
        const char* json;
        std::function<void(const KXLightState&)> check;
    };
    const Case cases[] = {
        {R"({"xy": [0.1, 0.2, 0.3]})", [](const auto& s) { EXPECT_FALSE(s.x() || s.y()); }},
        {R"({"xy": [0.1]})", [](const auto& s) { EXPECT_FALSE(s.x() || s.y()); }},
        {R"({"transitiontime": 4})",
         [](const auto& s) { EXPECT_EQ(s.transitionTime(), KXNumber(4)); }},
        {R"({"colormode": "hs"})",
         [](const auto& s) { EXPECT_EQ(s.colormode(), KXLightColorMode::HS); }},
        {R"({"colormode": "rgb", "alert": "blink", "effect": 2})",
         [](const auto& s) {
             EXPECT_EQ(s.colormode(), KXLightColorMode::Unknown);
             EXPECT_EQ(s.alert(), KXLightAlertMode::Unknown);
             EXPECT_EQ(s.effect(), KXLightEffectMode::Unknown);
         }},
        {R"({"bri": 300, "hue": -1})",  // stored as given; validation reports them
         [](const auto& s) {
             EXPECT_EQ(s.brightness(), KXNumber(300));
             EXPECT_EQ(s.validate().size(), 2u);
         }},
        {R"({"bri_inc": 5, "reachable": false})",
         [](const auto& s) {
             // Version 1 does not read "bri_inc", even though a later version writes it.
             // "reachable" is read.
             EXPECT_FALSE(s.brightnessIncrement());
             EXPECT_EQ(s.reachable(), KXNumber(false));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto state = KXLightSerializer1().parseLightState(json(c.json), nullptr);
        ASSERT_NE(state, nullptr);
        c.check(*state);
    }
    std::shared_ptr<KXParseError> error;
    // A non-dictionary gives no state. The error has no resource id because parseLightState is
    // given none.
    EXPECT_EQ(KXLightSerializer1().parseLightState(pf::Value("on"), &error), nullptr);
    EXPECT_EQ(message(error), "Error parsing light state: JSON cannot be parsed to dictionary");
    EXPECT_FALSE(error->resourceID());
}

// Round trip through the version 5 body. Reachable and colormode stay unset because the body never
// carries them, and isEqual could not hold otherwise.
TEST(KXLightSerializerTest, BodyReadsBackAsTheSameState) {
    KXLightState state;
    state.setOnBool(true);
    state.setBrightness(200);
    state.setHue(1000);
    state.setSaturation(100);
    state.setCt(300);
    state.setX(0.25);
    state.setY(0.75);
    state.setAlert(KXLightAlertMode::Select);
    state.setEffect(KXLightEffectMode::None);
    state.setTransitionTime(10);
    KXLightSerializer5 serializer;
    // The body goes through real JSON text, so number and boolean types must survive
    // serialization.
    auto text = JSONString(*serializer.updateLightStatePacket(state));
    auto back = serializer.parseLightState(objectFromJSONString(text).value(), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(state)) << text;
}

TEST(KXLightSerializerTest, ListEdgeCases) {
    std::shared_ptr<KXParseError> error;
    // An empty dictionary is a valid empty list with no error.
    auto empty = KXLightSerializer3().parseLightList(pf::Value(pf::Dictionary{}), &error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(error, nullptr);

    // A top-level array fails the whole list with a single error and no sub-errors.
    EXPECT_FALSE(KXLightSerializer3().parseLightList(pf::Value(pf::Array{}), &error));
    EXPECT_EQ(message(error), "Error parsing lights: JSON cannot be parsed to dictionary");
    EXPECT_TRUE(error->getSubErrors().empty());

    // Without a slot the partial result still comes back.
    auto lights = KXLightSerializer1().parseLightList(fixture("lights_partial.json"), nullptr);
    ASSERT_TRUE(lights);
    EXPECT_EQ(lights->size(), 2u);
}

// parseNewFoundLightsList reports through a callback, and the running count checks it is called
// exactly once per call. The fixture's light ids map to their names, and "lastscan" is passed
// through as a raw value.
TEST(KXLightSerializerTest, NewFoundLights) {
    int calls = 0;
    KXLightSerializer2().parseNewFoundLightsList(
        fixture("newlights.json"), [&](auto lights, auto lastScan, auto error) {
            ++calls;
            EXPECT_EQ(error, nullptr);
            ASSERT_TRUE(lights);
            EXPECT_EQ(pf::Value(*lights), json(R"({"7": "Bed lamp 7", "8": "Bed lamp 8"})"));
            EXPECT_EQ(lastScan, pf::Value("2012-10-29T12:00:00"));
        });
    EXPECT_EQ(calls, 1);

    KXLightSerializer1().parseNewFoundLightsList(
        json(R"({"lastscan": "active"})"), [&](auto lights, auto lastScan, auto error) {
            ++calls;
            EXPECT_EQ(error, nullptr);
            // With only "lastscan", the map is empty rather than null.
            EXPECT_EQ(pf::Value(*lights), pf::Value(pf::Dictionary{}));
            EXPECT_EQ(lastScan, pf::Value("active"));
        });
    KXLightSerializer1().parseNewFoundLightsList(
        pf::Value(3), [&](auto lights, auto lastScan, auto error) {
            ++calls;
            EXPECT_FALSE(lights);
            EXPECT_FALSE(lastScan);
            EXPECT_EQ(message(error),
                      "Error parsing new found lights: JSON cannot be parsed to dictionary");
        });
    EXPECT_EQ(calls, 3);
}

}  // namespace
