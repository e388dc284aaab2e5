/*
 * Version 7 builds on version 6 by adding unique ids to what version 6 produces. parseLight lets
 * version 6 build the light, then copies the optional "uniqueid" and "luminaireuniqueid" strings
 * from the same JSON object. Both factory methods let version 6 build the luminaire or light
 * source, then give it the unique id of the group it came from. Each override returns the object
 * version 6 built, with those ids set on it.
 */
#include "sdk/ResourceSerializers/KXLightSerializer7.h"

#include <utility>

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"

std::shared_ptr<KXLight> KXLightSerializer7::parseLight(const pf::Value& json,
                                                        const std::string& lightId,
                                                        KXParseErrorSlot error) const {
    // A null light from version 6 ends the parse here, so the dictionary is dereferenced only
    // after version 6 has accepted the value.
    auto light = KXLightSerializer6::parseLight(json, lightId, error);
    if (!light) return nullptr;
    const pf::Dictionary& object = *json.dictionary();
    // When stringMember yields nothing, the setter is not called and no error is recorded. This
    // happens for an absent key, as the version 4 to 6 cases in ParsesLightFieldsPerVersion show.
    if (std::optional<std::string> text = kx_serializer::stringMember(object, "uniqueid")) {
        light->setUniqueId(std::move(*text));
    }
    if (std::optional<std::string> text =
            kx_serializer::stringMember(object, "luminaireuniqueid")) {
        light->setLuminaireUniqueId(std::move(*text));
    }
    return light;
}

std::shared_ptr<KXFactoryLuminaire> KXLightSerializer7::createFactoryLuminaireWithGroup(
    const KXGroup& group, std::shared_ptr<KXFactoryLuminaireInfo> info) const {
    // The luminaire takes the unique id of its luminaire group. In VersionFourAgainstSeven, group
    // "10" with unique id "u10" gives a luminaire whose uniqueId() is "u10".
    auto luminaire = KXLightSerializer6::createFactoryLuminaireWithGroup(group, std::move(info));
    luminaire->setUniqueId(group.uniqueId());
    return luminaire;
}

std::shared_ptr<KXLightSource> KXLightSerializer7::createLightSourceWithLights(
    std::vector<std::shared_ptr<const KXLight>> lights, const KXGroup& lightSourceGroup,
    const std::string& identifier) const {
    // Each light source takes the unique id of its own light-source group, such as "u11" and
    // "u12", not the luminaire's id.
    auto source = KXLightSerializer6::createLightSourceWithLights(std::move(lights),
                                                                  lightSourceGroup, identifier);
    source->setUniqueId(lightSourceGroup.uniqueId());
    return source;
}
