#pragma once

// The type serializer of humidity sensors ("CLIPHumidity", "ZLLHumidity"): "humidity" in the state;
// the configuration is the common one.

#include "sdk/ResourceSerializers/Sensors/KXSensorKindSerializer.h"
#include "sdk/model/KXHumiditySensor.h"

class KXHumiditySensorSerializer1
    : public KXSensorKindSerializer<KXHumiditySensor, KXHumiditySensorState,
                                    KXHumiditySensorConfig> {
public:
    std::string className() const override { return "KXHumiditySensorSerializer1"; }
};
