#pragma once

// Light serializer version 3: the whole light list can be fetched at once.

#include "sdk/ResourceSerializers/KXLightSerializer2.h"

class KXLightSerializer3 : public KXLightSerializer2 {
public:
    std::string className() const override { return "KXLightSerializer3"; }
    bool canFetchAll() const override { return true; }
};
