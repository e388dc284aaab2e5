/*
 * Declares the abstract interface that sensor serializers implement. It covers building request
 * bodies for sensors and for their state and config, and parsing single sensors, sensor lists and
 * new-sensor search results. It also covers checking whether the bridge API accepts a sensor and
 * reporting per-operation capabilities. Methods that take a sensor type let packet choices and
 * capability answers differ by type. Every member is pure virtual, so the class holds no state of
 * its own.
 */
#pragma once

// The protocol of the sensor serializers (KXSensorSerializer1 and 2).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/model/KXSwitchDeviceInfo.h"

class KXSensor;
class KXSensorState;
class KXSensorConfig;

class KXSensorSerializer {
public:
    // Receives (identifier -> name of each new sensor, the "lastscan" value, nothing) or
    // (nothing, nothing, the parse error).
    using NewFoundSensorsCompletion =
        std::function<void(std::optional<pf::Dictionary> sensors, std::optional<pf::Value> lastScan,
                           std::shared_ptr<KXParseError> error)>;

    // Virtual so that each versioned implementation can be destroyed through a pointer to this
    // interface.
    virtual ~KXSensorSerializer() = default;
    // The request body for a sensor search limited to the given serial numbers.
    virtual std::optional<pf::Dictionary> getSensorsSearchWithSerialsPacket(
        const pf::Array& serials) const = 0;
    virtual std::optional<pf::Dictionary> createSensorPacket(const KXSensor& sensor) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorPacket(const KXSensor& sensor) const = 0;
    // State and config packets take the sensor type as a separate argument, so an implementation
    // can pick the body per type.
    virtual std::optional<pf::Dictionary> createSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXSensor>>> parseSensorList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXSensor> parseSensor(const pf::Value& json,
                                                  const std::string& sensorId,
                                                  KXParseErrorSlot error) const = 0;
    // Hands its result to the completion rather than returning it; NewFoundSensorsCompletion
    // describes the two shapes it is called with.
    virtual void parseNewFoundSensorsList(
        const pf::Value& json, const NewFoundSensorsCompletion& completionHandler) const = 0;
    virtual bool validateAPIWithSensor(const KXSensor& sensor) const = 0;
    // Config and state checks take the type in the same way as the packet builders.
    virtual bool validateAPIWithSensorConfig(const KXSensorConfig& config,
                                             const std::string& type) const = 0;
    virtual bool validateAPIWithSensorState(const KXSensorState& state,
                                            const std::string& type) const = 0;
    // The type-free flags answer for the sensor resource as a whole; the overloads below ask per
    // type, and separately for state and config.
    virtual bool canFetchAll() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
    // These share names with the flags above, so an implementation that overrides only one form
    // hides the other in its own class scope unless a using-declaration brings it back.
    virtual bool canCreate(const std::string& sensorType) const = 0;
    virtual bool canRead(const std::string& sensorType) const = 0;
    virtual bool canUpdate(const std::string& sensorType) const = 0;
    virtual bool canDelete(const std::string& sensorType) const = 0;
    virtual bool canCreateState(const std::string& sensorType) const = 0;
    virtual bool canReadState(const std::string& sensorType) const = 0;
    virtual bool canUpdateState(const std::string& sensorType) const = 0;
    virtual bool canDeleteState(const std::string& sensorType) const = 0;
    virtual bool canCreateConfig(const std::string& sensorType) const = 0;
    virtual bool canReadConfig(const std::string& sensorType) const = 0;
    virtual bool canUpdateConfig(const std::string& sensorType) const = 0;
    virtual bool canDeleteConfig(const std::string& sensorType) const = 0;
    // The switch model table: model id to a new record of that model.
    virtual KXSwitchKnowledgeBase getSwitchKnowledgeBase() const = 0;
};
