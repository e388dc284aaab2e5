/*
 * Implements archiving, comparison, merging, copying and log text for a bridge sensor, handling
 * the KXBridgeResource part first in each. State and config are separate objects. They are
 * archived with encodeObject and decodeObjectOfClass, compared with kx_model::sameObject, shared
 * by copy(), and updated in place by merge. In merge, present fields of the other sensor overwrite
 * ours, and absent ones leave ours unchanged.
 */
#include "sdk/model/KXSensor.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::stringValue;

// Members are initialized in declaration order, which this list follows, so each key is decoded in
// the order shown.
KXSensor::KXSensor(pf::KeyedUnarchiver& coder)
    : KXBridgeResource(coder),
      state_(coder.decodeObjectOfClass<KXSensorState>("KXSensorState", "state")),
      config_(coder.decodeObjectOfClass<KXSensorConfig>("KXSensorConfig", "config")),
      type_(coder.decodeStringForKey("type")),
      modelId_(coder.decodeStringForKey("modelId")),
      manufacturerName_(coder.decodeStringForKey("manufacturerName")),
      swversion_(coder.decodeStringForKey("swversion")),
      uniqueId_(coder.decodeStringForKey("uniqueId")) {}

bool KXSensor::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* sensor = dynamic_cast<const KXSensor*>(&other);
    // A resource that is not a KXSensor fails the cast and compares unequal.
    return sensor && type_ == sensor->type_ && kx_model::sameObject(state_, sensor->state_) &&
           kx_model::sameObject(config_, sensor->config_) &&
           manufacturerName_ == sensor->manufacturerName_ && modelId_ == sensor->modelId_ &&
           swversion_ == sensor->swversion_ && uniqueId_ == sensor->uniqueId_;
}

void KXSensor::merge(const KXBridgeResource& other) {
    const auto* sensor = dynamic_cast<const KXSensor*>(&other);
    // A non-sensor is ignored entirely, including its base fields, because this returns before the
    // base merge.
    if (!sensor) return;
    KXBridgeResource::merge(other);
    if (sensor->type_) type_ = sensor->type_;
    if (sensor->state_) {
        // An empty object of the other's own class is made first, so fields of that kind can be
        // merged in. Because copy() shares these objects, merging here also changes what every
        // copy sees.
        if (!state_) state_ = sensor->state_->newInstance();
        state_->merge(*sensor->state_);
    }
    if (sensor->config_) {
        if (!config_) config_ = sensor->config_->newInstance();
        config_->merge(*sensor->config_);
    }
    if (sensor->manufacturerName_) manufacturerName_ = sensor->manufacturerName_;
    if (sensor->modelId_) modelId_ = sensor->modelId_;
    if (sensor->swversion_) swversion_ = sensor->swversion_;
    if (sensor->uniqueId_) uniqueId_ = sensor->uniqueId_;
}

void KXSensor::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    if (type_) coder.encodeString(*type_, "type");
    // State and config go through the object path, matching decodeObjectOfClass in the archive
    // constructor.
    coder.encodeObject(state_, "state");
    coder.encodeObject(config_, "config");
    // Absent device strings are not written and decode as absent.
    if (manufacturerName_) coder.encodeString(*manufacturerName_, "manufacturerName");
    if (modelId_) coder.encodeString(*modelId_, "modelId");
    if (swversion_) coder.encodeString(*swversion_, "swversion");
    if (uniqueId_) coder.encodeString(*uniqueId_, "uniqueId");
}

std::shared_ptr<KXSensor> KXSensor::copy() const {
    // Fields are copied one by one onto a plain KXSensor. state_ and config_ copy pointers, so
    // changes through the copy reach this sensor.
    auto copy = std::make_shared<KXSensor>();
    copy->setIdentifier(identifier());
    copy->setName(name());
    copy->type_ = type_;
    copy->state_ = state_;
    copy->config_ = config_;
    copy->manufacturerName_ = manufacturerName_;
    copy->modelId_ = modelId_;
    copy->swversion_ = swversion_;
    copy->uniqueId_ = uniqueId_;
    return copy;
}

std::string KXSensor::description() const {
    // Absent fields appear as empty values, and state and config appear as their own description
    // text.
    return pf::Value(pf::Dictionary{
                         {"identifier", stringValue(identifier())},
                         {"name", stringValue(name())},
                         {"type", stringValue(type_)},
                         {"state", state_ ? pf::Value(state_->description()) : pf::Value()},
                         {"config", config_ ? pf::Value(config_->description()) : pf::Value()},
                         {"manufacturerName", stringValue(manufacturerName_)},
                         {"modelId", stringValue(modelId_)},
                         {"swversion", stringValue(swversion_)},
                         {"uniqueId", stringValue(uniqueId_)},
                     })
        .description();
}

void KXSensor::registerClass() {
    kx_model::registerArchivableClass<KXSensor>("KXSensor", "KXBridgeResource");
}
