/*
 * Holds a sensor state's last-update time and carries it through equality, merging, archiving,
 * description and copying. copy builds the receiver's class through newInstance, so a kind only
 * needs to add its own value afterwards.
 */
#include "sdk/model/KXSensorState.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"

// Identifier and name are not part of a state's archive: the base's coding is skipped.
KXSensorState::KXSensorState(pf::KeyedUnarchiver& coder)
    : lastUpdated_(coder.decodeDateForKey("lastupdated")) {}

bool KXSensorState::isEqual(const KXBridgeResource& other) const {
    const auto* state = dynamic_cast<const KXSensorState*>(&other);
    return state && lastUpdated_ == state->lastUpdated_;
}

void KXSensorState::merge(const KXBridgeResource& other) {
    const auto* state = dynamic_cast<const KXSensorState*>(&other);
    // An absent lastUpdated in the other state never clears the receiver's, and a non-state
    // argument changes nothing.
    if (state && state->lastUpdated_) lastUpdated_ = state->lastUpdated_;
}

void KXSensorState::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (lastUpdated_) coder.encodeDate(*lastUpdated_, "lastupdated");
}

pf::Dictionary KXSensorState::descriptionFields() const {
    // A missing time becomes a default pf::Value, so the key is always present in the description.
    return {{"lastUpdated", lastUpdated_ ? pf::Value(*lastUpdated_) : pf::Value()}};
}

std::string KXSensorState::description() const {
    return pf::Value(descriptionFields()).description();
}

std::shared_ptr<KXSensorState> KXSensorState::copy() const {
    auto copy = newInstance();
    copy->setLastUpdated(lastUpdated_);
    return copy;
}

void KXSensorState::registerClass() {
    kx_model::registerArchivableClass<KXSensorState>("KXSensorState", "KXBridgeResource");
}
