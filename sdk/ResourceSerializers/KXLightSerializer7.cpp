#include "sdk/ResourceSerializers/KXLightSerializer7.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXLight.h"

std::shared_ptr<KXLight> KXLightSerializer7::parseLight(const pf::Value& json,
                                                        const std::string& lightId,
                                                        KXParseErrorSlot error) const {
    auto light = KXLightSerializer6::parseLight(json, lightId, error);
    if (!light) return nullptr;
    const pf::Dictionary& object = *json.dictionary();
    if (std::optional<std::string> text = kx_serializer::stringMember(object, "uniqueid")) {
        light->setUniqueId(*text);
    }
    if (std::optional<std::string> text =
            kx_serializer::stringMember(object, "luminaireuniqueid")) {
        light->setLuminaireUniqueId(*text);
    }
    return light;
}
