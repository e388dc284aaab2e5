/*
 * Three overrides for version 2: updates reuse the create body, parsing turns on the whole time
 * pattern and scene bodies while leaving local time off, and validation refuses only local time
 * and times the pattern cannot write.
 */
#include "sdk/ResourceSerializers/KXScheduleSerializer2.h"

#include "sdk/model/KXSchedule.h"

std::optional<pf::Dictionary> KXScheduleSerializer2::updateSchedulePacket(
    const KXSchedule& schedule) const {
    // A virtual call, so a subclass that overrides createSchedulePacket shapes this update body
    // too.
    return createSchedulePacket(schedule);
}

std::shared_ptr<KXSchedule> KXScheduleSerializer2::parseSchedule(const pf::Value& json,
                                                                 const std::string& scheduleId,
                                                                 KXParseErrorSlot error) const {
    return parseScheduleWithOptions(json, scheduleId, error,
                                    {.wholePattern = true, .sceneBody = true});
}

bool KXScheduleSerializer2::validateAPIWithSchedule(const KXSchedule& schedule) const {
    return !schedule.localTime() && !hasUnwritableTime(schedule);
}
