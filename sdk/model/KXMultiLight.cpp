/*
 * Decoding, archiving, comparison and light-point lookup for a multi-light. lightPoints() is
 * virtual, so the lookups here see whatever points a subclass supplies, and a plain multi-light
 * has none.
 */
#include "sdk/model/KXMultiLight.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"

// A missing isComplete key decodes as false.
KXMultiLight::KXMultiLight(pf::KeyedUnarchiver& coder)
    : KXBridgeResource(coder),
      isComplete_(coder.decodeBoolForKey("isComplete").value_or(false)),
      groupID_(coder.decodeStringForKey("groupID")),
      uniqueId_(coder.decodeStringForKey("uniqueId")) {}

KXMultiLight::LightPoints KXMultiLight::nonNullLightPoints() const {
    return kx_model::nonNull(lightPoints());
}

// Empty slots are skipped, and when two points share an identifier the earlier one is returned.
std::shared_ptr<const KXLight> KXMultiLight::getLightWithId(const std::string& lightId) const {
    for (const auto& light : lightPoints()) {
        if (light && light->identifier() == lightId) return light;
    }
    return nullptr;
}

bool KXMultiLight::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    // The cast fails, giving false, when other is no multi-light; this comparison never looks at
    // light points.
    const auto* multiLight = dynamic_cast<const KXMultiLight*>(&other);
    return multiLight && groupID_ == multiLight->groupID_ &&
           isComplete_ == multiLight->isComplete_ && uniqueId_ == multiLight->uniqueId_;
}

void KXMultiLight::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    // An absent string writes no key at all.
    if (groupID_) coder.encodeString(*groupID_, "groupID");
    coder.encodeBool(isComplete_, "isComplete");
    if (uniqueId_) coder.encodeString(*uniqueId_, "uniqueId");
}

void KXMultiLight::registerClass() {
    kx_model::registerArchivableClass<KXMultiLight>("KXMultiLight", "KXBridgeResource");
}
