// The three type serializers whose configurations have keys of their own.
#include "sdk/ResourceSerializers/Sensors/KXDaylightSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXGeofenceSensorSerializer1.h"
#include "sdk/ResourceSerializers/Sensors/KXPresenceSensorSerializer1.h"

using kx_serializer::numberMember;
using kx_serializer::stringMember;

// ---- presence

std::shared_ptr<KXSensorConfig> KXPresenceSensorSerializer1::parseSensorConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    // The common keys come from the base parse. The presence key is added only when that parse
    // returned a presence config, so a null or differently typed result passes through unchanged.
    auto config = KXSensorKindSerializer::parseSensorConfig(json, error);
    if (auto* kind = dynamic_cast<KXPresenceSensorConfig*>(config.get())) {
        // A missing motionsensitivity reaches the setter as an empty value rather than being
        // skipped.
        kind->setMotionSensitivity(numberMember(*json.dictionary(), "motionsensitivity"));
    }
    return config;
}

std::optional<pf::Dictionary> KXPresenceSensorSerializer1::createSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    auto body = KXSensorKindSerializer::createSensorConfigPacket(config, sensorType);
    // A config of another class gets only the common body.
    if (const auto* kind = dynamic_cast<const KXPresenceSensorConfig*>(&config)) {
        putNumber(*body, "motionsensitivity", kind->motionSensitivity());
    }
    return body;
}

std::optional<pf::Dictionary> KXPresenceSensorSerializer1::updateSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    // The qualified call stops virtual dispatch, so the update body stays equal to this class's
    // create body even if a subclass overrides createSensorConfigPacket.
    return KXPresenceSensorSerializer1::createSensorConfigPacket(config, sensorType);
}

// ---- geofence

std::shared_ptr<KXSensorConfig> KXGeofenceSensorSerializer1::parseSensorConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXSensorKindSerializer::parseSensorConfig(json, error);
    if (auto* kind = dynamic_cast<KXGeofenceSensorConfig*>(config.get())) {
        kind->setRadius(numberMember(*json.dictionary(), "radius"));
        kind->setDevice(stringMember(*json.dictionary(), "device"));
    }
    return config;
}

std::optional<pf::Dictionary> KXGeofenceSensorSerializer1::createSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    auto body = KXSensorKindSerializer::createSensorConfigPacket(config, sensorType);
    if (const auto* kind = dynamic_cast<const KXGeofenceSensorConfig*>(&config)) {
        putNumber(*body, "radius", kind->radius());
        putString(*body, "device", kind->device());
    }
    return body;
}

std::optional<pf::Dictionary> KXGeofenceSensorSerializer1::updateSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    // Uses the same qualified call as the presence update.
    return KXGeofenceSensorSerializer1::createSensorConfigPacket(config, sensorType);
}

// ---- daylight

namespace {

// Adds the four daylight keys, or nothing when the config is not a daylight config. The create
// body uses it on top of the common keys; the update body uses it on an empty dictionary.
void addDaylightKeys(pf::Dictionary& body, const KXSensorConfig& config) {
    const auto* kind = dynamic_cast<const KXDaylightSensorConfig*>(&config);
    if (!kind) return;
    using Base = KXSensorTypeSerializer1;
    // Local pointers to the base's static put helpers, which this free function cannot name
    // unqualified.
    auto putString = &Base::putString;
    auto putNumber = &Base::putNumber;
    // long and lat are written as text and the offsets as numbers, matching how parseSensorConfig
    // reads them.
    putString(body, "long", kind->longitude());
    putString(body, "lat", kind->latitude());
    putNumber(body, "sunriseoffset", kind->sunriseOffset());
    putNumber(body, "sunsetoffset", kind->sunsetOffset());
}

}  // namespace

std::shared_ptr<KXSensorConfig> KXDaylightSensorSerializer1::parseSensorConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXSensorKindSerializer::parseSensorConfig(json, error);
    if (auto* kind = dynamic_cast<KXDaylightSensorConfig*>(config.get())) {
        const pf::Dictionary& object = *json.dictionary();
        kind->setLongitude(stringMember(object, "long"));
        kind->setLatitude(stringMember(object, "lat"));
        kind->setSunriseOffset(numberMember(object, "sunriseoffset"));
        kind->setSunsetOffset(numberMember(object, "sunsetoffset"));
    }
    return config;
}

std::optional<pf::Dictionary> KXDaylightSensorSerializer1::createSensorConfigPacket(
    const KXSensorConfig& config, const std::string& sensorType) const {
    auto body = KXSensorKindSerializer::createSensorConfigPacket(config, sensorType);
    addDaylightKeys(*body, config);
    return body;
}

// Unlike presence and geofence, this update body has none of the common keys and ignores the
// sensor type. For a config that is not a daylight config it is an empty dictionary, not nothing.
std::optional<pf::Dictionary> KXDaylightSensorSerializer1::updateSensorConfigPacket(
    const KXSensorConfig& config, const std::string&) const {
    pf::Dictionary body;
    addDaylightKeys(body, config);
    return body;
}
