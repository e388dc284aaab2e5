/*
 * Defines the generic status sensor kind as three thin classes over the kind templates: the
 * sensor, a state whose one kind value is read and written as status, and a configuration built on
 * the generic sensor configuration rather than the plain kind configuration.
 */
#pragma once

// The generic status sensor kind: its sensor, state ("status") and configuration classes.

#include "sdk/model/KXSensorKind.h"

class KXGenericStatusSensor : public KXSensorKind<KXGenericStatusSensor> {
public:
    static constexpr std::string_view kClassName = "KXGenericStatusSensor";
    using KXSensorKind::KXSensorKind;
};

class KXGenericStatusSensorState : public KXSensorKindState<KXGenericStatusSensorState> {
public:
    static constexpr std::string_view kClassName = "KXGenericStatusSensorState";
    static constexpr std::string_view kKey = "status";
    static constexpr std::string_view kProperty = "status";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    // Both forward to the base's kind value; there is no field of its own.
    const std::optional<KXNumber>& status() const { return kindValue(); }
    void setStatus(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXGenericStatusSensorConfig : public KXGenericSensorConfig<KXGenericStatusSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXGenericStatusSensorConfig";
    using KXGenericSensorConfig::KXGenericSensorConfig;
};
