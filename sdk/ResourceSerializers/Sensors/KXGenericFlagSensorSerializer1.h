#pragma once

// The type serializer of generic flag sensors ("CLIPGenericFlag"): "flag" in the state; the
// configuration is the common one.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXGenericFlagSensor.h"

class KXGenericFlagSensorSerializer1
    : public KXSensorKindSerializer<KXGenericFlagSensor, KXGenericFlagSensorState,
                                    KXGenericFlagSensorConfig> {
public:
    std::string className() const override { return "KXGenericFlagSensorSerializer1"; }
};
