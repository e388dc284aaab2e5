/*
 * Version 3 parses with every option, adding local time, owner, status and start time. Its
 * validation drops the local-time refusal of version 2 and keeps only the check for a time its
 * pattern cannot write.
 */
#include "sdk/ResourceSerializers/KXScheduleSerializer3.h"

#include "sdk/model/KXSchedule.h"

std::shared_ptr<KXSchedule> KXScheduleSerializer3::parseSchedule(const pf::Value& json,
                                                                 const std::string& scheduleId,
                                                                 KXParseErrorSlot error) const {
    return parseScheduleWithOptions(json, scheduleId, error,
                                    {.wholePattern = true, .localTime = true, .sceneBody = true});
}

bool KXScheduleSerializer3::validateAPIWithSchedule(const KXSchedule& schedule) const {
    return !hasUnwritableTime(schedule);
}
