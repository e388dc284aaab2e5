#pragma once

// Schedule serializer of bridges on API 1.1 on: the whole time pattern, "created" and
// scene bodies are read; only local time is refused.

#include "sdk/ResourceSerializers/KXScheduleSerializer1.h"

class KXScheduleSerializer2 : public KXScheduleSerializer1 {
public:
    std::string className() const override { return "KXScheduleSerializer2"; }

    std::optional<pf::Dictionary> updateSchedulePacket(const KXSchedule& schedule) const override;
    std::shared_ptr<KXSchedule> parseSchedule(const pf::Value& json, const std::string& scheduleId,
                                              KXParseErrorSlot error) const override;
    bool validateAPIWithSchedule(const KXSchedule& schedule) const override;
    bool canUpdate() const override { return true; }
};
