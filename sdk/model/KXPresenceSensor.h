#pragma once

// The presence sensor kind: its sensor, state ("presence") and configuration classes;
// the configuration has fields of its own.

#include <memory>
#include <optional>
#include <string>

#include "sdk/model/KXSensorKind.h"

class KXPresenceSensor : public KXSensorKind<KXPresenceSensor> {
public:
    static constexpr std::string_view kClassName = "KXPresenceSensor";
    using KXSensorKind::KXSensorKind;
};

class KXPresenceSensorState : public KXSensorKindState<KXPresenceSensorState> {
public:
    static constexpr std::string_view kClassName = "KXPresenceSensorState";
    static constexpr std::string_view kKey = "presence";
    static constexpr std::string_view kProperty = "presence";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    const std::optional<KXNumber>& presence() const { return kindValue(); }
    void setPresence(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXPresenceSensorConfig : public KXSensorKindConfig<KXPresenceSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXPresenceSensorConfig";
    KXPresenceSensorConfig() = default;
    // Decodes the configuration's keys, then its own.
    explicit KXPresenceSensorConfig(pf::KeyedUnarchiver& coder);

    const std::optional<KXNumber>& motionSensitivity() const { return motionSensitivity_; }
    void setMotionSensitivity(std::optional<KXNumber> value) {
        motionSensitivity_ = std::move(value);
    }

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
    std::optional<KXNumber> motionSensitivity_;
};
