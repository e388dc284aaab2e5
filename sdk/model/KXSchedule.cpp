/*
 * Implements status mapping, comparison, copying, masked log text and keyed archiving for a bridge
 * schedule. Optional fields are written only when present and decode as absent otherwise.
 * localTime, randomTime, timer and recurringDays are always written, and missing keys decode as
 * false or 0. isEqual skips recurringDays and compares the repetition count by its double value.
 * description replaces any owner with kMaskedSecret.
 */
#include "sdk/model/KXSchedule.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"
#include "sdk/model/SecretMasking.h"

using kx_model::numberValue;
using kx_model::stringValue;

namespace {

// An absent date becomes an empty value, so the key stays in the description.
pf::Value dateValue(const std::optional<pf::Date>& date) {
    return date ? pf::Value(*date) : pf::Value();
}

}  // namespace

// Matching is exact and case-sensitive: "Enabled" gives Unknown, as does an absent status.
KXScheduleStatus KXSchedule::statusAsEnum() const {
    if (status_ == "enabled") return KXScheduleStatus::Enabled;
    if (status_ == "disabled") return KXScheduleStatus::Disabled;
    if (status_ == "resourceDeleted") return KXScheduleStatus::ResourceDeleted;
    if (status_ == "error") return KXScheduleStatus::Error;
    return KXScheduleStatus::Unknown;
}

// Only Enabled and Disabled write a text. After "enabled", passing ResourceDeleted leaves
// "enabled" in place.
void KXSchedule::setStatusAsEnum(KXScheduleStatus status) {
    if (status == KXScheduleStatus::Enabled) status_ = "enabled";
    if (status == KXScheduleStatus::Disabled) status_ = "disabled";
}

bool KXSchedule::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* schedule = dynamic_cast<const KXSchedule*>(&other);
    if (!schedule) return false;
    // An absent count counts as 0.0, so nullopt equals KXNumber(0), and 3 equals 3.0.
    auto repetitions = [](const std::optional<KXNumber>& n) { return n ? n->doubleValue() : 0.0; };
    // recurringDays is not in this list, so schedules differing only in their weekday mask compare
    // equal.
    if (scheduleDescription_ != schedule->scheduleDescription_ ||
        localTime_ != schedule->localTime_ || date_ != schedule->date_ ||
        randomTime_ != schedule->randomTime_ || timer_ != schedule->timer_ ||
        repetitions(recurringTimerInterval_) != repetitions(schedule->recurringTimerInterval_) ||
        created_ != schedule->created_ || lightIdentifier_ != schedule->lightIdentifier_ ||
        groupIdentifier_ != schedule->groupIdentifier_ ||
        sceneIdentifier_ != schedule->sceneIdentifier_) {
        return false;
    }
    // Two null states are equal; one null state makes the schedules unequal; two states are
    // compared by isEqual, not by pointer.
    if (state_ || schedule->state_) {
        if (!state_ || !schedule->state_ || !state_->isEqual(*schedule->state_)) return false;
    }
    // autoDelete uses optional ==, so an absent value differs from a present one in either
    // direction.
    return owner_ == schedule->owner_ && status_ == schedule->status_ &&
           starttime_ == schedule->starttime_ && autoDelete_ == schedule->autoDelete_;
}

std::shared_ptr<KXSchedule> KXSchedule::copy() const {
    // The copy constructor copies each member, and state_ copies the shared_ptr, so both schedules
    // point at the same KXLightState.
    auto copy = std::make_shared<KXSchedule>(*this);
    return copy;
}

std::string KXSchedule::description() const {
    pf::Dictionary fields{
        {"identifier", stringValue(identifier())},
        {"name", stringValue(name())},
        {"scheduleDescription", stringValue(scheduleDescription_)},
        {"localTime", pf::Value(localTime_)},
        {"date", dateValue(date_)},
        {"randomTime", pf::Value(randomTime_)},
        {"timer", pf::Value(timer_)},
        {"recurringTimerInterval", numberValue(recurringTimerInterval_)},
        {"created", dateValue(created_)},
        {"recurringDays", pf::Value(recurringDays_)},
        {"lightIdentifier", stringValue(lightIdentifier_)},
        {"groupIdentifier", stringValue(groupIdentifier_)},
        {"sceneIdentifier", stringValue(sceneIdentifier_)},
        {"state", state_ ? pf::Value(state_->description()) : pf::Value()},
        // The owner is a whitelist key: descriptions serve logs, which never show keys.
        {"owner", owner_ ? pf::Value(std::string(kMaskedSecret)) : pf::Value()},
        {"status", stringValue(status_)},
        {"starttime", dateValue(starttime_)},
        {"autoDelete", numberValue(autoDelete_)},
    };
    return pf::Value(std::move(fields)).description();
}

KXSchedule::KXSchedule(pf::KeyedUnarchiver& coder) : KXBridgeResource(coder) {
    scheduleDescription_ = coder.decodeStringForKey("scheduleDescription");
    // A missing key falls back to the default constructor's value, so an empty archive decodes
    // equal to KXSchedule().
    localTime_ = coder.decodeBoolForKey("localTime").value_or(false);
    date_ = coder.decodeDateForKey("date");
    randomTime_ = coder.decodeDoubleForKey("randomTime").value_or(0);
    timer_ = coder.decodeDoubleForKey("timer").value_or(0);
    // KXNumber::fromValue keeps the stored value's kind; the test expects a boolean autoDelete to
    // come back boolean.
    if (auto value = coder.decodeValueForKey("recurringTimerInterval")) {
        recurringTimerInterval_ = KXNumber::fromValue(*value);
    }
    created_ = coder.decodeDateForKey("created");
    recurringDays_ = kx_model::decodeInt32(coder, "recurringDays");
    lightIdentifier_ = coder.decodeStringForKey("lightIdentifier");
    groupIdentifier_ = coder.decodeStringForKey("groupIdentifier");
    sceneIdentifier_ = coder.decodeStringForKey("sceneIdentifier");
    // The test registers KXLightState before decoding a schedule that carries a state.
    state_ = coder.decodeObjectOfClass<KXLightState>("KXLightState", "state");
    owner_ = coder.decodeStringForKey("owner");
    status_ = coder.decodeStringForKey("status");
    starttime_ = coder.decodeDateForKey("starttime");
    if (auto value = coder.decodeValueForKey("autoDelete")) {
        autoDelete_ = KXNumber::fromValue(*value);
    }
}

void KXSchedule::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    // Absent strings and dates are skipped, not written as empty values.
    auto putString = [&coder](const std::optional<std::string>& text, std::string_view key) {
        if (text) coder.encodeString(*text, key);
    };
    auto putDate = [&coder](const std::optional<pf::Date>& date, std::string_view key) {
        if (date) coder.encodeDate(*date, key);
    };
    putString(scheduleDescription_, "scheduleDescription");
    coder.encodeBool(localTime_, "localTime");
    putDate(date_, "date");
    coder.encodeDouble(randomTime_, "randomTime");
    coder.encodeDouble(timer_, "timer");
    if (recurringTimerInterval_) {
        coder.encodeValue(recurringTimerInterval_->value(), "recurringTimerInterval");
    }
    putDate(created_, "created");
    coder.encodeInt32(recurringDays_, "recurringDays");
    putString(lightIdentifier_, "lightIdentifier");
    putString(groupIdentifier_, "groupIdentifier");
    putString(sceneIdentifier_, "sceneIdentifier");
    coder.encodeObject(state_, "state");
    putString(owner_, "owner");
    putString(status_, "status");
    putDate(starttime_, "starttime");
    // Writing value() instead of a double keeps the number's kind through the archive.
    if (autoDelete_) coder.encodeValue(autoDelete_->value(), "autoDelete");
}

void KXSchedule::registerClass() {
    kx_model::registerArchivableClass<KXSchedule>("KXSchedule", "KXBridgeResource");
}
