/*
 * Defines the humidity sensor kind as three thin classes over the kind templates: the sensor, a
 * state whose one kind value is read and written as humidity, and a configuration on the plain
 * kind configuration.
 */
#pragma once

// The humidity sensor kind: its sensor, state ("humidity") and configuration classes.

#include "sdk/model/KXSensorKind.h"

class KXHumiditySensor : public KXSensorKind<KXHumiditySensor> {
public:
    static constexpr std::string_view kClassName = "KXHumiditySensor";
    using KXSensorKind::KXSensorKind;
};

class KXHumiditySensorState : public KXSensorKindState<KXHumiditySensorState> {
public:
    static constexpr std::string_view kClassName = "KXHumiditySensorState";
    static constexpr std::string_view kKey = "humidity";
    static constexpr std::string_view kProperty = "humidity";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    // Both forward to the base's kind value; the state keeps no field of its own.
    const std::optional<KXNumber>& humidity() const { return kindValue(); }
    void setHumidity(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXHumiditySensorConfig : public KXSensorKindConfig<KXHumiditySensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXHumiditySensorConfig";
    using KXSensorKindConfig::KXSensorKindConfig;
};
