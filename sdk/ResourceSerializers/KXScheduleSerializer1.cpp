/*
 * Converts schedules to and from bridge bodies. Writing builds a command from the owner and the
 * light or group id, with a scene body or a light state from the light serializer, plus the time
 * pattern text under "time" or "localtime". Parsing reads the schedule's members in one pass, then
 * the time pattern, then the command, whose address gives the light or group id and whose body
 * gives a scene id or a light state. parseScheduleWithOptions lets later versions enable local
 * time, whole time patterns and scene bodies; version 1 passes default-constructed options.
 */
#include "sdk/ResourceSerializers/KXScheduleSerializer1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/URL.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXSchedule.h"

using namespace kx_serializer;

namespace {

// Whole seconds toward zero; NaN gives 0 and huge values saturate (no undefined cast).
std::int64_t wholeSeconds(double seconds) {
    // The bounds stay below the int64 maximum of about 9.22e18, so the cast below is always in
    // range; 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(seconds)) return 0;
    if (seconds >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

// Shared start of every per-schedule message: id "3" gives "Error parsing schedule (id=3): ".
std::string prefix(const std::string& scheduleId) {
    return "Error parsing schedule (id=" + scheduleId + "): ";
}

// The first five "/"-separated pieces of a command address ("", "api", owner, kind, id);
// false when it has fewer.
bool addressPieces(std::string_view address, std::string_view (&pieces)[5]) {
    // "/api/u/lights/7/state" gives "", "api", "u", "lights", "7" and true. "/api/u/lights/7" also
    // succeeds, because its last piece runs to the end. "/api/u/lights" runs out at the fourth
    // piece and gives false.
    std::size_t begin = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t slash = address.find('/', begin);
        // When no slash remains, substr with npos takes the rest of the address as the last piece.
        pieces[i] = address.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
        if (slash == std::string_view::npos) return i == 4;
        begin = slash + 1;
    }
    return true;
}

// The light serializer a list parse fetched once for all its schedules; null outside one.
thread_local const std::shared_ptr<KXLightSerializer>* listLightSerializer = nullptr;

// Empty when the text is not a time pattern or the pattern has no date.
std::optional<pf::Date> patternDate(const pf::Value* text) {
    auto pattern = KXDateTimePattern::patternWithTimeString(text);
    return pattern ? pattern->date() : std::nullopt;
}

// Strings are reported as they are, any other value as its JSON text, for error messages.
std::optional<std::string> textOf(const pf::Value& value) {
    if (value.string()) return *value.string();
    return jsonText(value);
}

}  // namespace

// Unset recurring interval becomes -1; timer and random time are truncated to whole seconds.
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

// True when some time field is set but the pattern cannot be rendered as text, meaning the bridge
// body would lose that time.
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
    const std::string owner =
        schedule.owner() ? pf::percentEncodePathSegment(*schedule.owner()) : "(null)";
    // A light id wins over a group id; with neither the command has no address.
    if (schedule.lightIdentifier()) {
        command.emplace("address", "/api/" + owner + "/lights/" +
                                       pf::percentEncodePathSegment(*schedule.lightIdentifier()) +
                                       "/state");
    } else if (schedule.groupIdentifier()) {
        command.emplace("address", "/api/" + owner + "/groups/" +
                                       pf::percentEncodePathSegment(*schedule.groupIdentifier()) +
                                       "/action");
    }
    command.emplace("method", "PUT");
    // A scene is sent only for a group target without a light; otherwise a light state is written
    // through the light serializer, and with neither there is no body.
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
    // Without a light, group or scene the body has no command, even when a light state is set.
    if (schedule.lightIdentifier() || schedule.groupIdentifier() || schedule.sceneIdentifier()) {
        if (auto command = commandSchedulePacket(schedule)) body.emplace("command", *command);
    }
    if (auto time = timePatternOfSchedule(schedule).patternAsString()) {
        // The same pattern text goes under "localtime" or "time" depending on the schedule's
        // local-time flag.
        body.emplace(schedule.localTime() ? "localtime" : "time", *time);
    }
    if (schedule.status()) body.emplace("status", *schedule.status());
    return body;
}

std::optional<pf::Dictionary> KXScheduleSerializer1::updateSchedulePacket(
    const KXSchedule& schedule) const {
    // Updates send the same fields as creation.
    return createSchedulePacket(schedule);
}

std::optional<std::vector<std::shared_ptr<KXSchedule>>> KXScheduleSerializer1::parseScheduleList(
    const pf::Value& json, KXParseErrorSlot error) const {
    // One light serializer for the whole list: asking the version manager per schedule costs
    // more than parsing the schedule, and a list reads with one version anyway.
    const std::shared_ptr<KXLightSerializer> lights = getLightSerializer();
    // Scope installs this list's serializer for parseSchedule and, on every exit path including
    // exceptions, restores the previous pointer, so a nested list parse hands the outer one back.
    struct Scope {
        const std::shared_ptr<KXLightSerializer>* previous;
        ~Scope() { listLightSerializer = previous; }
    } scope{std::exchange(listLightSerializer, &lights)};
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
    // The members a schedule reads, in one pass over the object.
    static constexpr std::array<std::string_view, 9> kKeys = {"command",   "created", "description",
                                                              "localtime", "name",    "owner",
                                                              "starttime", "status",  "time"};
    // The enum below indexes found[] and must follow kKeys' order; the keys are kept sorted, which
    // is checked at compile time.
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { Command, Created, Description, LocalTime, Name, Owner, StartTime, Status, Time };
    const pf::Value* found[kKeys.size()];
    members(*fields, kKeys, found);
    const pf::Value* name = found[Name];
    // "name" is the only required member of a schedule.
    if (!name) {
        store(error, parseErrorWithResourceIDAndValue(
                         scheduleId, json, prefix(scheduleId) + "JSON is missing key 'name'"));
        return nullptr;
    }
    const pf::Value* command = found[Command];
    // The command's address, body and method, each looked up once.
    const pf::Value* commandMembers[3] = {};
    // A command must have all three of address, body and method; the first one missing is reported
    // with the command's JSON.
    if (command) {
        static constexpr const char* kCommandKeys[] = {"address", "body", "method"};
        for (std::size_t i = 0; i < 3; ++i) {
            commandMembers[i] = command->find(kCommandKeys[i]);
            if (!commandMembers[i]) {
                store(error, parseErrorWithResourceIDAndValue(
                                 scheduleId, *command,
                                 prefix(scheduleId) + "JSON is missing key from command '" +
                                     kCommandKeys[i] + "'"));
                return nullptr;
            }
        }
    }
    auto schedule = std::make_shared<KXSchedule>();
    schedule->setIdentifier(scheduleId);
    schedule->setName(name->stringValue());
    schedule->setScheduleDescription(stringOf(found[Description]));

    const pf::Value* time = found[Time];
    // With local time enabled, "localtime" replaces "time" when present and marks the schedule as
    // local.
    if (options.localTime) {
        if (const pf::Value* local = found[LocalTime]) {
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
                // The interval is stored only when it is at least 1, so the pattern's "none"
                // values leave it unset.
                if (pattern->recurringTimerInterval() >= 1) {
                    schedule->setRecurringTimerInterval(
                        KXNumber(pattern->recurringTimerInterval()));
                }
                schedule->setRandomTime(static_cast<double>(pattern->randomTime()));
                schedule->setTimer(static_cast<double>(pattern->timer()));
            }
        }
        // A time that gives neither a date nor a timer is an error carrying the time's text; with
        // version 1's options the timer is never set, so only a pattern with a date passes.
        if (!schedule->date() && schedule->timer() == 0) {
            store(error, parseErrorWithResourceIDAndText(
                             scheduleId, textOf(*time),
                             prefix(scheduleId) + "Time attribute cannot be parsed"));
            return nullptr;
        }
    }
    if (options.sceneBody) {
        if (const pf::Value* created = found[Created]) {
            schedule->setCreated(patternDate(created));
        }
    }
    if (options.localTime) {
        // An owner of "none" is treated as no owner.
        if (auto owner = stringOf(found[Owner]); owner && *owner != "none") {
            schedule->setOwner(std::move(owner));
        }
        schedule->setStatus(stringOf(found[Status]));
        if (const pf::Value* start = found[StartTime]) {
            schedule->setStarttime(patternDate(start));
        }
    }
    if (command) {
        if (const std::string* address = commandMembers[0]->string()) {
            std::string_view parts[5];
            if (addressPieces(*address, parts)) {
                if (parts[3] == "groups") schedule->setGroupIdentifier(std::string(parts[4]));
                if (parts[3] == "lights") schedule->setLightIdentifier(std::string(parts[4]));
                // With local time enabled and no owner member, the owner is taken from the third
                // address piece, after "api".
                if (options.localTime && !schedule->owner()) {
                    schedule->setOwner(std::string(parts[2]));
                }
            }
        }
        const pf::Value& body = *commandMembers[1];
        // With scene bodies enabled the body must be an object; an array body is reported with its
        // JSON text, any other kind without text.
        if (options.sceneBody && !body.dictionary()) {
            std::optional<std::string> value;
            if (body.array()) value = jsonText(body);
            store(error, parseErrorWithResourceIDAndText(
                             scheduleId, value,
                             prefix(scheduleId) + "Body attribute cannot be parsed to dictionary"));
            return nullptr;
        }
        // Without scene bodies a "scene" key is ignored and the whole body is read as a light
        // state.
        const pf::Value* scene = options.sceneBody ? body.find("scene") : nullptr;
        if (scene) {
            schedule->setSceneIdentifier(scene->stringValue());
        } else {
            // Inside a list parse the serializer fetched once for the list is reused; a single
            // parse asks for it now.
            const auto lights = listLightSerializer ? *listLightSerializer : getLightSerializer();
            std::shared_ptr<KXParseError> stateError;
            auto state = lights ? lights->parseLightState(body, &stateError) : nullptr;
            if (!state) {
                // The light serializer's own error is passed on as it stands; a generic error with
                // the schedule id is used when it gave none or there is no light serializer.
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
    // Version 1 writes only UTC schedules without recurring days or random time whose time can be
    // rendered as text.
    return !schedule.localTime() && schedule.recurringDays() == 0 && schedule.randomTime() == 0.0 &&
           !hasUnwritableTime(schedule);
}
