#pragma once

// Schedule serializer whose bridges hand out the whole schedule list at once.

#include "sdk/ResourceSerializers/KXScheduleSerializer3.h"

class KXScheduleSerializer4 : public KXScheduleSerializer3 {
public:
    std::string className() const override { return "KXScheduleSerializer4"; }

    bool canFetchAll() const override { return true; }
};
