#pragma once

// The type serializer of geofence sensors ("Geofence"): "presence" in the state (in update
// bodies whatever the type), "radius" and "device" in the configuration; every operation but
// deleting state or configuration is allowed.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXGeofenceSensor.h"

class KXGeofenceSensorSerializer1
    : public KXSensorKindSerializer<KXGeofenceSensor, KXGeofenceSensorState, KXGeofenceSensorConfig,
                                    true> {
public:
    std::string className() const override { return "KXGeofenceSensorSerializer1"; }
    std::shared_ptr<KXSensorConfig> parseSensorConfig(const pf::Value& json,
                                                      KXParseErrorSlot error) const override;
    std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;

    bool canCreate(const std::string&) const override { return true; }
    bool canCreateState(const std::string&) const override { return true; }
    bool canUpdateState(const std::string&) const override { return true; }
    bool canCreateConfig(const std::string&) const override { return true; }
};
