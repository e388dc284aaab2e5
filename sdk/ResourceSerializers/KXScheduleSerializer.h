/*
 * Abstract interface for the schedule serializers: the command, create and update bodies, parsing
 * a schedule list or a single schedule with errors stored in the slot, capability queries, and the
 * light serializer that writes and reads the light states inside schedule commands.
 */
#pragma once

// The protocol of the schedule serializers (KXScheduleSerializer1 to 5).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXSchedule;
class KXLightSerializer;

class KXScheduleSerializer {
public:
    virtual ~KXScheduleSerializer() = default;
    // Builds the "command" member alone: the bridge address the schedule acts on, the method and
    // the body.
    virtual std::optional<pf::Dictionary> commandSchedulePacket(
        const KXSchedule& schedule) const = 0;
    virtual std::optional<pf::Dictionary> createSchedulePacket(
        const KXSchedule& schedule) const = 0;
    virtual std::optional<pf::Dictionary> updateSchedulePacket(
        const KXSchedule& schedule) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXSchedule>>> parseScheduleList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXSchedule> parseSchedule(const pf::Value& json,
                                                      const std::string& scheduleId,
                                                      KXParseErrorSlot error) const = 0;
    // Whether this version can express the schedule as given, so a caller can refuse to send one
    // it would write incompletely.
    virtual bool validateAPIWithSchedule(const KXSchedule& schedule) const = 0;
    virtual bool canFetchAll() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
    // The light serializer of the selected bridge version, for the embedded light states.
    virtual std::shared_ptr<KXLightSerializer> getLightSerializer() const = 0;
};
