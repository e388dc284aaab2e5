/*
 * Declares the open/close sensor kind by filling the sensor-kind templates with class names and,
 * for the state, its key and property.
 */
#pragma once

// The open/close sensor kind: its sensor, state ("open") and configuration classes.

#include "sdk/model/KXSensorKind.h"

// Each class names itself as the template argument of its base.
class KXOpenCloseSensor : public KXSensorKind<KXOpenCloseSensor> {
public:
    static constexpr std::string_view kClassName = "KXOpenCloseSensor";
    using KXSensorKind::KXSensorKind;
};

class KXOpenCloseSensorState : public KXSensorKindState<KXOpenCloseSensorState> {
public:
    static constexpr std::string_view kClassName = "KXOpenCloseSensorState";
    static constexpr std::string_view kKey = "open";
    static constexpr std::string_view kProperty = "open";
    static constexpr bool kAlwaysTaken = false;
    using KXSensorKindState::KXSensorKindState;

    // open() and setOpen() are this kind's names for the base's kind value.
    const std::optional<KXNumber>& open() const { return kindValue(); }
    void setOpen(std::optional<KXNumber> value) { setKindValue(value); }
};

class KXOpenCloseSensorConfig : public KXSensorKindConfig<KXOpenCloseSensorConfig> {
public:
    static constexpr std::string_view kClassName = "KXOpenCloseSensorConfig";
    using KXSensorKindConfig::KXSensorKindConfig;
};
