/*
 * Turns sensors into request bodies and JSON objects back into sensors, as the shared base of the
 * per-kind sensor serializers. A create body carries identity, type, state and config; an update
 * body carries only name, state and config. The state and config bodies come from virtual methods.
 * Parsing builds its objects through the virtual initialize methods, so a subclass gets its own
 * classes without repeating the key handling. A failed parse stores its error in the given slot
 * and returns null.
 */
#include "sdk/ResourceSerializers/Sensors/KXSensorTypeSerializer1.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/Format.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXSensor.h"

using namespace kx_serializer;

// An absent value adds nothing; a present one replaces any value already under the key.
void KXSensorTypeSerializer1::putString(pf::Dictionary& body, const char* key,
                                        const std::optional<std::string>& text) {
    if (text) body.insert_or_assign(key, *text);
}

// Writes the plain value held by the KXNumber, not the wrapper.
void KXSensorTypeSerializer1::putNumber(pf::Dictionary& body, const char* key,
                                        const std::optional<KXNumber>& number) {
    if (number) body.insert_or_assign(key, number->value());
}

// The error is tied to the sensor's id so the caller can tell which item of a list failed.
std::shared_ptr<KXParseError> KXSensorTypeSerializer1::notDictionaryError(
    const std::string& sensorId) {
    return parseErrorWithResourceID(
        sensorId,
        pf::format("Error parsing sensor (id=%@): JSON cannot be parsed to dictionary", sensorId));
}

std::optional<pf::Dictionary> KXSensorTypeSerializer1::createSensorPacket(
    const KXSensor& sensor) const {
    pf::Dictionary body;
    putString(body, "name", sensor.name());
    putString(body, "manufacturername", sensor.manufacturerName());
    putString(body, "modelid", sensor.modelId());
    putString(body, "swversion", sensor.swversion());
    putString(body, "uniqueid", sensor.uniqueId());
    putString(body, "type", sensor.type());
    // A sensor without a type passes "", which is not a "CLIP" type, so its config body gets the
    // non-CLIP keys.
    const std::string type = sensor.type().value_or("");
    if (sensor.state()) {
        // A state body that comes back empty-handed still sends "state" as an empty object, so the
        // key is present whenever the sensor has a state.
        body.insert_or_assign(
            "state", createSensorStatePacket(*sensor.state(), type).value_or(pf::Dictionary{}));
    }
    if (sensor.config()) {
        body.insert_or_assign(
            "config", createSensorConfigPacket(*sensor.config(), type).value_or(pf::Dictionary{}));
    }
    return body;
}

// Identity keys are left out; only the name, state and config can change on an existing sensor.
std::optional<pf::Dictionary> KXSensorTypeSerializer1::updateSensorPacket(
    const KXSensor& sensor) const {
    pf::Dictionary body;
    putString(body, "name", sensor.name());
    const std::string type = sensor.type().value_or("");
    if (sensor.state()) {
        body.insert_or_assign(
            "state", updateSensorStatePacket(*sensor.state(), type).value_or(pf::Dictionary{}));
    }
    if (sensor.config()) {
        body.insert_or_assign(
            "config", updateSensorConfigPacket(*sensor.config(), type).value_or(pf::Dictionary{}));
    }
    return body;
}

std::optional<pf::Dictionary> KXSensorTypeSerializer1::createSensorStatePacket(
    const KXSensorState&, const std::string&) const {
    // Always an empty object here, so a kind that adds no state keys sends "state": {}.
    return pf::Dictionary{};
}

std::optional<pf::Dictionary> KXSensorTypeSerializer1::updateSensorStatePacket(
    const KXSensorState&, const std::string&) const {
    return pf::Dictionary{};
}

// "on" goes into every body. For type "CLIPSwitch" the body is on, battery and url; for
// "ZLLSwitch" it is on, alert and usertest. Unset values are skipped either way.
std::optional<pf::Dictionary> KXSensorTypeSerializer1::createSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    pf::Dictionary body;
    putNumber(body, "on", config.on());
    if (isCLIP(sensorType)) {
        putNumber(body, "battery", config.battery());
        putString(body, "url", config.url());
    } else {
        switch (config.alert()) {
            case KXLightAlertMode::None:
                body.emplace("alert", "none");
                break;
            case KXLightAlertMode::Select:
                body.emplace("alert", "select");
                break;
            case KXLightAlertMode::LSelect:
                body.emplace("alert", "lselect");
                break;
            // Unknown and any other alert mode leave "alert" out rather than sending a value.
            default:
                break;
        }
        putNumber(body, "usertest", config.usertest());
    }
    return body;
}

std::optional<pf::Dictionary> KXSensorTypeSerializer1::updateSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    // The qualified call skips virtual dispatch, so this always builds the base body even when a
    // subclass overrides createSensorConfigPacket.
    return KXSensorTypeSerializer1::createSensorConfigPacket(config, sensorType);
}

std::shared_ptr<KXSensor> KXSensorTypeSerializer1::initializeSensor() const {
    // The base builds plain objects; each kind overrides these to build its own classes, which
    // parseSensor and the other parses then fill.
    return std::make_shared<KXSensor>();
}

std::shared_ptr<KXSensorState> KXSensorTypeSerializer1::initializeSensorState() const {
    return std::make_shared<KXSensorState>();
}

std::shared_ptr<KXSensorConfig> KXSensorTypeSerializer1::initializeSensorConfig() const {
    return std::make_shared<KXSensorConfig>();
}

// Fails without a sensor when the JSON is not an object or lacks "name". A state or config that
// fails to parse also fails the whole sensor; the sub-parse has already stored the error.
std::shared_ptr<KXSensor> KXSensorTypeSerializer1::parseSensor(const pf::Value& json,
                                                               const std::string& sensorId,
                                                               KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error, notDictionaryError(sensorId));
        return nullptr;
    }
    // The members a sensor reads, in one pass over the object.
    static constexpr std::array<std::string_view, 8> kKeys = {
        "config", "manufacturername", "modelid", "name", "state", "swversion", "type", "uniqueid"};
    // The keys must stay sorted for members, and the enum below must keep the same order, since
    // each enum value indexes found.
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { Config, ManufacturerName, ModelId, Name, State, Swversion, Type, UniqueId };
    const pf::Value* found[kKeys.size()];
    members(*object, kKeys, found);
    auto sensor = initializeSensor();
    // The name is checked before anything is set, so a sensor without one is discarded untouched.
    auto name = stringOf(found[Name]);
    if (!name) {
        store(error, parseErrorWithResourceIDAndValue(
                         sensorId, json,
                         pf::format("Error parsing sensor (id=%@): JSON is missing key 'name'",
                                    sensorId)));
        // The error carries the offending JSON along with the id.
        return nullptr;
    }
    sensor->setIdentifier(sensorId);
    sensor->setName(std::move(name));
    sensor->setModelId(stringOf(found[ModelId]));
    sensor->setSwversion(stringOf(found[Swversion]));
    sensor->setManufacturerName(stringOf(found[ManufacturerName]));
    sensor->setUniqueId(stringOf(found[UniqueId]));
    sensor->setType(stringOf(found[Type]));
    if (const pf::Value* state = found[State]) {
        auto parsed = parseSensorState(*state, error);
        // The partly filled sensor is dropped; the error in the slot comes from parseSensorState.
        if (!parsed) return nullptr;
        sensor->setState(std::move(parsed));
    }
    if (const pf::Value* config = found[Config]) {
        auto parsed = parseSensorConfig(*config, error);
        if (!parsed) return nullptr;
        sensor->setConfig(std::move(parsed));
    }
    return sensor;
}

std::shared_ptr<KXSensorState> KXSensorTypeSerializer1::parseSensorState(
    const pf::Value& json, KXParseErrorSlot error) const {
    // Only "lastupdated" is read here; kinds add their own state keys by overriding.
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error, parseError("Error parsing sensor state: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto state = initializeSensorState();
    // The text is converted as a UTC date-time and stored as given, with no check of the result.
    if (auto text = stringMember(*object, "lastupdated")) {
        state->setLastUpdated(KXDateTimePattern::dateWithUTCDateTimeString(*text));
    }
    return state;
}

std::shared_ptr<KXSensorConfig> KXSensorTypeSerializer1::parseSensorConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        store(error,
              parseError("Error parsing sensor config: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    // The members a configuration reads, in one pass over the object.
    static constexpr std::array<std::string_view, 6> kKeys = {"alert",     "battery", "on",
                                                              "reachable", "url",     "usertest"};
    // Same rule as in parseSensor: sorted keys, with the enum in the same order.
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { Alert, Battery, On, Reachable, Url, Usertest };
    const pf::Value* found[kKeys.size()];
    members(*object, kKeys, found);
    auto config = initializeSensorConfig();
    config->setUrl(stringOf(found[Url]));
    config->setReachable(numberOf(found[Reachable]));
    config->setOn(numberOf(found[On]));
    config->setBattery(numberOf(found[Battery]));
    config->setUsertest(numberOf(found[Usertest]));
    // An absent "alert" leaves the config's default untouched. A non-string or unrecognised text
    // sets Unknown, so "breathe" reads as Unknown.
    if (const pf::Value* value = found[Alert]) {
        const std::string* alert = value->string();
        config->setAlert(!alert                ? KXLightAlertMode::Unknown
                         : *alert == "none"    ? KXLightAlertMode::None
                         : *alert == "select"  ? KXLightAlertMode::Select
                         : *alert == "lselect" ? KXLightAlertMode::LSelect
                                               : KXLightAlertMode::Unknown);
    }
    return config;
}
