/*
 * Holds the six fields shared by every sensor configuration and carries them through equality,
 * merging, archiving, description and copying. Optional fields are archived only when set and
 * decode back as absent otherwise. The alert is always written as a 32-bit integer and decodes to
 * 0 when the key is missing. Kind configurations reuse these methods and change them through
 * descriptionFields, newInstance and copy overrides.
 */
#include "sdk/model/KXSensorConfig.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::decodeNumber;
using kx_model::numberValue;
using kx_model::stringValue;

// Identifier and name are not part of a configuration's archive.
KXSensorConfig::KXSensorConfig(pf::KeyedUnarchiver& coder)
    : url_(coder.decodeStringForKey("url")),
      battery_(decodeNumber(coder, "battery")),
      reachable_(decodeNumber(coder, "reachable")),
      on_(decodeNumber(coder, "on")),
      alert_(static_cast<KXLightAlertMode>(
          decodeNumber(coder, "alert").value_or(KXNumber(0)).intValue())),
      usertest_(decodeNumber(coder, "usertest")) {}

bool KXSensorConfig::isEqual(const KXBridgeResource& other) const {
    // The cast accepts any subclass, so a plain configuration can equal a kind configuration with
    // the same fields; the kind's override adds its own class test, which makes the reverse
    // comparison false.
    const auto* config = dynamic_cast<const KXSensorConfig*>(&other);
    return config && on_ == config->on_ && reachable_ == config->reachable_ &&
           url_ == config->url_ && battery_ == config->battery_ && usertest_ == config->usertest_ &&
           alert_ == config->alert_;
}

void KXSensorConfig::merge(const KXBridgeResource& other) {
    const auto* config = dynamic_cast<const KXSensorConfig*>(&other);
    if (!config) return;
    // Each optional field is taken only when the other has it, so an absent field keeps the
    // receiver's value.
    if (config->on_) on_ = config->on_;
    if (config->reachable_) reachable_ = config->reachable_;
    if (config->url_) url_ = config->url_;
    if (config->battery_) battery_ = config->battery_;
    if (config->usertest_) usertest_ = config->usertest_;
    // The alert has no absent state, so an Unknown alert in the other overwrites a set mode:
    // Select becomes Unknown.
    alert_ = config->alert_;
}

void KXSensorConfig::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (on_) coder.encodeValue(on_->value(), "on");
    if (reachable_) coder.encodeValue(reachable_->value(), "reachable");
    if (url_) coder.encodeString(*url_, "url");
    if (battery_) coder.encodeValue(battery_->value(), "battery");
    if (usertest_) coder.encodeValue(usertest_->value(), "usertest");
    // Written unconditionally, so an archive made here always carries "alert", even when it is
    // Unknown.
    coder.encodeInt32(static_cast<std::int32_t>(alert_), "alert");
}

pf::Dictionary KXSensorConfig::descriptionFields() const {
    return {
        {"on", numberValue(on_)},
        {"reachable", numberValue(reachable_)},
        {"url", stringValue(url_)},
        {"battery", numberValue(battery_)},
        {"usertest", numberValue(usertest_)},
        {"alert", pf::Value(static_cast<std::int32_t>(alert_))},
    };
}

std::string KXSensorConfig::description() const {
    return pf::Value(descriptionFields()).description();
}

std::shared_ptr<KXSensorConfig> KXSensorConfig::copy() const {
    // newInstance returns the receiver's class, so a kind configuration copies as that kind, with
    // only these six fields filled in here.
    auto copy = newInstance();
    copy->on_ = on_;
    copy->reachable_ = reachable_;
    copy->url_ = url_;
    copy->battery_ = battery_;
    copy->usertest_ = usertest_;
    copy->alert_ = alert_;
    return copy;
}

void KXSensorConfig::registerClass() {
    // Registers the class under its name with its parent's name, which the unarchiver needs in
    // order to rebuild a configuration by class name.
    kx_model::registerArchivableClass<KXSensorConfig>("KXSensorConfig", "KXBridgeResource");
}
