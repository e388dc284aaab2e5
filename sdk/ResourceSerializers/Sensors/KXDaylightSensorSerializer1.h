#pragma once

// The type serializer of the daylight sensor ("Daylight"): "daylight" in the state; "long",
// "lat", "sunriseoffset" and "sunsetoffset" in the configuration, whose update body holds
// only those four.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXDaylightSensor.h"

class KXDaylightSensorSerializer1
    : public KXSensorKindSerializer<KXDaylightSensor, KXDaylightSensorState,
                                    KXDaylightSensorConfig> {
public:
    std::string className() const override { return "KXDaylightSensorSerializer1"; }
    std::shared_ptr<KXSensorConfig> parseSensorConfig(const pf::Value& json,
                                                      KXParseErrorSlot error) const override;
    std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
};
