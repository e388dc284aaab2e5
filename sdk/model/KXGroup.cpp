/*
 * Implements the group's comparison, copying, log text and archiving. The light list is held as
 * values in an optional array, and an absent list and an empty one compare equal. Archiving writes
 * only the fields that are set, except type, which is always written as its integer.
 */
#include "sdk/model/KXGroup.h"

#include <algorithm>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::sameMembers;
using kx_model::stringValue;

bool KXGroup::isComplete() const {
    // No list means no placeholder, so an absent list counts as complete.
    if (!lightIdentifiers_) return true;
    return std::none_of(lightIdentifiers_->begin(), lightIdentifiers_->end(),
                        [](const pf::Value& id) { return id.isNull(); });
}

bool KXGroup::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* group = dynamic_cast<const KXGroup*>(&other);
    if (!group) return false;
    // sameMembers compares the lists as sets of equal size: {"1","2","2"} equals {"1","1","2"},
    // but {"1"} does not equal {"1","2"}.
    return sameMembers(lightIdentifiers_, group->lightIdentifiers_) && type_ == group->type_ &&
           modelID_ == group->modelID_ && uniqueId_ == group->uniqueId_;
}

std::shared_ptr<KXGroup> KXGroup::copy() const {
    auto copy = std::make_shared<KXGroup>();
    copy->setIdentifier(identifier());
    copy->setName(name());
    copy->lightIdentifiers_ = lightIdentifiers_;
    copy->type_ = type_;
    copy->modelID_ = modelID_;
    copy->uniqueId_ = uniqueId_;
    return copy;
}

std::string KXGroup::description() const {
    pf::Dictionary fields{
        {"identifier", stringValue(identifier())},
        {"name", stringValue(name())},
        {"lightIdentifiers", lightIdentifiers_ ? pf::Value(*lightIdentifiers_) : pf::Value()},
        {"type", pf::Value(static_cast<std::int32_t>(type_))},
        {"modelID", stringValue(modelID_)},
        {"uniqueId", stringValue(uniqueId_)},
    };
    // Absent fields appear as null values, so every key shows in the text.
    return pf::Value(std::move(fields)).description();
}

KXGroup::KXGroup(pf::KeyedUnarchiver& coder) : KXBridgeResource(coder) {
    // A value that is not an array leaves the list absent rather than failing the decode.
    if (auto ids = coder.decodeValueForKey("lightIdentifiers"); ids && ids->array()) {
        lightIdentifiers_ = *ids->array();
    }
    modelID_ = coder.decodeStringForKey("modelID");
    type_ = kx_model::decodeEnum<KXGroupType>(coder, "type");
    uniqueId_ = coder.decodeStringForKey("uniqueId");
}

void KXGroup::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    if (lightIdentifiers_) coder.encodeValue(pf::Value(*lightIdentifiers_), "lightIdentifiers");
    if (modelID_) coder.encodeString(*modelID_, "modelID");
    // Type is written even when NotSet; the other fields are written only when present.
    coder.encodeInt32(static_cast<std::int32_t>(type_), "type");
    if (uniqueId_) coder.encodeString(*uniqueId_, "uniqueId");
}

void KXGroup::registerClass() {
    kx_model::registerArchivableClass<KXGroup>("KXGroup", "KXBridgeResource");
}
