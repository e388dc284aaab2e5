/*
 * Declares the version 5 serializer, which overrides only creating, updating and parsing a single
 * schedule. List parsing, validation and the capability flags come unchanged from
 * KXScheduleSerializer4, so whole lists can still be fetched.
 */
#pragma once

// Schedule serializer of API 1.3 on: "autodelete" is read and written.

#include "sdk/ResourceSerializers/KXScheduleSerializer4.h"

class KXScheduleSerializer5 : public KXScheduleSerializer4 {
public:
    std::string className() const override { return "KXScheduleSerializer5"; }

    std::optional<pf::Dictionary> createSchedulePacket(const KXSchedule& schedule) const override;
    std::optional<pf::Dictionary> updateSchedulePacket(const KXSchedule& schedule) const override;
    std::shared_ptr<KXSchedule> parseSchedule(const pf::Value& json, const std::string& scheduleId,
                                              KXParseErrorSlot error) const override;
};
