/*
 * Tests that KXNumber reads whole and 32-bit values the way the platform does, and that it
 * compares across kinds by value while keeping its kind.
 */
#include "sdk/model/KXNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(KXNumberTest, ReadsAsThePlatformReadsNumbers) {
    struct Case {
        KXNumber number;
        std::int64_t integer;
        std::int32_t int32;
    };
    // Reals truncate toward zero, so -3.7 gives -3. 1e300 saturates to the int64 maximum, whose
    // low 32 bits read as -1, and -1e300 saturates to the minimum, whose low 32 bits are 0. NaN
    // gives 0.
    const Case cases[] = {
        {true, 1, 1},
        {254.9, 254, 254},
        {-3.7, -3, -3},
        {4294967301LL, 4294967301LL, 5},  // the 32-bit read wraps; the whole value does not
        {1e300, std::numeric_limits<std::int64_t>::max(), -1},
        {-1e300, std::numeric_limits<std::int64_t>::min(), 0},
        {std::nan(""), 0, 0},
    };
    for (const Case& c : cases) {
        // Labels each failure with the number's text.
        SCOPED_TRACE(c.number.description());
        EXPECT_EQ(c.number.integerValue(), c.integer);
        EXPECT_EQ(c.number.intValue(), c.int32);
    }
}

TEST(KXNumberTest, KeepsKindAndComparesByValue) {
    EXPECT_EQ(KXNumber(true), KXNumber(1));
    EXPECT_EQ(KXNumber(1), KXNumber(1.0));
    EXPECT_FALSE(KXNumber(1) == KXNumber(1.5));
    EXPECT_EQ(KXNumber(std::nan("")), KXNumber(std::nan("")));
    EXPECT_TRUE(KXNumber(true).value().isBoolean());
    EXPECT_TRUE(KXNumber(2.5).value().kind() == pf::Value::Kind::Real);
    EXPECT_EQ(KXNumber::fromValue(pf::Value(false))->kind(), KXNumber::Kind::Boolean);
    EXPECT_FALSE(KXNumber::fromValue(pf::Value("1")));
    EXPECT_FALSE(KXNumber::fromValue(pf::Value()));
}

}  // namespace
