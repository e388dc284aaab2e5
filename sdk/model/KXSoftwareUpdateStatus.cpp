/*
 * Decodes, compares, archives and copies a software-update status and the device-types record
 * nested in it, using the keyed archiver. The status holds its device types through a shared
 * pointer to a const record. That record is decoded as a nested object under "deviceTypes" and
 * encoded with encodeObject, using the same class-name string that registerClass passes to the
 * registry. Optional fields are written only when present, so a round trip leaves absent fields
 * absent. Copies are member-wise.
 */
#include "sdk/model/KXSoftwareUpdateStatus.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::decodeNumber;

namespace {

// Returns nothing both when the key is missing and when its value is not an array, so a wrongly
// typed entry decodes like an absent one.
std::optional<pf::Array> decodeArray(pf::KeyedUnarchiver& coder, std::string_view key) {
    auto value = coder.decodeValueForKey(key);
    if (!value || !value->array()) return std::nullopt;
    return *value->array();
}

}  // namespace

KXSoftwareUpdateStatusDeviceTypes::KXSoftwareUpdateStatusDeviceTypes(pf::KeyedUnarchiver& coder)
    : bridge_(decodeNumber(coder, "bridge")),
      lights_(decodeArray(coder, "lights")),
      sensors_(decodeArray(coder, "sensors")) {}

bool KXSoftwareUpdateStatusDeviceTypes::isEqual(
    const KXSoftwareUpdateStatusDeviceTypes& other) const {
    // Identity shortcut; otherwise the three fields decide.
    if (this == &other) return true;
    return isEqualToSoftwareUpdateStatusDeviceTypes(other);
}

bool KXSoftwareUpdateStatusDeviceTypes::isEqualToSoftwareUpdateStatusDeviceTypes(
    const KXSoftwareUpdateStatusDeviceTypes& other) const {
    // Two absent optionals compare equal, and one absent against one present compares unequal.
    return bridge_ == other.bridge_ && lights_ == other.lights_ && sensors_ == other.sensors_;
}

void KXSoftwareUpdateStatusDeviceTypes::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (bridge_) coder.encodeValue(bridge_->value(), "bridge");
    if (lights_) coder.encodeValue(pf::Value(*lights_), "lights");
    if (sensors_) coder.encodeValue(pf::Value(*sensors_), "sensors");
}

std::shared_ptr<KXSoftwareUpdateStatusDeviceTypes> KXSoftwareUpdateStatusDeviceTypes::copy() const {
    return std::make_shared<KXSoftwareUpdateStatusDeviceTypes>(*this);
}

void KXSoftwareUpdateStatusDeviceTypes::registerClass() {
    kx_model::registerArchivableClass<KXSoftwareUpdateStatusDeviceTypes>(
        "KXSoftwareUpdateStatusDeviceTypes", "");
}

KXSoftwareUpdateStatus::KXSoftwareUpdateStatus(pf::KeyedUnarchiver& coder)
    : updateState_(kx_model::decodeEnum<KXSoftwareUpdateState>(coder, "updateState")),
      notify_(decodeNumber(coder, "notify")),
      checkForUpdate_(decodeNumber(coder, "checkForUpdate")),
      deviceTypes_(coder.decodeObjectOfClass<KXSoftwareUpdateStatusDeviceTypes>(
          "KXSoftwareUpdateStatusDeviceTypes", "deviceTypes")),
      releaseNotesUrl_(coder.decodeStringForKey("releaseNotesUrl")),
      updateText_(coder.decodeStringForKey("updateText")) {}

bool KXSoftwareUpdateStatus::isEqual(const KXSoftwareUpdateStatus& other) const {
    if (updateState_ != other.updateState_ || releaseNotesUrl_ != other.releaseNotesUrl_ ||
        updateText_ != other.updateText_ || notify_ != other.notify_ ||
        checkForUpdate_ != other.checkForUpdate_) {
        return false;
    }
    // Null device types on both sides count as equal, and null on one side only counts as
    // different. Otherwise the nested records are compared by their fields, not by pointer.
    if (!deviceTypes_ || !other.deviceTypes_) return !deviceTypes_ && !other.deviceTypes_;
    return deviceTypes_->isEqual(*other.deviceTypes_);
}

void KXSoftwareUpdateStatus::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // The state is always written as its int32 value, NoUpdate included, while the optional fields
    // below are skipped when absent.
    coder.encodeInt32(static_cast<std::int32_t>(updateState_), "updateState");
    if (releaseNotesUrl_) coder.encodeString(*releaseNotesUrl_, "releaseNotesUrl");
    if (updateText_) coder.encodeString(*updateText_, "updateText");
    if (checkForUpdate_) coder.encodeValue(checkForUpdate_->value(), "checkForUpdate");
    // Handed to the archiver without a presence check, unlike the fields around it.
    coder.encodeObject(deviceTypes_, "deviceTypes");
    if (notify_) coder.encodeValue(notify_->value(), "notify");
}

std::shared_ptr<KXSoftwareUpdateStatus> KXSoftwareUpdateStatus::copy() const {
    // The copy points at the same device-types record as this one.
    return std::make_shared<KXSoftwareUpdateStatus>(*this);
}

void KXSoftwareUpdateStatus::registerClass() {
    kx_model::registerArchivableClass<KXSoftwareUpdateStatus>("KXSoftwareUpdateStatus", "");
}
