#pragma once

// The type serializer of open/close sensors ("CLIPOpenClose", "ZLLOpenClose"): "open" in the state;
// the configuration is the common one.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXOpenCloseSensor.h"

class KXOpenCloseSensorSerializer1
    : public KXSensorKindSerializer<KXOpenCloseSensor, KXOpenCloseSensorState,
                                    KXOpenCloseSensorConfig> {
public:
    std::string className() const override { return "KXOpenCloseSensorSerializer1"; }
};
