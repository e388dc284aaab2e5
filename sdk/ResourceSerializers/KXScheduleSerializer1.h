#pragma once

// Schedule bodies and parsing for the first bridge versions: name, description, absolute
// time and command. Stateless; created by the version manager, usable from any thread.

#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXDateTimePattern;

class KXScheduleSerializer1 : public KXSerializer, public KXScheduleSerializer {
public:
    std::string className() const override { return "KXScheduleSerializer1"; }

    // {"address", "method": "PUT", "body"}: the address of the target light or group, and
    // the scene recall or the light-state body.
    std::optional<pf::Dictionary> commandSchedulePacket(const KXSchedule& schedule) const override;
    std::optional<pf::Dictionary> createSchedulePacket(const KXSchedule& schedule) const override;
    std::optional<pf::Dictionary> updateSchedulePacket(const KXSchedule& schedule) const override;
    std::optional<std::vector<std::shared_ptr<KXSchedule>>> parseScheduleList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    std::shared_ptr<KXSchedule> parseSchedule(const pf::Value& json, const std::string& scheduleId,
                                              KXParseErrorSlot error) const override;
    // Refuses local time, weekdays, a random window, and any time it cannot write.
    bool validateAPIWithSchedule(const KXSchedule& schedule) const override;
    bool canFetchAll() const override { return false; }
    bool canCreate() const override { return true; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return true; }
    // Asks the version manager's light serializer anew on each call.
    std::shared_ptr<KXLightSerializer> getLightSerializer() const override;

    // The time pattern a body carries for the schedule.
    static KXDateTimePattern timePatternOfSchedule(const KXSchedule& schedule);
    // True when the schedule sets a time that its pattern cannot write (such a schedule
    // would lose its time when sent).
    static bool hasUnwritableTime(const KXSchedule& schedule);

protected:
    struct ParseOptions {
        bool wholePattern = false;  // weekdays, timers and random windows (version 2 on)
        bool localTime = false;     // "localtime", "owner", "status", "starttime" (3 on)
        bool sceneBody = false;     // a {"scene"} body and "created" (version 2 on)
    };
    std::shared_ptr<KXSchedule> parseScheduleWithOptions(const pf::Value& json,
                                                         const std::string& scheduleId,
                                                         KXParseErrorSlot error,
                                                         ParseOptions options) const;
};
