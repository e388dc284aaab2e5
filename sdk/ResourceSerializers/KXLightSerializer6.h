#pragma once

// Light serializer version 6: lights can be deleted.

#include "sdk/ResourceSerializers/KXLightSerializer5.h"

class KXLightSerializer6 : public KXLightSerializer5 {
public:
    std::string className() const override { return "KXLightSerializer6"; }
    bool canDelete() const override { return true; }
};
