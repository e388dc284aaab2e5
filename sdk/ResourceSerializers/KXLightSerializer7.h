#pragma once

// Light serializer version 7: reads the light's "uniqueid" and "luminaireuniqueid".

#include "sdk/ResourceSerializers/KXLightSerializer6.h"

class KXLightSerializer7 : public KXLightSerializer6 {
public:
    std::string className() const override { return "KXLightSerializer7"; }
    std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                        KXParseErrorSlot error) const override;
};
