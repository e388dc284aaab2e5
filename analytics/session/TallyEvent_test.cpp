/*
 * Tests four things about TallyEvent: its parameter filtering and ten-entry limit, its ids from
 * counter 2, its binary record relative to a session start, and its archive round trip. Each test
 * starts with every TallyAutoIncrement counter reset and the class registered. Time is read from a
 * virtual clock set to 1000 s after the epoch, which the tests advance by hand.
 */
#include "analytics/session/TallyEvent.h"

#include <gtest/gtest.h>

#include "analytics/session/TallyAutoIncrement.h"
#include "platform/Clock.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

class TallyEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        TallyAutoIncrement::instance()->resetAll();
        TallyEvent::registerClass();
    }
    std::shared_ptr<pf::VirtualClock> clock_ =
        std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1000.0));
    pf::ScopedClock useClock_{clock_};
};

// Builds count string entries named p0, p1 and so on, each with the value "v".
pf::Dictionary stringParameters(int count) {
    pf::Dictionary parameters;
    for (int i = 0; i < count; ++i) parameters["p" + std::to_string(i)] = pf::Value("v");
    return parameters;
}

TEST_F(TallyEventTest, CreationFiltersParametersAndKeepsAtMostTen) {
    pf::Dictionary mixed = stringParameters(9);
    mixed["a1"] = pf::Value::makeArray({1});
    mixed["a2"] = pf::Value::makeArray({2});
    mixed["a3"] = pf::Value::makeDictionary({});
    // Twelve entries, of which 9 are strings and 3 are containers, miss the fast path. The filter
    // then drops the containers and keeps the 9 strings.
    EXPECT_EQ(9u, TallyEvent("mixed", false, mixed).parameters().size());
    // Eleven strings all pass the kind filter, but 11 is over the limit, so none are kept.
    EXPECT_EQ(0u, TallyEvent("eleven", false, stringParameters(11)).parameters().size());

    TallyEvent timed("timed", true, stringParameters(9));
    timed.setEnded(pf::Date::now());
    // Two new keys on top of nine would make eleven, so the merge is rejected whole.
    timed.updateParameters(pf::Dictionary{{"x", 1}, {"y", 2}});  // would make 11
    EXPECT_EQ(9u, timed.parameters().size());
    // p0 is replaced and does not add to the count, while x is new and counts, so the total
    // reaches ten; a bool value is accepted.
    timed.updateParameters(pf::Dictionary{{"p0", 7}, {"x", true}});
    EXPECT_EQ(10u, timed.parameters().size());
    EXPECT_EQ(pf::Value(7), timed.parameters().at("p0"));
}

TEST_F(TallyEventTest, IdsComeFromCounterTwo) {
    TallyEvent first("a");
    TallyEvent second("b");
    EXPECT_EQ(1, first.eventLogId());
    EXPECT_EQ(2, second.eventLogId());
    first.updateID();
    EXPECT_EQ(3, first.eventLogId());
    // The counters map is keyed by counter number, and key 2 holds the last id handed out.
    EXPECT_EQ(3, TallyAutoIncrement::instance()->counters().at(2));
}

TEST_F(TallyEventTest, RecordRelativeToSessionStart) {
    const pf::Date sessionStart = pf::Date::now();
    // The event starts 1500 ms after sessionStart, which is 0x05DC in the record; the later 250 ms
    // advance becomes its duration, 0xFA.
    clock_->advance(std::chrono::milliseconds(1500));
    TallyEvent event("Go", true, pf::Dictionary{{"k", "v"}, {"n", 2}});
    EXPECT_TRUE(event.isUnterminated());
    EXPECT_EQ(0, event.duration());  // still running
    clock_->advance(std::chrono::milliseconds(250));
    event.setEnded(pf::Date::now());
    const pf::Data expected{
        0x00, 0x01,                                    // id
        0x00, 0x02, 'G', 'o',                          // name
        0x00, 0x02,                                    // two parameters, sorted
        0x00, 0x01, 'k', 0x00, 0x01, 'v',              //
        0x00, 0x01, 'n', 0x00, 0x01, '2',              //
        0,    0,    0,   0,    0,    0,   0x05, 0xDC,  // started 1500 ms after the session
        0,    0,    0,   0,    0,    0,   0x00, 0xFA,  // lasted 250 ms
    };
    EXPECT_EQ(expected, event.dataRelativeToSessionStart(sessionStart));

    // An untimed event reports duration 0 even with an end set, and an absent session start gives
    // an offset of 0.
    TallyEvent untimed("u");
    untimed.setEnded(pf::Date::now());
    EXPECT_EQ(0, untimed.duration());
    EXPECT_EQ(0, untimed.startOffsetFromSessionStart(std::nullopt));
}

TEST_F(TallyEventTest, ArchiveKeepsEveryField) {
    // The event is held in a shared_ptr because the archiver takes the root object that way.
    auto event = std::make_shared<TallyEvent>("Archived", true, pf::Dictionary{{"k", "v"}});
    clock_->advance(std::chrono::seconds(2));
    event->setEnded(pf::Date::now());
    event->setAutomaticallyEnded(true);
    auto bytes = pf::KeyedArchiver::archivedDataWithRootObject(event);
    ASSERT_TRUE(bytes);
    auto back =
        pf::KeyedUnarchiver::unarchivedObjectOfClass<TallyEvent>(TallyEvent::kClassName, *bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ("Archived", back->name());
    EXPECT_EQ(event->started(), back->started());
    EXPECT_EQ(event->ended(), back->ended());
    EXPECT_TRUE(back->timed());
    EXPECT_TRUE(back->automaticallyEnded());
    EXPECT_EQ(event->parameters(), back->parameters());
    EXPECT_EQ(event->eventLogId(), back->eventLogId());
    // Equal records confirm the id, name and parameters survive together; an absent session start
    // keeps the time fields independent of any session.
    EXPECT_EQ(event->dataRelativeToSessionStart(std::nullopt),
              back->dataRelativeToSessionStart(std::nullopt));
}

}  // namespace
