#pragma once

// The type serializer of generic status sensors ("CLIPGenericStatus"): "status" in the state; the
// configuration is the common one.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXGenericStatusSensor.h"

class KXGenericStatusSensorSerializer1
    : public KXSensorKindSerializer<KXGenericStatusSensor, KXGenericStatusSensorState,
                                    KXGenericStatusSensorConfig> {
public:
    std::string className() const override { return "KXGenericStatusSensorSerializer1"; }
};
