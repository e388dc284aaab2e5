#pragma once

// Sensor serializer version 2: sensors can be deleted.

#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer1.h"

class KXSensorSerializer2 : public KXSensorSerializer1 {
public:
    std::string className() const override { return "KXSensorSerializer2"; }
    bool canDelete() const override { return true; }
    using KXSensorSerializer1::canDelete;
};
