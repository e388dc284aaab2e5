/*
 * Checks the encoding byte by byte. A table of writers and expected bytes covers every appender.
 * Separate tests cover the 65,535-byte short-data cap, repair of text that is not UTF-8, signed
 * time intervals, reader bounds errors, and the CRC-32 values of TallyUtil::dataChecksum.
 */
#include "analytics/support/TallyProtocolData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "analytics/support/TallyException.h"
#include "analytics/support/TallyUtil.h"

namespace {

// Builds a buffer from int literals, casting each to a byte.
pf::Data bytes(std::initializer_list<int> values) {
    pf::Data data;
    for (int v : values) data.push_back(static_cast<std::uint8_t>(v));
    return data;
}

// Runs one writer on a fresh buffer so that each case sees only its own bytes.
pf::Data encode(const std::function<void(pf::Data&)>& write) {
    pf::Data out;
    write(out);
    return out;
}

// Length prefix followed by n copies of one byte.
pf::Data prefixed(std::size_t n, std::uint8_t byte) {
    // Writes a two-byte big-endian length, then n copies of the byte. This matches appendString's
    // output for n single-byte characters; n = 255 gives 00 FF.
    pf::Data out{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
    out.insert(out.end(), n, byte);
    return out;
}

TEST(TallyProtocolDataTest, PrimitiveFieldsAreBigEndian) {
    using P = TallyProtocolData;
    // One table row holds a trace name, a writer, and the exact bytes that writer must produce.
    struct Case {
        const char* name;
        std::function<void(pf::Data&)> write;
        pf::Data expected;
    };
    // Worked values: 1.5 s is 1500 ms, or 0x05DC. -0.0019 s is -1900 microseconds, truncated to -1
    // ms, which is all FF. 256 'a's keep only 255 because the cut counts units. 254 'c's plus a
    // four-byte character would reach 256 units, so both the pair and the trailing 'd' are
    // dropped.
    const Case cases[] = {
        {"ushort 30", [](pf::Data& d) { P::appendUshort(30, d); }, bytes({0x00, 0x1E})},
        {"int -1", [](pf::Data& d) { P::appendInt(-1, d); }, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"long 0", [](pf::Data& d) { P::appendLong(0, d); }, pf::Data(8, 0)},
        {"long -2", [](pf::Data& d) { P::appendLong(-2, d); },
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"byte 0x1FF", [](pf::Data& d) { P::appendByte(0x1FF, d); }, bytes({0xFF})},
        {"boolean", [](pf::Data& d) { P::appendBoolean(true, d); }, bytes({0x01})},
        {"float 1.5", [](pf::Data& d) { P::appendFloat(1.5f, d); }, bytes({0x3F, 0xC0, 0, 0})},
        {"double -2", [](pf::Data& d) { P::appendDouble(-2.0, d); },
         bytes({0xC0, 0x00, 0, 0, 0, 0, 0, 0})},
        {"timestamp 1.5 s", [](pf::Data& d) { P::appendTimestamp(pf::Date::fromUnixTime(1.5), d); },
         bytes({0, 0, 0, 0, 0, 0, 0x05, 0xDC})},
        {"timestamp before 1970 truncates toward zero",
         [](pf::Data& d) { P::appendTimestamp(pf::Date::fromUnixTime(-0.0019), d); },
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"nil timestamp", [](pf::Data& d) { P::appendTimestamp(std::nullopt, d); }, pf::Data(8, 0)},
        {"nil string", [](pf::Data& d) { P::appendString(std::nullopt, d); }, bytes({0, 0})},
        {"255 units whole", [](pf::Data& d) { P::appendString(std::string(255, 'a'), d); },
         prefixed(255, 'a')},
        {"256 units lose one", [](pf::Data& d) { P::appendString(std::string(256, 'a'), d); },
         prefixed(255, 'a')},
        {"300 units cut to 255", [](pf::Data& d) { P::appendString(std::string(300, 'b'), d); },
         prefixed(255, 'b')},
        {"ten two-byte characters",
         [](pf::Data& d) {
             std::string text;
             // Ten two-byte characters make 20 bytes but only 10 UTF-16 units, far under the
             // limit, so all of them are written.
             for (int i = 0; i < 10; ++i) text += "\xC3\xA9";
             P::appendString(text, d);
         },
         [] {
             // The prefix 0x14 counts the 20 bytes, not the 10 characters.
             pf::Data out{0x00, 0x14};
             for (int i = 0; i < 10; ++i) out.insert(out.end(), {0xC3, 0xA9});
             return out;
         }()},
        {"surrogate pair across unit 255 is dropped whole",
         [](pf::Data& d) { P::appendString(std::string(254, 'c') + "\xF0\x9F\x98\x80" + "d", d); },
         prefixed(254, 'c')},
        {"tiny data",
         [](pf::Data& d) {
             P::appendTinyData(bytes({7, 8}), d);
         },
         bytes({2, 7, 8})},
        {"empty short data", [](pf::Data& d) { P::appendShortData({}, d); }, bytes({0, 0})},
        {"short data", [](pf::Data& d) { P::appendShortData(bytes({9}), d); }, bytes({0, 1, 9})},
        {"empty large data", [](pf::Data& d) { P::appendLargeData({}, d); }, pf::Data(4, 0)},
        {"large data of 3",
         [](pf::Data& d) {
             P::appendLargeData(bytes({1, 2, 3}), d);
         },
         bytes({0, 0, 0, 3, 1, 2, 3})},
    };
    for (const Case& c : cases) {
        // The loop shares one EXPECT, so the trace labels any failure with its case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, encode(c.write));
    }
}

TEST(TallyProtocolDataTest, ShortDataWritesAtMost65535BytesSoThePrefixMatches) {
    pf::Data out;
    // 70,000 bytes exceed the cap, so 65,535 are written and the prefix reads FF FF.
    TallyProtocolData::appendShortData(pf::Data(70000, 0xAB), out);
    ASSERT_EQ(2u + 65535u, out.size());
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0xFF, out[1]);
}

TEST(TallyProtocolDataTest, StringThatIsNoUtf8IsWrittenAsReplacementCharacters) {
    // \xFF is not UTF-8, and the embedded zero is kept only because the length 3 is passed
    // explicitly. Each becomes U+FFFD, the three bytes EF BF BD, so the prefixes count 4 and 5
    // bytes.
    const std::pair<std::string, pf::Data> cases[] = {
        {"a\xFF", bytes({0, 4, 'a', 0xEF, 0xBF, 0xBD})},
        {std::string("a\0b", 3), bytes({0, 5, 'a', 0xEF, 0xBF, 0xBD, 'b'})},
    };
    for (const auto& [text, expected] : cases) {
        pf::Data out;
        TallyProtocolData::appendString(text, out);
        EXPECT_EQ(expected, out);
    }
}

TEST(TallyProtocolDataTest, TimeIntervalIsMillisecondsAndSigned) {
    const pf::Date a = pf::Date::fromUnixTime(1000.0);
    const pf::Date b = pf::Date::fromUnixTime(1001.5);
    // 1001.5 minus 1000.0 is 1.5 s, which is 1500 ms. The reversed order gives a negative result,
    // and an absent date on either side gives 0.
    EXPECT_EQ(1500, TallyProtocolData::timeIntervalFrom(a, b));
    EXPECT_EQ(-1500, TallyProtocolData::timeIntervalFrom(b, a));
    EXPECT_EQ(0, TallyProtocolData::timeIntervalFrom(std::nullopt, b));
    EXPECT_EQ(0, TallyProtocolData::timeIntervalFrom(a, std::nullopt));
}

TEST(TallyProtocolDataTest, ReadersSignExtendAndRefuseFieldsOutsideTheData) {
    const pf::Data data = bytes({0xFF, 0xFE, 0x01, 0x1E});
    // FF FE sign-extends to -2, 01 1E gives 286, and all four bytes read together as one negative
    // int32.
    EXPECT_EQ(-2, TallyProtocolData::getInt16FromData(&data, 0));
    EXPECT_EQ(0x011E, TallyProtocolData::getInt16FromData(&data, 2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFFE011E), TallyProtocolData::getInt32FromData(&data, 0));

    const pf::Data two = bytes({1, 2});
    struct Bad {
        const pf::Data* data;
        std::int32_t index;
        bool wide;
        const char* reason;
    };
    // Each row breaks a different bounds rule. Index 1 of 2 bytes leaves one byte; null data
    // counts as length 0; a negative index is refused; index 1 of 4 leaves three of the four bytes
    // needed; and the largest int32 index lies past the end. The reason text carries the length
    // and index.
    const Bad cases[] = {
        {&two, 1, false, "+[TallyProtocolData getInt16FromData:atIndex:]: data len=2, ix=1"},
        {nullptr, 0, false, "+[TallyProtocolData getInt16FromData:atIndex:]: data len=0, ix=0"},
        {&two, -1, false, "+[TallyProtocolData getInt16FromData:atIndex:]: data len=2, ix=-1"},
        {&data, 1, true, "+[TallyProtocolData getInt32FromData:atIndex:]: data len=4, ix=1"},
        {&data, 2147483647, true,
         "+[TallyProtocolData getInt32FromData:atIndex:]: data len=4, ix=2147483647"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            if (c.wide) {
                (void)TallyProtocolData::getInt32FromData(c.data, c.index);
            } else {
                (void)TallyProtocolData::getInt16FromData(c.data, c.index);
            }
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const TallyException& e) {
            EXPECT_EQ("Malformed data", e.name());
            EXPECT_EQ(c.reason, e.reason());
        }
    }
}

TEST(TallyProtocolDataTest, ChecksumIsTheStandardCrc32) {
    const std::string check = "123456789";
    const pf::Data nine(check.begin(), check.end());
    // 0xCBF43926 is the CRC-32 check value of the ASCII digits 1 to 9.
    EXPECT_EQ(0xCBF43926u, TallyUtil::dataChecksum(nine));
    pf::Data sealed;
    // Stored through appendInt, the checksum comes out in big-endian byte order.
    TallyProtocolData::appendInt(static_cast<std::int32_t>(TallyUtil::dataChecksum(nine)), sealed);
    EXPECT_EQ(bytes({0xCB, 0xF4, 0x39, 0x26}), sealed);
    // An empty buffer gives 0, while a single zero byte gives D202EF8D rather than 0.
    EXPECT_EQ(0u, TallyUtil::dataChecksum(pf::Data{}));
    EXPECT_EQ(0xD202EF8Du, TallyUtil::dataChecksum(pf::Data{0}));
}

}  // namespace
