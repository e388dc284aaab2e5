#pragma once

// A sensor of the bridge: its identity and type, one state object and one configuration
// object (of the kind's classes, KXSensorKinds.h). Built by the sensor serializers, kept in
// the resource cache; held by shared_ptr, changed on one thread at a time.

#include <memory>
#include <optional>
#include <string>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXSensorConfig.h"
#include "sdk/model/KXSensorState.h"

class KXSensor : public KXBridgeResource {
public:
    KXSensor() = default;
    // Decodes the base's keys, then "type", "state", "config" and the four device keys.
    explicit KXSensor(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSensor"; }

    const std::shared_ptr<KXSensorState>& state() const { return state_; }
    void setState(std::shared_ptr<KXSensorState> state) { state_ = std::move(state); }
    const std::shared_ptr<KXSensorConfig>& config() const { return config_; }
    void setConfig(std::shared_ptr<KXSensorConfig> config) { config_ = std::move(config); }
    // The bridge's type text ("ZLLTemperature", "CLIPGenericFlag", ...).
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    const std::optional<std::string>& modelId() const { return modelId_; }
    void setModelId(std::optional<std::string> v) { modelId_ = std::move(v); }
    const std::optional<std::string>& manufacturerName() const { return manufacturerName_; }
    void setManufacturerName(std::optional<std::string> v) { manufacturerName_ = std::move(v); }
    const std::optional<std::string>& swversion() const { return swversion_; }
    void setSwversion(std::optional<std::string> v) { swversion_ = std::move(v); }
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }
    void setUniqueId(std::optional<std::string> v) { uniqueId_ = std::move(v); }

    // The base's comparison, class, then type, state, config and the device fields.
    bool isEqual(const KXBridgeResource& other) const override;
    // Takes the base's fields and type; merges the other's state and config into ours
    // (created empty of the other's class first when we have none); takes the device fields.
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // Always a plain KXSensor sharing this one's state and config objects.
    std::shared_ptr<KXSensor> copy() const;
    std::string description() const;

    static void registerClass();

private:
    std::shared_ptr<KXSensorState> state_;
    std::shared_ptr<KXSensorConfig> config_;
    std::optional<std::string> type_;
    std::optional<std::string> modelId_;
    std::optional<std::string> manufacturerName_;
    std::optional<std::string> swversion_;
    std::optional<std::string> uniqueId_;
};
