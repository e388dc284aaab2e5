/*
 * Routes every sensor operation by the sensor's bridge type. A fixed table maps each type text to
 * a shared instance of its type serializer, and each public method looks that serializer up and
 * forwards to it, falling back to nothing, null or false when the type is absent or in no row.
 * Parsing first checks that the reply is a dictionary with a text "type", then hands the whole
 * value to the serializer it found. Validating a whole sensor chains one serializer's sensor,
 * state and configuration checks.
 */
#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer1.h"

#include <functional>
#include <string_view>

#include "logging/KXLogging.h"
#include "platform/Format.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/ResourceSerializers/Sensors/KXDaylightSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXGenericFlagSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXGenericStatusSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXGeofenceSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXHumiditySensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXOpenCloseSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXPresenceSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXSwitchSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXTemperatureSensorSerializer1.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXSensor.h"

using namespace kx_serializer;

namespace {

// Type serializers are stateless: one instance of each serves every sensor.
template <typename T>
std::shared_ptr<KXSensorTypeSerializer1> make() {
    // A function-local static is built once, on the first call, and the language makes that
    // initialization thread-safe. Every later call, from any row naming the same class, returns
    // that same object, so CLIPSwitch, ZLLSwitch and ZGPSwitch share one switch serializer.
    static const std::shared_ptr<KXSensorTypeSerializer1> instance = std::make_shared<T>();
    return instance;
}

// A row pairs a type text with a plain function pointer, which keeps the table constexpr; a
// serializer is only made when its function is first called.
struct TypeRow {
    std::string_view type;
    std::shared_ptr<KXSensorTypeSerializer1> (*create)();
};

// Compared exactly, in this order; the first match wins.
constexpr TypeRow kTypeMap[] = {
    {"CLIPGenericFlag", make<KXGenericFlagSensorSerializer1>},
    {"CLIPGenericStatus", make<KXGenericStatusSensorSerializer1>},
    {"CLIPSwitch", make<KXSwitchSensorSerializer1>},
    {"ZLLSwitch", make<KXSwitchSensorSerializer1>},
    {"ZGPSwitch", make<KXSwitchSensorSerializer1>},
    {"CLIPOpenClose", make<KXOpenCloseSensorSerializer1>},
    {"ZLLOpenClose", make<KXOpenCloseSensorSerializer1>},
    {"ZLLPresence", make<KXPresenceSensorSerializer1>},
    {"CLIPPresence", make<KXPresenceSensorSerializer1>},
    {"Geofence", make<KXGeofenceSensorSerializer1>},
    {"CLIPTemperature", make<KXTemperatureSensorSerializer1>},
    {"ZLLTemperature", make<KXTemperatureSensorSerializer1>},
    {"CLIPHumidity", make<KXHumiditySensorSerializer1>},
    {"ZLLHumidity", make<KXHumiditySensorSerializer1>},
    {"Daylight", make<KXDaylightSensorSerializer1>},
};

// The answer of the type's serializer, or the fallback when the type has none.
template <typename Result>
Result ask(const std::optional<std::string>& type,
           const std::function<Result(const KXSensorTypeSerializer1&)>& question, Result fallback) {
    // The lookup is repeated on every call, and with no serializer the lambda never runs: for
    // "Foo" the fallback comes back at once.
    auto serializer = KXSensorSerializer1::getTypeSpecificSerializer(type);
    return serializer ? question(*serializer) : fallback;
}

}  // namespace

std::shared_ptr<KXSensorTypeSerializer1> KXSensorSerializer1::getTypeSpecificSerializer(
    const std::optional<std::string>& sensorType) {
    // An absent type gives null before the scan; a present one must match a row exactly, case
    // included, so "zllswitch" finds nothing.
    if (!sensorType) return nullptr;
    for (const TypeRow& row : kTypeMap) {
        if (row.type == *sensorType) return row.create();
    }
    return nullptr;
}

std::optional<pf::Dictionary> KXSensorSerializer1::getSensorsSearchWithSerialsPacket(
    const pf::Array& serials) const {
    // The serials go in unchanged, with no check on their contents or count: ["A1","B2"] gives
    // {"deviceid":["A1","B2"]}.
    return pf::Dictionary{{"deviceid", pf::Value(serials)}};
}

std::optional<pf::Dictionary> KXSensorSerializer1::createSensorPacket(
    const KXSensor& sensor) const {
    return ask<std::optional<pf::Dictionary>>(
        sensor.type(), [&](const auto& s) { return s.createSensorPacket(sensor); }, std::nullopt);
}

std::optional<pf::Dictionary> KXSensorSerializer1::updateSensorPacket(
    const KXSensor& sensor) const {
    return ask<std::optional<pf::Dictionary>>(
        sensor.type(), [&](const auto& s) { return s.updateSensorPacket(sensor); }, std::nullopt);
}

std::optional<pf::Dictionary> KXSensorSerializer1::createSensorStatePacket(
    const KXSensorState& state, const std::string& sensorType) const {
    // The type text is wrapped in an optional for the lookup. The state or configuration object
    // never picks the serializer, so a wrong type text selects another kind's body.
    return ask<std::optional<pf::Dictionary>>(
        sensorType, [&](const auto& s) { return s.createSensorStatePacket(state, sensorType); },
        std::nullopt);
}

std::optional<pf::Dictionary> KXSensorSerializer1::createSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    return ask<std::optional<pf::Dictionary>>(
        sensorType, [&](const auto& s) { return s.createSensorConfigPacket(config, sensorType); },
        std::nullopt);
}

std::optional<pf::Dictionary> KXSensorSerializer1::updateSensorStatePacket(
    const KXSensorState& state, const std::string& sensorType) const {
    return ask<std::optional<pf::Dictionary>>(
        sensorType, [&](const auto& s) { return s.updateSensorStatePacket(state, sensorType); },
        std::nullopt);
}

std::optional<pf::Dictionary> KXSensorSerializer1::updateSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    return ask<std::optional<pf::Dictionary>>(
        sensorType, [&](const auto& s) { return s.updateSensorConfigPacket(config, sensorType); },
        std::nullopt);
}

std::optional<std::vector<std::shared_ptr<KXSensor>>> KXSensorSerializer1::parseSensorList(
    const pf::Value& json, KXParseErrorSlot error) const {
    // Each entry goes through parseSensor below. For an unknown type it returns null without
    // storing an error, so that entry drops out of the list without adding to the aggregate error.
    // The two texts are the errors for a non-dictionary reply and for failed entries.
    return parseIdKeyedList<KXSensor>(
        json, error,
        [this](const pf::Value& item, const std::string& key, KXParseErrorSlot itemError) {
            return parseSensor(item, key, itemError);
        },
        "Error parsing sensors: JSON cannot be parsed to dictionary",
        "Error parsing sensors: not all sensor resources could be retrieved because one or more "
        "parsing errors occurred");
}

std::shared_ptr<KXSensor> KXSensorSerializer1::parseSensor(const pf::Value& json,
                                                           const std::string& sensorId,
                                                           KXParseErrorSlot error) const {
    // The dictionary check must come first, because the "type" lookup needs a dictionary.
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error, KXSensorTypeSerializer1::notDictionaryError(sensorId));
        return nullptr;
    }
    // The error for a missing type carries the sensor's own JSON value as well as its id.
    const std::optional<std::string> type = stringMember(*object, "type");
    if (!type) {
        store(error,
              parseErrorWithResourceIDAndValue(
                  sensorId, json,
                  pf::format("Error parsing sensor (id=%@): JSON is missing key: type", sensorId)));
        return nullptr;
    }
    auto serializer = getTypeSpecificSerializer(type);
    // An unknown type is no parse error: it is only logged at info level and left out.
    if (!serializer) {
        // The bridge's text goes in only as an argument, never as the format.
        KX_LOG(kLGLogFlagInfo, "Could not parse sensor (id=%@): Unknown sensor type: %@", sensorId,
               *type);
        return nullptr;
    }
    // The type serializer parses the whole value again, common fields included, and stores its own
    // errors, such as a missing name or a state that is no dictionary.
    return serializer->parseSensor(json, sensorId, error);
}

void KXSensorSerializer1::parseNewFoundSensorsList(
    const pf::Value& json, const NewFoundSensorsCompletion& completionHandler) const {
    parseNewFoundList(json, completionHandler,
                      "Error parsing new found sensors: JSON cannot be parsed to dictionary");
}

// Requires a mapped type. The state and configuration checks run only when those parts are present
// and only while the earlier checks passed. type() is known to hold a value here, since a
// serializer is only found for a present type.
bool KXSensorSerializer1::validateAPIWithSensor(const KXSensor& sensor) const {
    auto serializer = getTypeSpecificSerializer(sensor.type());
    if (!serializer) return false;
    bool answer = serializer->validateAPIWithSensor(sensor);
    if (answer && sensor.state()) {
        answer = serializer->validateAPIWithSensorState(*sensor.state(), *sensor.type());
    }
    if (answer && sensor.config()) {
        answer = serializer->validateAPIWithSensorConfig(*sensor.config(), *sensor.type());
    }
    return answer;
}

bool KXSensorSerializer1::validateAPIWithSensorConfig(const KXSensorConfig& config,
                                                      const std::string& type) const {
    // An unmapped type yields false.
    return ask<bool>(
        type, [&](const auto& s) { return s.validateAPIWithSensorConfig(config, type); }, false);
}

bool KXSensorSerializer1::validateAPIWithSensorState(const KXSensorState& state,
                                                     const std::string& type) const {
    return ask<bool>(
        type, [&](const auto& s) { return s.validateAPIWithSensorState(state, type); }, false);
}

// Generates the twelve per-type capability methods below from one body. Each forwards to the type
// serializer's method of the same name and answers false for a type in no row; the #undef keeps
// the macro name out of later code.
#define KX_ASK_TYPE(operation)                                                          \
    bool KXSensorSerializer1::operation(const std::string& sensorType) const {          \
        return ask<bool>(                                                               \
            sensorType, [&](const auto& s) { return s.operation(sensorType); }, false); \
    }
KX_ASK_TYPE(canCreate)
KX_ASK_TYPE(canRead)
KX_ASK_TYPE(canUpdate)
KX_ASK_TYPE(canDelete)
KX_ASK_TYPE(canCreateState)
KX_ASK_TYPE(canReadState)
KX_ASK_TYPE(canUpdateState)
KX_ASK_TYPE(canDeleteState)
KX_ASK_TYPE(canCreateConfig)
KX_ASK_TYPE(canReadConfig)
KX_ASK_TYPE(canUpdateConfig)
KX_ASK_TYPE(canDeleteConfig)
#undef KX_ASK_TYPE

KXSwitchKnowledgeBase KXSensorSerializer1::getSwitchKnowledgeBase() const {
    // The table comes from the switch serializer's static method, not from an instance in the map.
    return KXSwitchSensorSerializer1::getSwitchKnowledgeBase();
}
