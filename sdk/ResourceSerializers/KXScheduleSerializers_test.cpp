/*
 * Exercises the five schedule serializer versions against hand-built schedules and the model2
 * "schedules.json" fixture. Body tests compare whole dictionaries, so any extra or missing key
 * fails; they cover command bodies with percent-encoded path segments, create and update bodies
 * per version, and timer text. Validation tests show which version refuses random windows, local
 * time and times the pattern cannot write. Parse tests read the same fixture list with several
 * versions and check which fields each version fills and which schedule identifiers end up as
 * sub-errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/ResourceSerializers/KXScheduleSerializer1.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer2.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer3.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer4.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer5.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/KXDateTimePattern.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXSchedule.h"

namespace {

using serializerfixtures::find;

pf::Value fixture(const std::string& name) { return serializerfixtures::model2Fixture(name); }

// Only "on" is set, so the light-state body in the command is exactly {"on": true}.
std::shared_ptr<KXLightState> onState() {
    auto state = std::make_shared<KXLightState>();
    state->setOn(KXNumber(true));
    return state;
}

TEST(KXScheduleSerializerTest, CommandBodies) {
    const KXScheduleSerializer5 serializer;
    KXSchedule schedule;
    schedule.setOwner("u");
    schedule.setLightIdentifier("3");
    schedule.setState(onState());
    EXPECT_EQ((pf::Dictionary{{"address", "/api/u/lights/3/state"},
                              {"method", "PUT"},
                              {"body", pf::Dictionary{{"on", true}}}}),
              serializer.commandSchedulePacket(schedule));

    // With a light the scene is not recalled; without one the group recalls the scene.
    schedule.setGroupIdentifier("0");
    // A scene on a schedule that still has a light identifier does not change the address: the
    // light path wins.
    schedule.setSceneIdentifier("abc-on-0");
    EXPECT_EQ("/api/u/lights/3/state",
              *serializer.commandSchedulePacket(schedule)->at("address").string());
    // With the light cleared, the group path is used and the body becomes the scene recall.
    schedule.setLightIdentifier(std::nullopt);
    EXPECT_EQ((pf::Dictionary{{"address", "/api/u/groups/0/action"},
                              {"method", "PUT"},
                              {"body", pf::Dictionary{{"scene", "abc-on-0"}}}}),
              serializer.commandSchedulePacket(schedule));

    // No state and no scene: the packet has an address and a method but no "body" key at all.
    KXSchedule groupOnly;
    groupOnly.setOwner("u");
    groupOnly.setGroupIdentifier("2");
    EXPECT_EQ((pf::Dictionary{{"address", "/api/u/groups/2/action"}, {"method", "PUT"}}),
              serializer.commandSchedulePacket(groupOnly));

    // Identifiers and the owner cannot step out of their path segment, nor be a dot segment.
    struct Hostile {
        const char* owner;
        const char* light;
        const char* address;
    };
    // The expected addresses show slashes written as %2F, dots as %2E and a space as %20, in owner
    // and light segments alike.
    const Hostile hostileCases[] = {
        {"u", "1/../../config", "/api/u/lights/1%2F%2E%2E%2F%2E%2E%2Fconfig/state"},
        {"u", "..", "/api/u/lights/%2E%2E/state"},
        {"..", "1", "/api/%2E%2E/lights/1/state"},
        {"a b", ".", "/api/a%20b/lights/%2E/state"},
    };
    for (const Hostile& c : hostileCases) {
        // Labels a failure with the expected address of its case.
        SCOPED_TRACE(c.address);
        KXSchedule hostile;
        hostile.setOwner(c.owner);
        hostile.setLightIdentifier(c.light);
        EXPECT_EQ(c.address, *serializer.commandSchedulePacket(hostile)->at("address").string());
    }
}

TEST(KXScheduleSerializerTest, ScheduleBodies) {
    KXSchedule schedule;
    schedule.setName("Wake");
    schedule.setScheduleDescription("mornings");
    // Unix time 1411241726 is written as "2014-09-20T19:35:26", with no zone suffix.
    schedule.setDate(pf::Date::fromUnixTime(1411241726));
    // A 600 s timer is set as well, yet the body's time is the date text in versions 1 and 4.
    schedule.setTimer(600);
    schedule.setStatus("enabled");
    // False is still written: version 5 bodies carry "autodelete" whenever the schedule has a
    // value, while earlier versions leave it out.
    schedule.setAutoDelete(KXNumber(false));
    const pf::Dictionary v1Body{{"name", "Wake"},
                                {"description", "mornings"},
                                {"time", "2014-09-20T19:35:26"},
                                {"status", "enabled"}};
    EXPECT_EQ(v1Body, KXScheduleSerializer1().createSchedulePacket(schedule));
    EXPECT_EQ(v1Body, KXScheduleSerializer4().updateSchedulePacket(schedule));
    pf::Dictionary v5Body = v1Body;
    v5Body.emplace("autodelete", false);
    EXPECT_EQ(v5Body, KXScheduleSerializer5().createSchedulePacket(schedule));
    EXPECT_EQ(v5Body, KXScheduleSerializer5().updateSchedulePacket(schedule));

    schedule.setLocalTime(true);
    // With local time set, version 3 writes the same text under "localtime" and drops "time".
    auto local = KXScheduleSerializer3().createSchedulePacket(schedule);
    EXPECT_EQ(pf::Value("2014-09-20T19:35:26"), local->at("localtime"));
    EXPECT_FALSE(local->contains("time"));

    KXSchedule timer;
    // 600.7 s is written as "PT00:10:00": the fraction is dropped, and 600 s is ten minutes.
    timer.setTimer(600.7);
    EXPECT_EQ((pf::Dictionary{{"time", "PT00:10:00"}}),
              KXScheduleSerializer2().createSchedulePacket(timer));
    // A schedule with nothing set gives an empty dictionary, not an absent packet.
    EXPECT_EQ(pf::Dictionary{}, KXScheduleSerializer2().createSchedulePacket(KXSchedule()));
}

TEST(KXScheduleSerializerTest, ApiChecks) {
    KXSchedule random;
    random.setDate(pf::Date::fromUnixTime(1411241726));
    // A half-second random window on a date: version 1 refuses it and version 2 accepts it.
    random.setRandomTime(0.5);
    EXPECT_FALSE(KXScheduleSerializer1().validateAPIWithSchedule(random));
    EXPECT_TRUE(KXScheduleSerializer2().validateAPIWithSchedule(random));

    KXSchedule local;
    local.setLocalTime(true);
    // Version 2 refuses local time, while version 3 accepts it.
    EXPECT_FALSE(KXScheduleSerializer2().validateAPIWithSchedule(local));
    EXPECT_TRUE(KXScheduleSerializer3().validateAPIWithSchedule(local));

    // A time the body cannot carry is refused rather than silently dropped.
    struct Case {
        const char* name;
        KXSchedule schedule;
    };
    // Each case puts one time field out of reach, and versions 2 and 5 both refuse all four.
    std::vector<Case> unwritable(4);
    unwritable[0].name = "weekdays beyond seven bits";
    unwritable[0].schedule.setDate(pf::Date::fromUnixTime(1411241726));
    // 200 needs eight bits, but a seven-bit weekday mask tops out at 127.
    unwritable[0].schedule.setRecurringDays(200);
    unwritable[1].name = "timer longer than a day";
    // 90000 s is 25 hours, above the 86400 s of a day.
    unwritable[1].schedule.setTimer(90000);
    unwritable[2].name = "repetitions without timer";
    // A repetition count with no timer to repeat.
    unwritable[2].schedule.setRecurringTimerInterval(KXNumber(3));
    unwritable[3].name = "random window of two days";
    unwritable[3].schedule.setTimer(60);
    // 172800 s is two days of random window on a one-minute timer.
    unwritable[3].schedule.setRandomTime(172800);
    for (const Case& c : unwritable) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(KXScheduleSerializer5().validateAPIWithSchedule(c.schedule));
        EXPECT_FALSE(KXScheduleSerializer2().validateAPIWithSchedule(c.schedule));
    }
    // An empty schedule sets no time, so nothing is unwritable and it passes.
    EXPECT_TRUE(KXScheduleSerializer5().validateAPIWithSchedule(KXSchedule()));
}

TEST(KXScheduleSerializerTest, Flags) {
    // Fetching the whole list starts at version 4; version 3 says no.
    EXPECT_FALSE(KXScheduleSerializer3().canFetchAll());
    EXPECT_TRUE(KXScheduleSerializer4().canFetchAll());
    EXPECT_TRUE(KXScheduleSerializer5().canFetchAll());
    const KXScheduleSerializer1 v1;
    EXPECT_TRUE(v1.canCreate() && v1.canRead() && v1.canUpdate() && v1.canDelete());
    // getLightSerializer returns a serializer even for a freestanding version 1 object.
    EXPECT_TRUE(v1.getLightSerializer());
}

TEST(KXScheduleSerializerTest, ParsesListPerVersion) {
    const pf::Value schedules = fixture("schedules.json");
    // The UTC date of the run in YYYY-MM-DD form: version 1 is expected to read schedule 1's
    // pattern as this date at 06:00.
    const std::string today =
        KXDateTimePattern::utcDateTimeString(pf::Date::now()).value().substr(0, 10);

    std::shared_ptr<KXParseError> error;
    auto v1 = KXScheduleSerializer1().parseScheduleList(schedules, &error);
    ASSERT_TRUE(v1);
    auto wake = find(*v1, "1");
    ASSERT_TRUE(wake);
    EXPECT_EQ("mornings", wake->scheduleDescription());
    EXPECT_EQ(0, wake->recurringDays());  // version 1 keeps the date only
    EXPECT_EQ(today + "T06:00:00", KXDateTimePattern::utcDateTimeString(*wake->date()));
    // Version 1 leaves "created" unread.
    EXPECT_FALSE(wake->created());
    EXPECT_EQ("3", wake->lightIdentifier());
    ASSERT_TRUE(wake->state());
    // Version 1 reads the command body as a light state and finds brightness 200 in it.
    EXPECT_EQ(KXNumber(200), wake->state()->brightness());
    // Version 1 reads no scene body: {"scene"} is read as a light state.
    EXPECT_FALSE(find(*v1, "2")->sceneIdentifier());
    EXPECT_FALSE(find(*v1, "3"));  // a timer text has no date
    ASSERT_TRUE(error);
    // Schedules 3 to 7 all fail in version 1 and are reported as sub-errors in identifier order,
    // yet the list itself is still returned.
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "6", "7"}),
              error->getResourceIDsOfSubErrors());

    // Cleared so that the checks below see the version 2 result alone.
    error.reset();
    auto v2 = KXScheduleSerializer2().parseScheduleList(schedules, &error);
    ASSERT_TRUE(v2);
    wake = find(*v2, "1");
    // 124 is the weekday bit mask that version 2 reads from the pattern.
    EXPECT_EQ(124, wake->recurringDays());
    EXPECT_EQ(pf::Date::fromUnixTime(1409565600), wake->created());
    auto timer = find(*v2, "3");
    ASSERT_TRUE(timer);
    // Timer 600 s, random window 60 s and three repetitions all come from one time text.
    EXPECT_EQ(600, timer->timer());
    EXPECT_EQ(60, timer->randomTime());
    EXPECT_EQ(KXNumber(3), timer->recurringTimerInterval());
    // Written back, the three parts give "R03/PT00:10:00A00:01:00": a two-digit count, the timer,
    // then the window after "A".
    EXPECT_EQ(pf::Value("R03/PT00:10:00A00:01:00"),
              KXScheduleSerializer2().createSchedulePacket(*timer)->at("time"));
    auto relax = find(*v2, "2");
    // Version 2 reads the {"scene"} body: a scene and its group, with no light state.
    EXPECT_EQ("abc-on-0", relax->sceneIdentifier());
    EXPECT_EQ("0", relax->groupIdentifier());
    EXPECT_FALSE(relax->state());
    // Local time and owner stay unset before version 3.
    EXPECT_FALSE(relax->localTime());
    EXPECT_FALSE(relax->owner());
    // Schedule 3 now parses while 4 to 7 still fail, and the sub-errors follow that order, so
    // indexes 0 to 3 are schedules 4 to 7.
    EXPECT_EQ((std::vector<std::string>{"4", "5", "6", "7"}), error->getResourceIDsOfSubErrors());
    const auto subErrors = error->getSubErrors();
    auto window = std::dynamic_pointer_cast<const KXParseError>(subErrors[0]);
    EXPECT_EQ("Error parsing schedule (id=4): Time attribute cannot be parsed",
              window->localizedDescription());
    // The error keeps the raw text, a time range the parser does not read.
    EXPECT_EQ("T08:00:00-T09:00:00", window->parseValue());
    auto broken = std::dynamic_pointer_cast<const KXParseError>(subErrors[1]);
    EXPECT_EQ("Error parsing schedule (id=5): JSON is missing key from command 'body'",
              broken->localizedDescription());
    auto arrayBody = std::dynamic_pointer_cast<const KXParseError>(subErrors[2]);
    EXPECT_EQ("Error parsing schedule (id=6): Body attribute cannot be parsed to dictionary",
              arrayBody->localizedDescription());
    // parseValue holds the offending body of schedule 6.
    EXPECT_TRUE(arrayBody->parseValue());
    EXPECT_EQ("Error parsing schedule (id=7): JSON cannot be parsed to dictionary",
              subErrors[3]->localizedDescription());

    // A null error slot is accepted.
    auto v5 = KXScheduleSerializer5().parseScheduleList(schedules, nullptr);
    relax = find(*v5, "2");
    EXPECT_TRUE(relax->localTime());
    // Version 5 reads the date from "localtime" and marks the schedule as local.
    EXPECT_EQ(pf::Date::fromUnixTime(1411241726), relax->date());
    EXPECT_EQ("def", relax->owner());  // "none" is no owner; the address names it
    EXPECT_EQ("enabled", relax->status());
    // "starttime" 1411113600 is read as a date as well.
    EXPECT_EQ(pf::Date::fromUnixTime(1411113600), relax->starttime());
    EXPECT_EQ(KXNumber(false), relax->autoDelete());
    // Version 4 leaves "autodelete" unread.
    EXPECT_FALSE(
        find(*KXScheduleSerializer4().parseScheduleList(schedules, nullptr), "2")->autoDelete());
    EXPECT_EQ("abc", find(*v5, "1")->owner());
}

// A repeat with no count ("R/") keeps the timer but no repetition count, and the timer is written
// back without the "R" prefix.
TEST(KXScheduleSerializerTest, RecurringTimerCountOfZeroIsDropped) {
    const pf::Value reply = pf::Value::makeDictionary({{"name", "t"}, {"time", "R/PT00:10:00"}});
    auto schedule = KXScheduleSerializer2().parseSchedule(reply, "1", nullptr);
    ASSERT_TRUE(schedule);
    EXPECT_EQ(600, schedule->timer());
    EXPECT_FALSE(schedule->recurringTimerInterval());
    EXPECT_EQ(pf::Value("PT00:10:00"),
              KXScheduleSerializer2().createSchedulePacket(*schedule)->at("time"));
}

TEST(KXScheduleSerializerTest, RefusesWhatIsNoDictionary) {
    std::shared_ptr<KXParseError> error;
    // A number as the list reply fails the whole parse with one top-level error rather than
    // per-schedule sub-errors.
    EXPECT_FALSE(KXScheduleSerializer5().parseScheduleList(pf::Value(3), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ("Error parsing schedules: JSON cannot be parsed to dictionary",
              error->localizedDescription());
    // A time that is no text fails like an unreadable one.
    error.reset();
    // A number as "time" fails like unreadable text, and no schedule is returned.
    const pf::Value reply = pf::Value::makeDictionary({{"name", "t"}, {"time", 5}});
    EXPECT_FALSE(KXScheduleSerializer5().parseSchedule(reply, "9", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ("Error parsing schedule (id=9): Time attribute cannot be parsed",
              error->localizedDescription());
}

}  // namespace
