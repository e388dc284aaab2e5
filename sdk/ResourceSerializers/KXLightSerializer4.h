#pragma once

// Light serializer version 4: multi-light luminaires are supported. The luminaire
// extraction and knowledge base of this version join with the multi-light model.

#include "sdk/ResourceSerializers/KXLightSerializer3.h"

class KXMultiLight;

class KXLightSerializer4 : public KXLightSerializer3 {
public:
    std::string className() const override { return "KXLightSerializer4"; }
    bool supportsMultiLightLuminaires() const override { return true; }
    bool validateAPIWithMultiLight(const KXMultiLight&) const { return true; }
    bool validateAPIWithLight(const KXLight&) const override { return true; }
    bool validateAPIWithLightState(const KXLightState&) const override { return true; }
};
