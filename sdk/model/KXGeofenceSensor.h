#pragma once

// The geofence sensor kind: its sensor (a new one has the type "Geofence"), state ("presence") and
// configuration classes; the configuration has fields of its own.

#include <memory>
#include <optional>
#include <string>

#include "sdk/model/KXSensorKind.h"

class KXGeofenceSensor : public KXSensorKind<KXGeofenceSensor> {
public:
    static constexpr std::string_view kClassName = "KXGeofenceSensor";
    KXGeofenceSensor() { setType(std::string("Geofence")); }
    explicit KXGeofenceSensor(pf::KeyedUnarchiver& coder) : KXSensorKind(coder) {}
};

class KXGeofenceSensorState : public KXSensorKindState<KXGeofenceSensorState> {
public:
    static constexpr std::string_view kClassName = "KXGeofenceSensorState";
    static constexpr std::string_view kKey = "presence";
    static constexpr std::string_view kProperty = "presence";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    const std::optional<KXNumber>& presence() const { return kindValue(); }
    void setPresence(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXGeofenceSensorConfig : public KXSensorKindConfig<KXGeofenceSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXGeofenceSensorConfig";
    KXGeofenceSensorConfig() = default;
    // Decodes the configuration's keys, then its own.
    explicit KXGeofenceSensorConfig(pf::KeyedUnarchiver& coder);

    const std::optional<KXNumber>& radius() const { return radius_; }
    void setRadius(std::optional<KXNumber> value) { radius_ = std::move(value); }
    const std::optional<std::string>& device() const { return device_; }
    void setDevice(std::optional<std::string> value) { device_ = std::move(value); }

    // The configuration's comparison and class test, then the own fields in order.
    bool isEqual(const KXBridgeResource& other) const override;
    // From a configuration of this kind only: the configuration's merge, then the own fields
    // that the other has set.
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXSensorConfig> copy() const override;

protected:
    // "on", "reachable", "url", "battery", then the own fields.
    pf::Dictionary descriptionFields() const override;

private:
    std::optional<KXNumber> radius_;
    std::optional<std::string> device_;
};
