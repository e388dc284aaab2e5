/*
 * Implements the rule model: decoding and encoding its seven optional fields after the bridge
 * resource's own, field-by-field equality, a shallow copy and a dictionary-based description.
 * Nested conditions and actions are decoded by class name, so the simple subclasses come back as
 * themselves. Each list element contributes its own description text. Absent fields are skipped
 * when encoding and shown as empty values in the description.
 */
#include "sdk/model/KXRule.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::stringValue;

namespace {

pf::Value dateValue(const std::optional<pf::Date>& date) {
    return date ? pf::Value(*date) : pf::Value();
}

// Maps a list to its elements' description texts and keeps an empty value for a null element; an
// absent list gives an empty value rather than an empty array.
template <typename List>
pf::Value descriptions(const std::optional<List>& items) {
    if (!items) return pf::Value();
    pf::Array texts;
    for (const auto& item : *items) {
        texts.push_back(item ? pf::Value(item->description()) : pf::Value());
    }
    return pf::Value(std::move(texts));
}

}  // namespace

KXRule::KXRule(pf::KeyedUnarchiver& coder)
    : KXBridgeResource(coder),
      lastTriggered_(coder.decodeDateForKey("lastTriggered")),
      timesTriggered_(kx_model::decodeNumber(coder, "timesTriggered")),
      creationTime_(coder.decodeDateForKey("creationTime")),
      owner_(coder.decodeStringForKey("owner")),
      status_(coder.decodeStringForKey("status")),
      conditions_(
          coder.decodeArrayOfObjectsOfClass<KXRuleCondition>("KXRuleCondition", "conditions")),
      actions_(coder.decodeArrayOfObjectsOfClass<KXRuleAction>("KXRuleAction", "actions")) {}

bool KXRule::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* rule = dynamic_cast<const KXRule*>(&other);
    if (!rule || lastTriggered_ != rule->lastTriggered_) return false;
    // The integer comparison runs when either count is present. For example, 3 and 3.0 both give 3
    // and match, absent against 0 matches, and absent against 1 does not.
    if (timesTriggered_ || rule->timesTriggered_) {
        const std::int32_t mine = timesTriggered_ ? timesTriggered_->intValue() : 0;
        const std::int32_t theirs = rule->timesTriggered_ ? rule->timesTriggered_->intValue() : 0;
        if (mine != theirs) return false;
    }
    return creationTime_ == rule->creationTime_ && owner_ == rule->owner_ &&
           status_ == rule->status_ && kx_model::sameObjects(conditions_, rule->conditions_) &&
           kx_model::sameObjects(actions_, rule->actions_);
}

void KXRule::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    if (lastTriggered_) coder.encodeDate(*lastTriggered_, "lastTriggered");
    if (timesTriggered_) coder.encodeValue(timesTriggered_->value(), "timesTriggered");
    if (creationTime_) coder.encodeDate(*creationTime_, "creationTime");
    if (owner_) coder.encodeString(*owner_, "owner");
    if (status_) coder.encodeString(*status_, "status");
    if (conditions_) coder.encodeArrayOfObjects(kx_model::nonNull(*conditions_), "conditions");
    if (actions_) coder.encodeArrayOfObjects(kx_model::nonNull(*actions_), "actions");
}

std::shared_ptr<KXRule> KXRule::copy() const {
    // Copy-constructs, so the two vectors are copied but their shared_ptr elements still point at
    // the same objects; editing a condition through the copy changes the original rule's
    // condition.
    auto copy = std::make_shared<KXRule>(*this);
    return copy;
}

std::string KXRule::description() const {
    return pf::Value(pf::Dictionary{
                         {"identifier", stringValue(identifier())},
                         {"name", stringValue(name())},
                         {"lastTriggered", dateValue(lastTriggered_)},
                         {"timesTriggered", kx_model::numberValue(timesTriggered_)},
                         {"creationTime", dateValue(creationTime_)},
                         {"owner", stringValue(owner_)},
                         {"status", stringValue(status_)},
                         {"conditions", descriptions(conditions_)},
                         {"actions", descriptions(actions_)},
                     })
        .description();
}

void KXRule::registerClass() {
    // Registers the class name together with its parent's name, "KXBridgeResource", for the keyed
    // archivers.
    kx_model::registerArchivableClass<KXRule>("KXRule", "KXBridgeResource");
}
