#pragma once

// The first sensor serializer: sensor bodies and parses handed to the type serializer of the
// sensor's bridge type (a new one per call), the search body, partial sensor lists, the
// new-found sensors and the switch model table. Stateless; any thread.

#include <memory>
#include <string>

#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorTypeSerializer1.h"

class KXSensorSerializer1 : public KXSerializer, public KXSensorSerializer {
public:
    std::string className() const override { return "KXSensorSerializer1"; }

    // A new type serializer for the type text, or null for a type in no row of the map.
    static std::shared_ptr<KXSensorTypeSerializer1> getTypeSpecificSerializer(
        const std::optional<std::string>& sensorType);

    // {"deviceid": serials}.
    std::optional<pf::Dictionary> getSensorsSearchWithSerialsPacket(
        const pf::Array& serials) const override;
    // Built by the type serializer of the sensor's (or the given) type; nothing when the type
    // has none.
    std::optional<pf::Dictionary> createSensorPacket(const KXSensor& sensor) const override;
    std::optional<pf::Dictionary> updateSensorPacket(const KXSensor& sensor) const override;
    std::optional<pf::Dictionary> createSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;

    // The sensors that parsed (nothing when the reply is no dictionary), with one aggregate
    // error over the others; sensors of an unknown type are skipped without error.
    std::optional<std::vector<std::shared_ptr<KXSensor>>> parseSensorList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    // A "type" that is not text counts as missing; an unknown type is logged (info) and
    // gives null without error.
    std::shared_ptr<KXSensor> parseSensor(const pf::Value& json, const std::string& sensorId,
                                          KXParseErrorSlot error) const override;
    void parseNewFoundSensorsList(
        const pf::Value& json, const NewFoundSensorsCompletion& completionHandler) const override;

    bool validateAPIWithSensor(const KXSensor& sensor) const override;
    bool validateAPIWithSensorConfig(const KXSensorConfig& config,
                                     const std::string& type) const override;
    bool validateAPIWithSensorState(const KXSensorState& state,
                                    const std::string& type) const override;
    bool canFetchAll() const override { return true; }
    bool canCreate() const override { return true; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return false; }
    bool canCreate(const std::string& sensorType) const override;
    bool canRead(const std::string& sensorType) const override;
    bool canUpdate(const std::string& sensorType) const override;
    bool canDelete(const std::string& sensorType) const override;
    bool canCreateState(const std::string& sensorType) const override;
    bool canReadState(const std::string& sensorType) const override;
    bool canUpdateState(const std::string& sensorType) const override;
    bool canDeleteState(const std::string& sensorType) const override;
    bool canCreateConfig(const std::string& sensorType) const override;
    bool canReadConfig(const std::string& sensorType) const override;
    bool canUpdateConfig(const std::string& sensorType) const override;
    bool canDeleteConfig(const std::string& sensorType) const override;
    KXSwitchKnowledgeBase getSwitchKnowledgeBase() const override;
};
