#pragma once

// Light serializer version 7: reads the light's "uniqueid" and "luminaireuniqueid", and gives
// luminaires and light sources the unique id of their group.

#include "sdk/ResourceSerializers/KXLightSerializer6.h"

class KXLightSerializer7 : public KXLightSerializer6 {
public:
    std::string className() const override { return "KXLightSerializer7"; }
    std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                        KXParseErrorSlot error) const override;
    std::shared_ptr<KXFactoryLuminaire> createFactoryLuminaireWithGroup(
        const KXGroup& group, std::shared_ptr<KXFactoryLuminaireInfo> info) const override;
    std::shared_ptr<KXLightSource> createLightSourceWithLights(
        std::vector<std::shared_ptr<const KXLight>> lights, const KXGroup& lightSourceGroup,
        const std::string& identifier) const override;
};
