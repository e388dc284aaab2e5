/*
 * Assembles a large bridge state for tests and benchmarks out of JSON fixtures belonging to the
 * serializers. It adjusts a few configuration fields and fills groups, scenes, schedules, sensors
 * and rules by repeating fixture members up to fixed counts. all() arranges the seven resource
 * dictionaries under the top-level keys of a full-state reply, and text() serializes that reply. A
 * fixture that is missing or unparsable becomes a null value or an empty dictionary rather than
 * stopping construction.
 */
#pragma once

// The full-state reply the heartbeat's tests and benchmarks poll (header only, not for the
// SDK): 63 lights, 64 groups (a luminaire of lights 3, 4 and 5 with its two light sources
// among them), 200 scenes, 100 schedules, 60 sensors of every kind, 50 rules, and a
// configuration at the given address, built from the serializers' fixtures. Needs
// KX_SOURCE_DIR.

#include <fstream>
#include <sstream>
#include <string>

#include "platform/Json.h"
#include "platform/Value.h"

namespace kxtest {

// Written into the configuration's "bridgeid" field.
inline constexpr const char* kHeartbeatBridgeId = "0A1122FFFE1A2B3C";

// A fixture of the serializers' tests; null when it cannot be read.
inline pf::Value serializerFixture(const std::string& relative) {
    // A path made from KX_SOURCE_DIR and the fixture directory. A file that cannot be opened gives
    // empty text, which does not parse.
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/sdk/ResourceSerializers/fixtures/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    // Text that is not valid JSON also yields a null value.
    return pf::json::read(text.str()).value_or(pf::Value());
}

struct HeartbeatFullState {
    pf::Dictionary config, lights, groups, scenes, schedules, sensors, rules;

    // `address` replaces the fixture's "ipaddress"; the bridge id, software version and API
    // version are overwritten as well.
    explicit HeartbeatFullState(const std::string& address) {
        config = dictionaryOf(serializerFixture("model2/config.json"));
        config["ipaddress"] = address;
        config["bridgeid"] = kHeartbeatBridgeId;
        config["swversion"] = "01031131";
        config["apiversion"] = "1.10.0";
        lights = dictionaryOf(serializerFixture("lights/lights63.json"));
        // Groups 1 to 60 are identical light groups, each holding lights 1 and 2.
        for (int i = 1; i <= 60; ++i) {
            groups[std::to_string(i)] =
                pf::Value::makeDictionary({{"name", "Room " + std::to_string(i)},
                                           {"lights", pf::Value::makeArray({"1", "2"})},
                                           {"type", "LightGroup"}});
        }
        // Only groups 61 to 63 carry "uniqueid", and only 61 carries "modelid". Sources 62 and 63
        // split the luminaire's lights 3, 4 and 5 between them.
        groups["61"] = pf::Value::makeDictionary({{"name", "Beyond"},
                                                  {"lights", pf::Value::makeArray({"3", "4", "5"})},
                                                  {"type", "Luminaire"},
                                                  {"modelid", "CVL1002"},
                                                  {"uniqueid", "u61"}});
        groups["62"] = pf::Value::makeDictionary({{"name", "Up"},
                                                  {"lights", pf::Value::makeArray({"4", "5"})},
                                                  {"type", "LightSource"},
                                                  {"uniqueid", "u62"}});
        groups["63"] = pf::Value::makeDictionary({{"name", "Down"},
                                                  {"lights", pf::Value::makeArray({"3"})},
                                                  {"type", "LightSource"},
                                                  {"uniqueid", "u63"}});
        // A plain group that spans lights 1 and 6, which lie outside the luminaire.
        groups["64"] = pf::Value::makeDictionary({{"name", "All"},
                                                  {"lights", pf::Value::makeArray({"1", "6"})},
                                                  {"type", "LightGroup"}});
        // 200 copies of scene "s2", keyed "scene1" to "scene200". Schedules and rules get plain
        // numeric keys.
        scenes = replicate(serializerFixture("model2/scenes.json"), "s2", 200, "scene");
        schedules = replicate(serializerFixture("model2/schedules.json"), "1", 100);
        const pf::Value sensorKinds = serializerFixture("sensors/sensors_partial.json");
        for (int i = 1; i <= 60; ++i) {
            // Cycles through kinds "1" to "10": sensor 1 takes kind "1", sensor 10 takes kind
            // "10", and sensor 11 takes kind "1" again. A missing kind gives a null sensor.
            const pf::Value* kind = sensorKinds.find(std::to_string(1 + (i - 1) % 10));
            sensors[std::to_string(i)] = kind ? *kind : pf::Value();
        }
        rules = replicate(serializerFixture("rules/rules.json"), "1", 50);
    }

    // Holds the four members a full-state check requires (config, lights, groups, schedules) and
    // the three it may do without.
    pf::Dictionary all() const {
        return {{"config", config},       {"lights", lights}, {"groups", groups},
                {"schedules", schedules}, {"scenes", scenes}, {"sensors", sensors},
                {"rules", rules}};
    }
    // Gives an empty string if serialization fails.
    std::string text() const { return pf::json::write(pf::Value(all())).value_or(""); }

    // A value that is not a dictionary, such as the null of an unread fixture, gives an empty
    // dictionary.
    static pf::Dictionary dictionaryOf(const pf::Value& value) {
        const pf::Dictionary* dictionary = value.dictionary();
        return dictionary ? *dictionary : pf::Dictionary();
    }
    // `count` copies of one member under the identifiers prefix1 ... prefixN.
    static pf::Dictionary replicate(const pf::Value& source, const std::string& key, int count,
                                    const std::string& prefix = "") {
        pf::Dictionary out;
        // If `key` is absent, the result still has `count` entries, all null.
        const pf::Value* member = source.find(key);
        for (int i = 1; i <= count; ++i) {
            out[prefix + std::to_string(i)] = member ? *member : pf::Value();
        }
        return out;
    }
};

}  // namespace kxtest
