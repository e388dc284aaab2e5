/*
 * Declares the temperature sensor kind as three thin subclasses of the shared sensor-kind
 * templates. Each supplies its class name, and the state also gives its key, property and merge
 * flag.
 */
#pragma once

// The temperature sensor kind: its sensor, state ("temperature") and configuration classes.

#include "sdk/model/KXSensorKind.h"

class KXTemperatureSensor : public KXSensorKind<KXTemperatureSensor> {
public:
    static constexpr std::string_view kClassName = "KXTemperatureSensor";
    using KXSensorKind::KXSensorKind;
};

class KXTemperatureSensorState : public KXSensorKindState<KXTemperatureSensorState> {
public:
    static constexpr std::string_view kClassName = "KXTemperatureSensorState";
    // Key and property are the same word here; the switch state shows they can differ
    // ("buttonevent" and "buttonEvent").
    static constexpr std::string_view kKey = "temperature";
    static constexpr std::string_view kProperty = "temperature";
    // False here, unlike the switch state's true, so a merge does not treat the temperature as
    // always taken.
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    // Reads and writes the single kind value slot that the state template holds.
    const std::optional<KXNumber>& temperature() const { return kindValue(); }
    void setTemperature(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXTemperatureSensorConfig : public KXSensorKindConfig<KXTemperatureSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXTemperatureSensorConfig";
    using KXSensorKindConfig::KXSensorKindConfig;
};
