/*
 * Defines the generic flag sensor kind as three thin classes over the kind templates: the sensor,
 * a state whose one kind value is read and written as flag, and a configuration built on the
 * generic sensor configuration.
 */
#pragma once

// The generic flag sensor kind: its sensor, state ("flag") and configuration classes.

#include "sdk/model/KXSensorKind.h"

class KXGenericFlagSensor : public KXSensorKind<KXGenericFlagSensor> {
public:
    static constexpr std::string_view kClassName = "KXGenericFlagSensor";
    using KXSensorKind::KXSensorKind;
};

class KXGenericFlagSensorState : public KXSensorKindState<KXGenericFlagSensorState> {
public:
    static constexpr std::string_view kClassName = "KXGenericFlagSensorState";
    static constexpr std::string_view kKey = "flag";
    static constexpr std::string_view kProperty = "flag";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    // Both accessors forward to the base's single kind value; the state keeps no field of its own.
    const std::optional<KXNumber>& flag() const { return kindValue(); }
    void setFlag(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXGenericFlagSensorConfig : public KXGenericSensorConfig<KXGenericFlagSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXGenericFlagSensorConfig";
    using KXGenericSensorConfig::KXGenericSensorConfig;
};
