/*
 * Declares the abstract interface that every per-sensor-type serializer implements; it has no data
 * and no behaviour of its own. Its operations fall into four groups. One group builds create and
 * update request bodies for a sensor, its state and its config, each returned as an optional
 * dictionary. Another parses one sensor from JSON under a given id, with failures reported through
 * a KXParseErrorSlot. The other two check whether a sensor, state or config suits the API, and
 * answer twelve per-type capability queries: create, read, update and delete for the sensor, its
 * state and its config.
 */
#pragma once

// The protocol of the per-sensor-type serializers (KXSensorTypeSerializer1 and its
// nine per-type subclasses).

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

// Forward declarations are enough here because every use below is by reference or inside a
// shared_ptr, so no model header is needed.
class KXSensor;
class KXSensorState;
class KXSensorConfig;

class KXSensorTypeSerializer {
public:
    virtual ~KXSensorTypeSerializer() = default;
    virtual std::optional<pf::Dictionary> createSensorPacket(const KXSensor& sensor) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorPacket(const KXSensor& sensor) const = 0;
    // State and config operations receive the sensor type as a separate argument because only the
    // KXSensorState or KXSensorConfig is passed, not the sensor it belongs to.
    virtual std::optional<pf::Dictionary> createSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const = 0;
    virtual std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const = 0;
    // Errors go to the slot rather than being thrown. A list parse such as parseIdKeyedList reads
    // the returned pointer and the slot separately, so it keeps a non-null result even when an
    // error was also stored.
    virtual std::shared_ptr<KXSensor> parseSensor(const pf::Value& json,
                                                  const std::string& sensorId,
                                                  KXParseErrorSlot error) const = 0;
    virtual bool validateAPIWithSensor(const KXSensor& sensor) const = 0;
    virtual bool validateAPIWithSensorState(const KXSensorState& state,
                                            const std::string& type) const = 0;
    virtual bool validateAPIWithSensorConfig(const KXSensorConfig& config,
                                             const std::string& type) const = 0;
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
};
