/*
 * Declares the presence sensors' type serializer: the kind template supplies the sensor, state and
 * configuration classes and the state's number, and this class overrides only how the
 * configuration is parsed and put into create and update bodies.
 */
#pragma once

// The type serializer of presence sensors ("ZLLPresence", "CLIPPresence"): "presence" in the
// state, "motionsensitivity" in the configuration.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXPresenceSensor.h"

class KXPresenceSensorSerializer1
    : public KXSensorKindSerializer<KXPresenceSensor, KXPresenceSensorState,
                                    KXPresenceSensorConfig> {
public:
    std::string className() const override { return "KXPresenceSensorSerializer1"; }
    // The parse also keeps the common configuration fields: the test reads both alert Select and
    // motion sensitivity 2 from sensor 4.
    std::shared_ptr<KXSensorConfig> parseSensorConfig(const pf::Value& json,
                                                      KXParseErrorSlot error) const override;
    std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
};
