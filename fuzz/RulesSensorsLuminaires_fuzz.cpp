// Feeds arbitrary bytes, read as JSON, to the rule parsers of every version, the sensor list,
// sensor and new-found sensor parsers, and the luminaire extraction (the JSON read as a
// poll's lights and groups, under "lights" and "groups" or as both), then builds the bodies
// of what they return and archives it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Json.h"
#include "platform/KeyedArchiver.h"
#include "sdk/ResourceSerializers/KXGroupSerializer3.h"
#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/ResourceSerializers/KXRuleSerializer3.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer2.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXSensor.h"
#include "sdk/model/ModelClasses.h"

namespace {

// For each rule version, a parsed list drives packet building, a copy compared with its source and
// archiving; the condition and action parsers then get the whole JSON regardless of whether the
// list parsed.
template <typename Serializer>
void rules(const pf::Value& json) {
    const Serializer serializer;
    std::shared_ptr<KXParseError> error;
    if (auto list = serializer.parseRulesList(json, &error)) {
        for (const auto& rule : *list) {
            (void)serializer.createRulePacket(*rule, nullptr);
            (void)rule->copy()->isEqual(*rule);
            (void)rule->description();
            (void)pf::KeyedArchiver::archivedDataWithRootObject(rule);
        }
    }
    (void)serializer.parseRuleCondition(json, nullptr);
    (void)serializer.parseRuleAction(json, nullptr);
}

// Sensors use version 2 of the serializer only; each parsed sensor is validated, packed both ways,
// copied and archived.
void sensors(const pf::Value& json) {
    const KXSensorSerializer2 serializer;
    std::shared_ptr<KXParseError> error;
    if (auto list = serializer.parseSensorList(json, &error)) {
        for (const auto& sensor : *list) {
            (void)serializer.validateAPIWithSensor(*sensor);
            (void)serializer.createSensorPacket(*sensor);
            (void)serializer.updateSensorPacket(*sensor);
            (void)sensor->description();
            // Merging a sensor into its own copy exercises merge with identical fields on both
            // sides.
            auto copy = sensor->copy();
            copy->merge(*sensor);
            (void)pf::KeyedArchiver::archivedDataWithRootObject(sensor);
        }
    }
    // The callback ignores what it receives, so only the parsing of new-found sensors is under
    // test.
    serializer.parseNewFoundSensorsList(json,
                                        [](std::optional<pf::Dictionary>, std::optional<pf::Value>,
                                           std::shared_ptr<KXParseError>) {});
}

// Looks for "lights" and "groups" keys and falls back to the whole JSON for either one missing, so
// a single object can stand for both lists.
void luminaires(const pf::Value& json) {
    const pf::Value* lightsJson = json.find("lights");
    const pf::Value* groupsJson = json.find("groups");
    const KXLightSerializer7 lightSerializer;
    const KXGroupSerializer3 groupSerializer;
    auto lights = lightSerializer.parseLightList(lightsJson ? *lightsJson : json, nullptr);
    auto groups = groupSerializer.parseGroupList(groupsJson ? *groupsJson : json, nullptr);
    KXLightSerializer::LightMap lightMap;
    KXLightSerializer::GroupMap groupMap;
    if (lights) {
        // A light without an identifier is keyed by the empty string, and a later light with the
        // same key replaces an earlier one; for example two unnamed lights leave one entry.
        for (const auto& light : *lights) lightMap[light->identifier().value_or("")] = light;
    }
    if (groups) {
        for (const auto& group : *groups) groupMap[group->identifier().value_or("")] = group;
    }
    // The maps, not the lists, feed the extraction, so entries replaced above never reach it.
    auto found = lightSerializer.extractFactoryLuminairesFromResources(lightMap, groupMap);
    for (const auto& luminaire : *found) {
        (void)luminaire->nonNullLightPoints();
        (void)pf::KeyedArchiver::archivedDataWithRootObject(luminaire);
    }
    auto keyed = luminairesByIdentifier(*found);
    // Removes each light id from every luminaire, so luminaires are driven down to their remaining
    // lights, possibly none.
    for (const auto& [id, luminaire] : lightMap) {
        for (auto& [key, each] : keyed) (void)each->removeLightWithId(id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Class registration comes first on every input, before any keyed archiving in the helpers.
    registerModelClasses();
    auto json = pf::json::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    rules<KXRuleSerializer1>(*json);
    rules<KXRuleSerializer2>(*json);
    rules<KXRuleSerializer3>(*json);
    sensors(*json);
    luminaires(*json);
    return 0;
}
