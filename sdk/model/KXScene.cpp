/*
 * Implements comparison, copying, log text and keyed archiving for a scene. Each method handles
 * the KXBridgeResource part first (base isEqual, identifier and name, base coder), then the light
 * list, transition time and active state. The archive constructor and encodeWithCoder use the same
 * three keys, so a scene survives a round trip.
 */
#include "sdk/model/KXScene.h"

#include <algorithm>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::sameMembers;
using kx_model::stringValue;

bool KXScene::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    // A resource that passed the base check but is not a KXScene compares unequal.
    const auto* scene = dynamic_cast<const KXScene*>(&other);
    if (!scene) return false;
    // Light order is ignored: the test finds ["1","2"] equal to ["2","1"] but not to ["2","3"]. A
    // missing transition time differs from KXNumber(4), while 4 and 4.0 compare equal.
    return transitionTime_ == scene->transitionTime_ && active_ == scene->active_ &&
           sameMembers(lightIdentifiers_, scene->lightIdentifiers_);
}

std::shared_ptr<KXScene> KXScene::copy() const {
    auto copy = std::make_shared<KXScene>();
    copy->setIdentifier(identifier());
    copy->setName(name());
    copy->lightIdentifiers_ = lightIdentifiers_;
    copy->transitionTime_ = transitionTime_;
    copy->active_ = active_;
    return copy;
}

std::string KXScene::description() const {
    pf::Dictionary fields{
        {"identifier", stringValue(identifier())},
        {"name", stringValue(name())},
        {"lightIdentifiers", lightIdentifiers_ ? pf::Value(*lightIdentifiers_) : pf::Value()},
        {"transitionTime", transitionTime_ ? transitionTime_->value() : pf::Value()},
        {"active", pf::Value(static_cast<std::int32_t>(active_))},
    };
    return pf::Value(std::move(fields)).description();
}

KXScene::KXScene(pf::KeyedUnarchiver& coder) : KXBridgeResource(coder) {
    // Only an array is taken; a value of any other kind leaves the light list absent.
    if (auto ids = coder.decodeValueForKey("lightIdentifiers"); ids && ids->array()) {
        lightIdentifiers_ = *ids->array();
    }
    if (auto time = coder.decodeValueForKey("transitionTime")) {
        transitionTime_ = KXNumber::fromValue(*time);
    }
    active_ = kx_model::decodeEnum<KXSceneActiveState>(coder, "active");
}

void KXScene::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    // Absent optionals are not written, so decoding leaves them absent; active is always written.
    if (lightIdentifiers_) coder.encodeValue(pf::Value(*lightIdentifiers_), "lightIdentifiers");
    if (transitionTime_) coder.encodeValue(transitionTime_->value(), "transitionTime");
    // Stored as an unsigned integer.
    coder.encodeInt64(static_cast<std::uint32_t>(active_), "active");
}

void KXScene::registerClass() {
    kx_model::registerArchivableClass<KXScene>("KXScene", "KXBridgeResource");
}
