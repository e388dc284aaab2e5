#pragma once

// The base of the per-type sensor serializers: identity, the state's "lastupdated", the
// configuration keys all sensors share, and capabilities by the type's "CLIP" prefix. Each
// kind's subclass names its model classes and adds its keys; every body and parse goes
// through the virtual parts, so a subclass's override is used throughout. Made new for each
// call of the sensor serializer; stateless, any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/ResourceSerializers/KXSensorTypeSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/model/KXNumber.h"

class KXSensorTypeSerializer1 : public KXSerializer, public KXSensorTypeSerializer {
public:
    std::string className() const override { return "KXSensorTypeSerializer1"; }

    // "name", "manufacturername", "modelid", "swversion", "uniqueid", "type" when set, then
    // "state" and "config" whenever the sensor has them.
    std::optional<pf::Dictionary> createSensorPacket(const KXSensor& sensor) const override;
    // "name", "state" and "config" only.
    std::optional<pf::Dictionary> updateSensorPacket(const KXSensor& sensor) const override;
    // Empty here; kinds add their state key.
    std::optional<pf::Dictionary> createSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorStatePacket(
        const KXSensorState& state, const std::string& sensorType) const override;
    // "on"; then "battery" and "url" for "CLIP" types, else "alert" and "usertest".
    std::optional<pf::Dictionary> createSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;
    std::optional<pf::Dictionary> updateSensorConfigPacket(
        const KXSensorConfig& config, const std::string& sensorType) const override;

    // Requires a "name"; a state or config that does not parse fails the sensor.
    std::shared_ptr<KXSensor> parseSensor(const pf::Value& json, const std::string& sensorId,
                                          KXParseErrorSlot error) const override;
    virtual std::shared_ptr<KXSensorState> parseSensorState(const pf::Value& json,
                                                            KXParseErrorSlot error) const;
    virtual std::shared_ptr<KXSensorConfig> parseSensorConfig(const pf::Value& json,
                                                              KXParseErrorSlot error) const;

    // New objects of the kind's classes.
    virtual std::shared_ptr<KXSensor> initializeSensor() const;
    virtual std::shared_ptr<KXSensorState> initializeSensorState() const;
    virtual std::shared_ptr<KXSensorConfig> initializeSensorConfig() const;

    bool validateAPIWithSensor(const KXSensor&) const override { return true; }
    bool validateAPIWithSensorState(const KXSensorState&, const std::string&) const override {
        return true;
    }
    bool validateAPIWithSensorConfig(const KXSensorConfig&, const std::string&) const override {
        return true;
    }
    bool canCreate(const std::string& sensorType) const override { return isCLIP(sensorType); }
    bool canRead(const std::string&) const override { return true; }
    bool canUpdate(const std::string&) const override { return true; }
    bool canDelete(const std::string&) const override { return true; }
    bool canCreateState(const std::string& sensorType) const override { return isCLIP(sensorType); }
    bool canReadState(const std::string&) const override { return true; }
    bool canUpdateState(const std::string& sensorType) const override { return isCLIP(sensorType); }
    bool canDeleteState(const std::string&) const override { return false; }
    bool canCreateConfig(const std::string& sensorType) const override {
        return isCLIP(sensorType);
    }
    bool canReadConfig(const std::string&) const override { return true; }
    bool canUpdateConfig(const std::string&) const override { return true; }
    bool canDeleteConfig(const std::string&) const override { return false; }

    // True when the type text starts with "CLIP" (case-sensitive).
    static bool isCLIP(std::string_view sensorType) { return sensorType.starts_with("CLIP"); }

    // The error of a sensor item that is no JSON object.
    static std::shared_ptr<KXParseError> notDictionaryError(const std::string& sensorId);
    // Body members of set fields.
    static void putString(pf::Dictionary& body, const char* key,
                          const std::optional<std::string>& text);
    static void putNumber(pf::Dictionary& body, const char* key,
                          const std::optional<KXNumber>& number);
};
