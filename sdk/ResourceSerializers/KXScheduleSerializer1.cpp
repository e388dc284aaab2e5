#include "sdk/ResourceSerializers/KXScheduleSerializer1.h"

#include <cmath>
#include <limits>

#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXSchedule.h"
#include "platform/URL.h"

using namespace kx_serializer;

namespace {

// Whole seconds toward zero; NaN gives 0 and huge values saturate (no undefined cast).
std::int64_t wholeSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

std::string prefix(const std::string& scheduleId) {
    return "Error parsing schedule (id=" + scheduleId + "): ";
}

std::vector<std::string> splitAddress(const std::string& address) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = address.find('/', begin);
        parts.push_back(address.substr(begin, slash == std::string::npos ? slash : slash - begin));
        if (slash == std::string::npos) return parts;
        begin = slash + 1;
    }
}

std::optional<pf::Date> patternDate(const pf::Value* text) {
    auto pattern = KXDateTimePattern::patternWithTimeString(text);
    return pattern ? pattern->date() : std::nullopt;
}

std::optional<std::string> textOf(const pf::Value& value) {
    if (value.string()) return *value.string();
    return jsonText(value);
}

}  // namespace

KXDateTimePattern KXScheduleSerializer1::timePatternOfSchedule(const KXSchedule& schedule) {
    KXDateTimePattern pattern;
    pattern.setDate(schedule.date());
    pattern.setTimer(wholeSeconds(schedule.timer()));
    pattern.setRecurringTimerInterval(
        schedule.recurringTimerInterval() ? schedule.recurringTimerInterval()->intValue() : -1);
    pattern.setRandomTime(wholeSeconds(schedule.randomTime()));
    pattern.setRecurringDays(schedule.recurringDays());
    return pattern;
}

bool KXScheduleSerializer1::hasUnwritableTime(const KXSchedule& schedule) {
    const KXDateTimePattern pattern = timePatternOfSchedule(schedule);
    const bool timeSet = pattern.date() || pattern.timer() != 0 || pattern.randomTime() != 0 ||
                         pattern.recurringDays() != 0 || schedule.recurringTimerInterval();
    return timeSet && !pattern.patternAsString();
}

std::shared_ptr<KXLightSerializer> KXScheduleSerializer1::getLightSerializer() const {
    return currentLightSerializer();
}

std::optional<pf::Dictionary> KXScheduleSerializer1::commandSchedulePacket(
    const KXSchedule& schedule) const {
    pf::Dictionary command;
    // The user name and ids become path segments of the bridge's command address.
    const std::string owner = schedule.owner() ? pf::percentEncodePathSegment(*schedule.owner()) : "(null)";
    if (schedule.lightIdentifier()) {
        command.emplace("address", "/api/" + owner + "/lights/" +
                                       pf::percentEncodePathSegment(*schedule.lightIdentifier()) + "/state");
    } else if (schedule.groupIdentifier()) {
        command.emplace("address", "/api/" + owner + "/groups/" +
                                       pf::percentEncodePathSegment(*schedule.groupIdentifier()) + "/action");
    }
    command.emplace("method", "PUT");
    if (!schedule.lightIdentifier() && schedule.groupIdentifier() && schedule.sceneIdentifier()) {
        command.emplace("body", pf::Dictionary{{"scene", *schedule.sceneIdentifier()}});
    } else if (schedule.state()) {
        if (auto lights = getLightSerializer()) {
            if (auto body = lights->updateLightStatePacket(*schedule.state())) {
                command.emplace("body", std::move(*body));
            }
        }
    }
    return command;
}

std::optional<pf::Dictionary> KXScheduleSerializer1::createSchedulePacket(
    const KXSchedule& schedule) const {
    pf::Dictionary body;
    if (schedule.name()) body.emplace("name", *schedule.name());
    if (schedule.scheduleDescription())
        body.emplace("description", *schedule.scheduleDescription());
    if (schedule.lightIdentifier() || schedule.groupIdentifier() || schedule.sceneIdentifier()) {
        if (auto command = commandSchedulePacket(schedule)) body.emplace("command", *command);
    }
    if (auto time = timePatternOfSchedule(schedule).patternAsString()) {
        body.emplace(schedule.localTime() ? "localtime" : "time", *time);
    }
    if (schedule.status()) body.emplace("status", *schedule.status());
    return body;
}

std::optional<pf::Dictionary> KXScheduleSerializer1::updateSchedulePacket(
    const KXSchedule& schedule) const {
    return createSchedulePacket(schedule);
}

std::optional<std::vector<std::shared_ptr<KXSchedule>>> KXScheduleSerializer1::parseScheduleList(
    const pf::Value& json, KXParseErrorSlot error) const {
    return parseIdKeyedList<KXSchedule>(
        json, error,
        [this](const pf::Value& item, const std::string& id, KXParseErrorSlot itemError) {
            return parseSchedule(item, id, itemError);
        },
        "Error parsing schedules: JSON cannot be parsed to dictionary",
        "Error parsing schedules: not all schedule resources could be retrieved because one or "
        "more parsing errors occurred");
}

std::shared_ptr<KXSchedule> KXScheduleSerializer1::parseSchedule(const pf::Value& json,
                                                                 const std::string& scheduleId,
                                                                 KXParseErrorSlot error) const {
    return parseScheduleWithOptions(json, scheduleId, error, {});
}

std::shared_ptr<KXSchedule> KXScheduleSerializer1::parseScheduleWithOptions(
    const pf::Value& json, const std::string& scheduleId, KXParseErrorSlot error,
    ParseOptions options) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error, parseErrorWithResourceID(
                         scheduleId, prefix(scheduleId) + "JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    if (!member(*fields, "name")) {
        store(error, parseErrorWithResourceIDAndValue(
                         scheduleId, json, prefix(scheduleId) + "JSON is missing key 'name'"));
        return nullptr;
    }
    const pf::Value* command = member(*fields, "command");
    if (command) {
        for (const char* key : {"address", "body", "method"}) {
            if (!command->find(key)) {
                store(error,
                      parseErrorWithResourceIDAndValue(
                          scheduleId, *command,
                          prefix(scheduleId) + "JSON is missing key from command '" + key + "'"));
                return nullptr;
            }
        }
    }
    auto schedule = std::make_shared<KXSchedule>();
    schedule->setIdentifier(scheduleId);
    schedule->setName(stringMember(*fields, "name"));
    schedule->setScheduleDescription(stringMember(*fields, "description"));

    const pf::Value* time = member(*fields, "time");
    if (options.localTime) {
        if (const pf::Value* local = member(*fields, "localtime")) {
            time = local;
            schedule->setLocalTime(true);
        }
    }
    if (time) {
        auto pattern = KXDateTimePattern::patternWithTimeString(time);
        if (pattern) {
            schedule->setDate(pattern->date());
            if (options.wholePattern) {
                schedule->setRecurringDays(pattern->recurringDays());
                if (pattern->recurringTimerInterval() >= 1) {
                    schedule->setRecurringTimerInterval(
                        KXNumber(pattern->recurringTimerInterval()));
                }
                schedule->setRandomTime(static_cast<double>(pattern->randomTime()));
                schedule->setTimer(static_cast<double>(pattern->timer()));
            }
        }
        if (!schedule->date() && schedule->timer() == 0) {
            store(error, parseErrorWithResourceIDAndText(
                             scheduleId, textOf(*time),
                             prefix(scheduleId) + "Time attribute cannot be parsed"));
            return nullptr;
        }
    }
    if (options.sceneBody) {
        if (const pf::Value* created = member(*fields, "created")) {
            schedule->setCreated(patternDate(created));
        }
    }
    if (options.localTime) {
        if (auto owner = stringMember(*fields, "owner"); owner && *owner != "none") {
            schedule->setOwner(owner);
        }
        schedule->setStatus(stringMember(*fields, "status"));
        if (const pf::Value* start = member(*fields, "starttime")) {
            schedule->setStarttime(patternDate(start));
        }
    }
    if (command) {
        if (const std::string* address = command->find("address")->string()) {
            const std::vector<std::string> parts = splitAddress(*address);
            if (parts.size() >= 5) {
                if (parts[3] == "groups") schedule->setGroupIdentifier(parts[4]);
                if (parts[3] == "lights") schedule->setLightIdentifier(parts[4]);
                if (options.localTime && !schedule->owner()) schedule->setOwner(parts[2]);
            }
        }
        const pf::Value& body = *command->find("body");
        if (options.sceneBody && !body.dictionary()) {
            std::optional<std::string> value;
            if (body.array()) value = jsonText(body);
            store(error, parseErrorWithResourceIDAndText(
                             scheduleId, value,
                             prefix(scheduleId) + "Body attribute cannot be parsed to dictionary"));
            return nullptr;
        }
        const pf::Value* scene = options.sceneBody ? body.find("scene") : nullptr;
        if (scene) {
            schedule->setSceneIdentifier(scene->stringValue());
        } else {
            auto lights = getLightSerializer();
            std::shared_ptr<KXParseError> stateError;
            auto state = lights ? lights->parseLightState(body, &stateError) : nullptr;
            if (!state) {
                store(error, stateError ? stateError
                                        : parseErrorWithResourceID(
                                              scheduleId, prefix(scheduleId) +
                                                              "Body attribute cannot be parsed"));
                return nullptr;
            }
            schedule->setState(std::move(state));
        }
    }
    return schedule;
}

bool KXScheduleSerializer1::validateAPIWithSchedule(const KXSchedule& schedule) const {
    return !schedule.localTime() && schedule.recurringDays() == 0 && schedule.randomTime() == 0.0 &&
           !hasUnwritableTime(schedule);
}
