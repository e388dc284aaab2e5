/*
 * Tests KXSchedule equality, status mapping, copying, masked descriptions, archive round trips and
 * validation, mostly on makeSchedule, which sets every field. The equality test shows that a
 * recurringDays change alone keeps schedules equal, while autoDelete, state and localTime changes
 * do not. It also checks the numeric repetition count by value.
 */
#include "sdk/model/KXSchedule.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

std::shared_ptr<KXSchedule> makeSchedule() {
    auto schedule = std::make_shared<KXSchedule>();
    schedule->setIdentifier("7");
    schedule->setName("Wake up");
    schedule->setScheduleDescription("weekday mornings");
    schedule->setLocalTime(true);
    schedule->setDate(pf::Date::fromUnixTime(1411241726));
    schedule->setRandomTime(300);
    schedule->setRecurringDays(124);
    schedule->setTimer(0);
    schedule->setRecurringTimerInterval(KXNumber(3));
    schedule->setCreated(pf::Date::fromUnixTime(1400000000));
    schedule->setGroupIdentifier("0");
    schedule->setSceneIdentifier("abc-on-0");
    auto state = std::make_shared<KXLightState>();
    schedule->setState(state);
    schedule->setOwner("user");
    schedule->setStatus("enabled");
    schedule->setStarttime(pf::Date::fromUnixTime(1411241000));
    // A boolean KXNumber; the round trip test checks that this kind survives.
    schedule->setAutoDelete(KXNumber(true));
    return schedule;
}

TEST(KXScheduleTest, EqualityIgnoresOnlyRecurringDays) {
    auto schedule = makeSchedule();
    auto other = schedule->copy();
    EXPECT_TRUE(schedule->isEqual(*other));
    other->setRecurringDays(1);
    EXPECT_TRUE(schedule->isEqual(*other));

    other = schedule->copy();
    other->setAutoDelete(std::nullopt);
    EXPECT_FALSE(schedule->isEqual(*other));
    // Checked both ways, since only one side has the value.
    EXPECT_FALSE(other->isEqual(*schedule));

    other = schedule->copy();
    // 3.0 against 3 stays equal, because counts compare by value.
    other->setRecurringTimerInterval(KXNumber(3.0));
    EXPECT_TRUE(schedule->isEqual(*other));
    // An absent repetition count compares as 0.
    schedule->setRecurringTimerInterval(std::nullopt);
    other->setRecurringTimerInterval(KXNumber(0));
    EXPECT_TRUE(schedule->isEqual(*other));

    other = schedule->copy();
    // A null state against a present one is unequal.
    other->setState(nullptr);
    EXPECT_FALSE(schedule->isEqual(*other));
    other = schedule->copy();
    other->setLocalTime(false);
    EXPECT_FALSE(schedule->isEqual(*other));
}

TEST(KXScheduleTest, StatusAsEnum) {
    KXSchedule schedule;
    // A fresh schedule has no status, which maps to Unknown.
    EXPECT_EQ(KXScheduleStatus::Unknown, schedule.statusAsEnum());
    const std::pair<const char*, KXScheduleStatus> texts[] = {
        {"enabled", KXScheduleStatus::Enabled},
        {"disabled", KXScheduleStatus::Disabled},
        {"resourceDeleted", KXScheduleStatus::ResourceDeleted},
        {"error", KXScheduleStatus::Error},
        {"Enabled", KXScheduleStatus::Unknown},
    };
    for (const auto& [text, status] : texts) {
        schedule.setStatus(text);
        EXPECT_EQ(status, schedule.statusAsEnum()) << text;
    }
    schedule.setStatusAsEnum(KXScheduleStatus::Enabled);
    EXPECT_EQ("enabled", schedule.status());
    // ResourceDeleted is not one of the two values setStatusAsEnum writes, so "enabled" remains.
    schedule.setStatusAsEnum(KXScheduleStatus::ResourceDeleted);
    EXPECT_EQ("enabled", schedule.status());
    schedule.setStatusAsEnum(KXScheduleStatus::Disabled);
    EXPECT_EQ("disabled", schedule.status());
}

TEST(KXScheduleTest, CopySharesObjectFields) {
    auto schedule = makeSchedule();
    auto copy = schedule->copy();
    // EXPECT_EQ on shared_ptrs compares pointers, so this confirms the state object is shared, not
    // cloned.
    EXPECT_EQ(schedule->state(), copy->state());
    EXPECT_EQ(124, copy->recurringDays());
    EXPECT_EQ("KXSchedule", copy->className());
}

TEST(KXScheduleTest, DescriptionMasksTheOwnersKey) {
    auto schedule = makeSchedule();
    schedule->setOwner("owner0key");
    const std::string text = schedule->description();
    EXPECT_EQ(std::string::npos, text.find("owner0key"));
    // The key must not appear, and the mask text must stand in its place.
    EXPECT_NE(std::string::npos, text.find("owner = \"********\""));
    schedule->setOwner(std::nullopt);
    // An absent owner produces no mask text at all.
    EXPECT_EQ(std::string::npos, schedule->description().find("********"));
}

TEST(KXScheduleTest, ArchiveRoundTrip) {
    KXBridgeResource::registerClass();
    KXLightState::registerClass();
    KXSchedule::registerClass();
    auto schedule = makeSchedule();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(schedule);
    ASSERT_TRUE(data);
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXSchedule>("KXSchedule", *data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*schedule));
    EXPECT_EQ(124, decoded->recurringDays());
    EXPECT_TRUE(decoded->autoDelete()->kind() == KXNumber::Kind::Boolean);

    // A default schedule round-trips to one equal to KXSchedule(), with localTime read back as
    // false.
    auto empty = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXSchedule>(
        "KXSchedule",
        *pf::KeyedArchiver::archivedDataWithRootObject(std::make_shared<KXSchedule>()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEqual(KXSchedule()));
    EXPECT_FALSE(empty->localTime());
}

TEST(KXScheduleTest, ValidatesIdentifierAndName) {
    EXPECT_TRUE(makeSchedule()->validate().empty());
    // A full schedule gives no messages; a default one gives exactly one.
    EXPECT_EQ(1u, KXSchedule().validate().size());
}

}  // namespace
