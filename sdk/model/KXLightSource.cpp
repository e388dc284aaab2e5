/*
 * Implements the light source's archiving, copying, comparison and removal of lights. Its light
 * points are an optional list of shared lights that may hold empty slots.
 */
#include "sdk/model/KXLightSource.h"

#include <algorithm>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"

KXLightSource::KXLightSource(pf::KeyedUnarchiver& coder) : KXMultiLight(coder) {
    if (auto lights = coder.decodeArrayOfObjectsOfClass<KXLight>("KXLight", "lightPoints")) {
        // When the key holds no array, the list stays absent and hasLightPoints() is false.
        lightPoints_ = LightPoints(lights->begin(), lights->end());
    }
}

std::shared_ptr<KXLightSource> KXLightSource::copy() const {
    return std::make_shared<KXLightSource>(*this);
}

bool KXLightSource::removeLightWithId(const std::string& lightId) {
    const std::shared_ptr<const KXLight> found = getLightWithId(lightId);
    if (!found) return false;
    auto& lights = *lightPoints_;
    // Removes by equality, not by pointer, so every equal entry goes, duplicates included; empty
    // slots are skipped and kept.
    lights.erase(std::remove_if(lights.begin(), lights.end(),
                                [&](const std::shared_ptr<const KXLight>& light) {
                                    return light && found->isEqual(*light);
                                }),
                 lights.end());
    // Reached only when a light was found, so a miss leaves completeness as it was.
    setIsComplete(false);
    return true;
}

bool KXLightSource::isEqual(const KXBridgeResource& other) const {
    if (!KXMultiLight::isEqual(other)) return false;
    const auto* source = dynamic_cast<const KXLightSource*>(&other);
    return source && kx_model::sameObjects(lightPoints_, source->lightPoints_);
}

void KXLightSource::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXMultiLight::encodeWithCoder(coder);
    if (lightPoints_) coder.encodeArrayOfObjects(kx_model::nonNull(*lightPoints_), "lightPoints");
}

void KXLightSource::registerClass() {
    kx_model::registerArchivableClass<KXLightSource>("KXLightSource", "KXMultiLight");
}
