/*
 * Implements the factory luminaire on top of the multi-light. Its coding, comparison and copy
 * extend the multi-light's, while its light points and light removal are handed to its light
 * sources in order. It also keys one poll's luminaires for the resource cache, falling back to an
 * identifier@group key when an identifier repeats.
 */
#include "sdk/model/KXFactoryLuminaire.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"

KXFactoryLuminaire::KXFactoryLuminaire(pf::KeyedUnarchiver& coder)
    : KXMultiLight(coder),
      modelID_(coder.decodeStringForKey("modelID")),
      lightInfo_(
          coder.decodeObjectOfClass<KXFactoryLuminaireInfo>("KXFactoryLuminaireInfo", "lightInfo")),
      lightSources_(
          coder.decodeArrayOfObjectsOfClass<KXLightSource>("KXLightSource", "lightSources")) {}

std::shared_ptr<KXFactoryLuminaire> KXFactoryLuminaire::copy() const {
    // The copy constructor copies the shared_ptr members, so the new luminaire points at the same
    // record and sources.
    return std::make_shared<KXFactoryLuminaire>(*this);
}

KXMultiLight::LightPoints KXFactoryLuminaire::lightPoints() const {
    LightPoints points;
    // No sources gives an empty list, and null sources are skipped.
    if (!lightSources_) return points;
    for (const auto& source : *lightSources_) {
        if (!source) continue;
        auto sourcePoints = source->lightPoints();
        points.insert(points.end(), sourcePoints.begin(), sourcePoints.end());
    }
    return points;
}

bool KXFactoryLuminaire::removeLightWithId(const std::string& lightId) {
    if (!lightSources_) return false;
    for (const auto& source : *lightSources_) {
        // The loop stops at the first source that held the light, so each call removes the light
        // from at most one source.
        if (source && source->removeLightWithId(lightId)) {
            setIsComplete(false);
            return true;
        }
    }
    return false;
}

bool KXFactoryLuminaire::isEqual(const KXBridgeResource& other) const {
    if (!KXMultiLight::isEqual(other)) return false;
    // A luminaire never equals an object of another class, even if the multi-light comparison
    // passed.
    const auto* luminaire = dynamic_cast<const KXFactoryLuminaire*>(&other);
    return luminaire && kx_model::sameObject(lightInfo_, luminaire->lightInfo_) &&
           kx_model::sameObjects(lightSources_, luminaire->lightSources_) &&
           modelID_ == luminaire->modelID_;
}

void KXFactoryLuminaire::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXMultiLight::encodeWithCoder(coder);
    if (modelID_) coder.encodeString(*modelID_, "modelID");
    coder.encodeObject(lightInfo_, "lightInfo");
    if (lightSources_)
        coder.encodeArrayOfObjects(kx_model::nonNull(*lightSources_), "lightSources");
}

void KXFactoryLuminaire::registerClass() {
    kx_model::registerArchivableClass<KXFactoryLuminaire>("KXFactoryLuminaire", "KXMultiLight");
}

std::string luminaireKeyWithGroup(const std::string& identifier,
                                  const std::optional<std::string>& groupID) {
    // For example, identifier N/A with group 3 gives N/A@3. An absent group leaves nothing after
    // the @.
    return identifier + "@" + groupID.value_or("");
}

std::map<std::string, std::shared_ptr<KXFactoryLuminaire>> luminairesByIdentifier(
    const std::vector<std::shared_ptr<KXFactoryLuminaire>>& luminaires) {
    std::map<std::string, std::shared_ptr<KXFactoryLuminaire>> keyed;
    for (const auto& luminaire : luminaires) {
        if (!luminaire) continue;
        // An absent identifier counts as empty.
        const std::string identifier = luminaire->identifier().value_or("");
        // emplace leaves an existing entry untouched, so the first luminaire keeps the plain key.
        // If the grouped key is taken as well, this luminaire is left out of the map.
        if (!keyed.emplace(identifier, luminaire).second) {
            keyed.emplace(luminaireKeyWithGroup(identifier, luminaire->groupID()), luminaire);
        }
    }
    return keyed;
}
