#pragma once

// The type serializer of temperature sensors ("CLIPTemperature", "ZLLTemperature"): "temperature"
// in the state; the configuration is the common one.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXTemperatureSensor.h"

class KXTemperatureSensorSerializer1
    : public KXSensorKindSerializer<KXTemperatureSensor, KXTemperatureSensorState,
                                    KXTemperatureSensorConfig> {
public:
    std::string className() const override { return "KXTemperatureSensorSerializer1"; }
};
