/*
 * Implements the presence sensor configuration's own optional field, the motion sensitivity, on
 * top of the sensor-kind configuration. The field is decoded after the base keys, compared after
 * the base comparison, and merged, copied and encoded after the base's work. It is added last to
 * the description. An absent value is never merged over a set one and is never encoded.
 */
#include "sdk/model/KXPresenceSensor.h"

KXPresenceSensorConfig::KXPresenceSensorConfig(pf::KeyedUnarchiver& coder)
    : KXSensorKindConfig(coder),
      motionSensitivity_(kx_model::decodeNumber(coder, "motionsensitivity")) {}

bool KXPresenceSensorConfig::isEqual(const KXBridgeResource& other) const {
    if (!KXSensorKindConfig::isEqual(other)) return false;
    // This cast is reached only after the base comparison has accepted other.
    const auto* config = static_cast<const KXPresenceSensorConfig*>(&other);
    return motionSensitivity_ == config->motionSensitivity_;
}

void KXPresenceSensorConfig::merge(const KXBridgeResource& other) {
    const auto* config = dynamic_cast<const KXPresenceSensorConfig*>(&other);
    // Merging from any other class does nothing at all, base fields included.
    if (!config) return;
    KXSensorConfig::merge(other);
    if (config->motionSensitivity_) motionSensitivity_ = config->motionSensitivity_;
}

void KXPresenceSensorConfig::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXSensorConfig::encodeWithCoder(coder);
    if (motionSensitivity_) coder.encodeValue(motionSensitivity_->value(), "motionsensitivity");
}

std::shared_ptr<KXSensorConfig> KXPresenceSensorConfig::copy() const {
    auto copy = std::static_pointer_cast<KXPresenceSensorConfig>(KXSensorConfig::copy());
    copy->motionSensitivity_ = motionSensitivity_;
    return copy;
}

pf::Dictionary KXPresenceSensorConfig::descriptionFields() const {
    pf::Dictionary fields{
        {"on", kx_model::numberValue(on())},
        {"reachable", kx_model::numberValue(reachable())},
        {"url", kx_model::stringValue(url())},
        {"battery", kx_model::numberValue(battery())},
    };
    fields.emplace("motionSensitivity", kx_model::numberValue(motionSensitivity_));
    return fields;
}
