#pragma once

// A schedule of the bridge: one command (a light state for a light or group, or a scene
// for a group) run at a time given by a bridge time pattern. Built by the schedule
// serializers, kept in the resource cache. Held by shared_ptr; changed on one thread at a
// time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXNumber.h"

// An integer view of the schedule's status text.
enum class KXScheduleStatus : std::int32_t {
    Enabled = 0,          // "enabled"
    Disabled = 1,         // "disabled"
    ResourceDeleted = 2,  // "resourceDeleted"
    Error = 3,            // "error"
    Unknown = 4,          // absent or any other text
};

class KXSchedule : public KXBridgeResource {
public:
    KXSchedule() = default;
    // Decodes the base's keys, then the schedule's own keys.
    explicit KXSchedule(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSchedule"; }

    const std::optional<std::string>& scheduleDescription() const { return scheduleDescription_; }
    void setScheduleDescription(std::optional<std::string> v) {
        scheduleDescription_ = std::move(v);
    }
    // Whether the time travels as bridge local time ("localtime") instead of UTC ("time").
    bool localTime() const { return localTime_; }
    void setLocalTime(bool localTime) { localTime_ = localTime; }
    const std::optional<pf::Date>& date() const { return date_; }
    void setDate(std::optional<pf::Date> date) { date_ = date; }
    // Random time window in seconds; 0 = none.
    double randomTime() const { return randomTime_; }
    void setRandomTime(double seconds) { randomTime_ = seconds; }
    // Weekday mask of a weekly schedule; 0 = not recurring.
    std::int32_t recurringDays() const { return recurringDays_; }
    void setRecurringDays(std::int32_t days) { recurringDays_ = days; }
    // Timer duration in seconds; 0 = no timer.
    double timer() const { return timer_; }
    void setTimer(double seconds) { timer_ = seconds; }
    const std::optional<KXNumber>& recurringTimerInterval() const {
        return recurringTimerInterval_;
    }
    void setRecurringTimerInterval(std::optional<KXNumber> v) { recurringTimerInterval_ = v; }
    const std::optional<pf::Date>& created() const { return created_; }
    void setCreated(std::optional<pf::Date> created) { created_ = created; }
    const std::optional<pf::Date>& starttime() const { return starttime_; }
    void setStarttime(std::optional<pf::Date> starttime) { starttime_ = starttime; }
    const std::optional<std::string>& lightIdentifier() const { return lightIdentifier_; }
    void setLightIdentifier(std::optional<std::string> v) { lightIdentifier_ = std::move(v); }
    const std::optional<std::string>& groupIdentifier() const { return groupIdentifier_; }
    void setGroupIdentifier(std::optional<std::string> v) { groupIdentifier_ = std::move(v); }
    const std::optional<std::string>& sceneIdentifier() const { return sceneIdentifier_; }
    void setSceneIdentifier(std::optional<std::string> v) { sceneIdentifier_ = std::move(v); }
    // Never changed in place (copies of the schedule share it).
    const std::shared_ptr<const KXLightState>& state() const { return state_; }
    void setState(std::shared_ptr<const KXLightState> state) { state_ = std::move(state); }
    // The whitelist user name that owns the schedule (and addresses its command).
    const std::optional<std::string>& owner() const { return owner_; }
    void setOwner(std::optional<std::string> owner) { owner_ = std::move(owner); }
    const std::optional<std::string>& status() const { return status_; }
    void setStatus(std::optional<std::string> status) { status_ = std::move(status); }
    const std::optional<KXNumber>& autoDelete() const { return autoDelete_; }
    void setAutoDelete(std::optional<KXNumber> autoDelete) { autoDelete_ = autoDelete; }

    // Returns the status text as an integer; Unknown for an absent or unknown text.
    KXScheduleStatus statusAsEnum() const;
    // Sets "enabled" or "disabled"; any other value changes nothing (only the bridge sets
    // the others).
    void setStatusAsEnum(KXScheduleStatus status);

    // The base's comparison, then class and every field except recurringDays.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Returns a new KXSchedule with the same fields; object fields are shared.
    std::shared_ptr<KXSchedule> copy() const;
    // Text of a dictionary of the fields, for logs.
    std::string description() const;

    // Registers the class (plain and archive construction) with pf::ClassRegistry.
    static void registerClass();

private:
    std::optional<std::string> scheduleDescription_;
    bool localTime_ = false;
    std::optional<pf::Date> date_;
    double randomTime_ = 0;
    std::int32_t recurringDays_ = 0;
    double timer_ = 0;
    std::optional<KXNumber> recurringTimerInterval_;
    std::optional<pf::Date> created_;
    std::optional<pf::Date> starttime_;
    std::optional<std::string> lightIdentifier_;
    std::optional<std::string> groupIdentifier_;
    std::optional<std::string> sceneIdentifier_;
    std::shared_ptr<const KXLightState> state_;
    std::optional<std::string> owner_;
    std::optional<std::string> status_;
    std::optional<KXNumber> autoDelete_;
};
