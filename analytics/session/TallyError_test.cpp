/*
 * Checks TallyError's binary record and its keyed-archive round trip, with time read from a
 * virtual clock set to 1.5 s after the Unix epoch. Before each test the fixture resets every
 * TallyAutoIncrement counter, so ids start at 1, and registers the class so unarchiving can find
 * it.
 */
#include "analytics/session/TallyError.h"

#include <gtest/gtest.h>

#include "analytics/session/TallyAutoIncrement.h"
#include "platform/Clock.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

class TallyErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        TallyAutoIncrement::instance()->resetAll();
        TallyError::registerClass();
    }
    // 1.5 s is 1500 ms, which is 0x05DC in the records, while the description shows the time cut
    // to whole seconds as 00:00:01.
    std::shared_ptr<pf::VirtualClock> clock_ =
        std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1.5));
    pf::ScopedClock useClock_{clock_};
};

TEST_F(TallyErrorTest, RecordsWithAndWithoutReport) {
    auto bare = TallyError::errorWithString(std::nullopt, std::nullopt, std::nullopt, 2, {});
    pf::Data out;
    bare->appendToData(out);
    // The bytes read as a 2-byte id of 1, an 8-byte time of 1500, three 2-byte zero lengths, a
    // type byte of 2 and a 0 byte for no report.
    const pf::Data expectedBare{0x00, 0x01, 0, 0, 0, 0, 0, 0,
                                0x05, 0xDC, 0, 0, 0, 0, 0, 0,  // three empty strings
                                0x02, 0x00};
    EXPECT_EQ(expectedBare, out);

    auto withReport = TallyError::errorWithString("E", "m", "x: y", 1, pf::Data{7, 8, 9});
    out.clear();
    withReport->appendToData(out);
    // The id is 2 because the counter keeps counting within the test. Each string is a 2-byte
    // length and its bytes, then come type byte 1, flag byte 1, and a 4-byte length of 3 before
    // the report bytes 7, 8 and 9.
    const pf::Data expected{0x00, 0x02, 0, 0, 0,   0, 0, 0,   0x05, 0xDC, 0,
                            1,    'E',  0, 1, 'm', 0, 4, 'x', ':',  ' ',  'y',
                            0x01, 0x01, 0, 0, 0,   3, 7, 8,   9};
    EXPECT_EQ(expected, out);
    EXPECT_EQ(
        "errorLogId[2] errorTime[1970-01-01 00:00:01 +0000] errorId[E] errorMessage[m] "
        "exception[x: y] type[1]",
        withReport->description());
}

TEST_F(TallyErrorTest, ArchiveKeepsEveryField) {
    auto error = TallyError::errorWithString("E", std::nullopt, "nil", 2, pf::Data{1, 2});
    auto bytes = pf::KeyedArchiver::archivedDataWithRootObject(error);
    ASSERT_TRUE(bytes);
    auto back =
        pf::KeyedUnarchiver::unarchivedObjectOfClass<TallyError>(TallyError::kClassName, *bytes);
    ASSERT_TRUE(back);
    pf::Data a, b;
    error->appendToData(a);
    back->appendToData(b);
    EXPECT_EQ(a, b);
    // An absent message comes back absent, not as an empty string.
    EXPECT_EQ(std::nullopt, back->errorMessage());
    EXPECT_EQ(2, back->errorType());
}

}  // namespace
