/*
 * Implements the geofence configuration's own fields, radius and device, on top of the sensor
 * configuration. Each operation runs the base step first and then handles these two fields. An
 * absent value is left out of the archive and does not overwrite anything on merge.
 */
#include "sdk/model/KXGeofenceSensor.h"

KXGeofenceSensorConfig::KXGeofenceSensorConfig(pf::KeyedUnarchiver& coder)
    : KXSensorKindConfig(coder),
      radius_(kx_model::decodeNumber(coder, "radius")),
      device_(coder.decodeStringForKey("device")) {}

bool KXGeofenceSensorConfig::isEqual(const KXBridgeResource& other) const {
    if (!KXSensorKindConfig::isEqual(other)) return false;
    // The static cast relies on the base comparison having already rejected another class.
    const auto* config = static_cast<const KXGeofenceSensorConfig*>(&other);
    return radius_ == config->radius_ && device_ == config->device_;
}

void KXGeofenceSensorConfig::merge(const KXBridgeResource& other) {
    const auto* config = dynamic_cast<const KXGeofenceSensorConfig*>(&other);
    if (!config) return;
    KXSensorConfig::merge(other);
    if (config->radius_) radius_ = config->radius_;
    if (config->device_) device_ = config->device_;
}

void KXGeofenceSensorConfig::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXSensorConfig::encodeWithCoder(coder);
    // Absent fields write no key, so decoding gives them back as absent.
    if (radius_) coder.encodeValue(radius_->value(), "radius");
    if (device_) coder.encodeString(*device_, "device");
}

std::shared_ptr<KXSensorConfig> KXGeofenceSensorConfig::copy() const {
    // The base copy must create a geofence configuration for this cast to hold.
    auto copy = std::static_pointer_cast<KXGeofenceSensorConfig>(KXSensorConfig::copy());
    copy->radius_ = radius_;
    copy->device_ = device_;
    return copy;
}

pf::Dictionary KXGeofenceSensorConfig::descriptionFields() const {
    pf::Dictionary fields{
        {"on", kx_model::numberValue(on())},
        {"reachable", kx_model::numberValue(reachable())},
        {"url", kx_model::stringValue(url())},
        {"battery", kx_model::numberValue(battery())},
    };
    fields.emplace("radius", kx_model::numberValue(radius_));
    fields.emplace("device", kx_model::stringValue(device_));
    return fields;
}
