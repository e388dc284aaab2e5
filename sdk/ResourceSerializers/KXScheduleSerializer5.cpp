/*
 * Layers "autodelete" onto the version 4 schedule bodies and parse. Create and update both go
 * through createSchedulePacket, which adds the key to the parent's body when the schedule has a
 * value. Parsing takes the parent's schedule and then reads the key from the reply.
 */
#include "sdk/ResourceSerializers/KXScheduleSerializer5.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXSchedule.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXScheduleSerializer5::createSchedulePacket(
    const KXSchedule& schedule) const {
    auto body = KXScheduleSerializer4::createSchedulePacket(schedule);
    if (body && schedule.autoDelete()) {
        // Skipped when the parent gave no body or the schedule holds no value, so such bodies
        // match version 4 exactly.
        body->insert_or_assign("autodelete", schedule.autoDelete()->value());
    }
    return body;
}

std::optional<pf::Dictionary> KXScheduleSerializer5::updateSchedulePacket(
    const KXSchedule& schedule) const {
    return createSchedulePacket(schedule);
}

std::shared_ptr<KXSchedule> KXScheduleSerializer5::parseSchedule(const pf::Value& json,
                                                                 const std::string& scheduleId,
                                                                 KXParseErrorSlot error) const {
    auto schedule = KXScheduleSerializer4::parseSchedule(json, scheduleId, error);
    if (!schedule) return nullptr;
    schedule->setAutoDelete(numberMember(*json.dictionary(), "autodelete"));
    return schedule;
}
