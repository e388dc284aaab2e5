#pragma once

// Schedule serializer of bridges with local time: "localtime", "owner", "status" and
// "starttime" are read; every schedule whose time can be written is accepted.

#include "sdk/ResourceSerializers/KXScheduleSerializer2.h"

class KXScheduleSerializer3 : public KXScheduleSerializer2 {
public:
    std::string className() const override { return "KXScheduleSerializer3"; }

    std::shared_ptr<KXSchedule> parseSchedule(const pf::Value& json, const std::string& scheduleId,
                                              KXParseErrorSlot error) const override;
    bool validateAPIWithSchedule(const KXSchedule& schedule) const override;
};
