/*
 * Implements the daylight sensor configuration's own fields (longitude, latitude, and the sunrise
 * and sunset offsets) on top of the sensor configuration. Each coding, comparison, merge and copy
 * step runs the base's version first and then handles the four optional fields. Absent fields are
 * skipped when encoding and when merging, so a partial configuration leaves the receiver's values
 * as they were.
 */
#include "sdk/model/KXDaylightSensor.h"

KXDaylightSensorConfig::KXDaylightSensorConfig(pf::KeyedUnarchiver& coder)
    : KXSensorKindConfig(coder),
      longitude_(coder.decodeStringForKey("longitude")),
      latitude_(coder.decodeStringForKey("latitude")),
      sunriseOffset_(kx_model::decodeNumber(coder, "sunriseoffset")),
      sunsetOffset_(kx_model::decodeNumber(coder, "sunsetoffset")) {}

bool KXDaylightSensorConfig::isEqual(const KXBridgeResource& other) const {
    if (!KXSensorKindConfig::isEqual(other)) return false;
    // static_cast is enough here because the base comparison has already rejected an object of
    // another class.
    const auto* config = static_cast<const KXDaylightSensorConfig*>(&other);
    return longitude_ == config->longitude_ && latitude_ == config->latitude_ &&
           sunriseOffset_ == config->sunriseOffset_ && sunsetOffset_ == config->sunsetOffset_;
}

void KXDaylightSensorConfig::merge(const KXBridgeResource& other) {
    // A resource of another class is ignored outright, so not even its base fields are merged.
    const auto* config = dynamic_cast<const KXDaylightSensorConfig*>(&other);
    if (!config) return;
    KXSensorConfig::merge(other);
    // Only fields the other has set overwrite. For example, another configuration with latitude
    // set and longitude absent changes latitude only.
    if (config->longitude_) longitude_ = config->longitude_;
    if (config->latitude_) latitude_ = config->latitude_;
    if (config->sunriseOffset_) sunriseOffset_ = config->sunriseOffset_;
    if (config->sunsetOffset_) sunsetOffset_ = config->sunsetOffset_;
}

void KXDaylightSensorConfig::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXSensorConfig::encodeWithCoder(coder);
    // Absent fields write no key, so decoding the archive gives them back as absent.
    if (longitude_) coder.encodeString(*longitude_, "longitude");
    if (latitude_) coder.encodeString(*latitude_, "latitude");
    if (sunriseOffset_) coder.encodeValue(sunriseOffset_->value(), "sunriseoffset");
    if (sunsetOffset_) coder.encodeValue(sunsetOffset_->value(), "sunsetoffset");
}

std::shared_ptr<KXSensorConfig> KXDaylightSensorConfig::copy() const {
    // The base copy is cast back to this class so the own fields can be filled in after the base
    // fields.
    auto copy = std::static_pointer_cast<KXDaylightSensorConfig>(KXSensorConfig::copy());
    copy->longitude_ = longitude_;
    copy->latitude_ = latitude_;
    copy->sunriseOffset_ = sunriseOffset_;
    copy->sunsetOffset_ = sunsetOffset_;
    return copy;
}

pf::Dictionary KXDaylightSensorConfig::descriptionFields() const {
    pf::Dictionary fields{
        {"on", kx_model::numberValue(on())},
        {"reachable", kx_model::numberValue(reachable())},
        {"url", kx_model::stringValue(url())},
        {"battery", kx_model::numberValue(battery())},
    };
    fields.emplace("longitude", kx_model::stringValue(longitude_));
    fields.emplace("latitude", kx_model::stringValue(latitude_));
    fields.emplace("sunriseOffset", kx_model::numberValue(sunriseOffset_));
    fields.emplace("sunsetOffset", kx_model::numberValue(sunsetOffset_));
    return fields;
}
