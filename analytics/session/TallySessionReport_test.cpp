// Golden bytes of the session record and the session report.

#include <gtest/gtest.h>

#include <bit>

#include "analytics/session/TallySession.h"
#include "testing/analytics/TallySessionTestSupport.h"

namespace {

using tallytest::SessionFixture;

// Writes fields big-endian, independently of the encoder under test.
struct Golden {
    pf::Data d;
    Golden& u8(int v) {
        d.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The high byte goes first, and u8 keeps only the low 8 bits: 0x1234 gives 0x12 0x34.
    Golden& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Golden& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Golden& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
    }
    // Milliseconds since 1970 as 64 bits; 1.5 s gives 1500.
    Golden& ts(pf::Date date) {
        return u64(static_cast<std::uint64_t>(
            static_cast<std::int64_t>(date.timeIntervalSince1970() * 1000)));
    }
    // A 16-bit length comes before the bytes.
    Golden& str(const std::string& s) {
        u16(static_cast<unsigned>(s.size()));
        d.insert(d.end(), s.begin(), s.end());
        return *this;
    }
    Golden& raw(const pf::Data& bytes) {
        d.insert(d.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Golden& property(const std::string& key, const std::string& value, int state) {
        return str(key).str(value).u8(state);
    }
};

// Mirrors the encoder's build-time choice so the expected device.arch matches.
constexpr const char* kArch =
#if defined(__aarch64__)
    "arm64";
#elif defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "i386";
#else
    "unknown";
#endif

class TallySessionReportTest : public SessionFixture {
protected:
    // A session with fixed locale and zone and no device readings.
    std::shared_ptr<TallySession> quietSession() {
        auto session = newSession();
        // Clearing the parameters drops any readings, so the record holds only the two properties
        // appendRecord adds.
        session->setSessionParams({});
        session->setLocale("en_US");
        session->setTimeZone("UTC");
        return session;
    }
    // The record of such a session up to its event counts.
    Golden recordHead(const TallySession& session, std::optional<pf::Date> age,
                      std::uint64_t duration = ~0ull) {
        Golden g;
        // Serialization version 5 and app version "7" are the fixture's.
        g.u16(5).str("7").ts(*session.startTime());
        g.u64(duration).u64(0);  // all ones: no end yet; no pause
        // The two properties in key order, each answering 1 on first write.
        g.u16(2).property("default.timezone", "UTC", 1).property("device.locale", "en_US", 1);
        // Network status 2, portrait 1, an empty user id, then the always-true boolean before the
        // location.
        g.str("en_US").str("UTC").u8(2).u8(1).str("").u8(1);
        g.u64(0).u64(0).u32(0).u32(0);  // location, accuracy, page views
        g.u8(0).u8(0).u8(0xFF);         // flag bytes, no gender
        if (age) {
            g.u8(1).ts(*age);
        } else {
            g.u8(0);
        }
        return g;
    }
    // The four zero fields that end every record.
    Golden& recordTail(Golden& g) { return g.u32(0).u16(0).u16(0).u16(0); }
};

TEST_F(TallySessionReportTest, RecordOfASessionWithoutEnd) {
    auto session = quietSession();
    Golden expected = recordHead(*session, std::nullopt);
    // No event counts, no events, the complete flag 1, an error total of 0 and no error records.
    expected.u16(0).u16(0).u8(1).u32(0).u16(0);
    recordTail(expected);
    EXPECT_EQ(expected.d, session->data());
}

TEST_F(TallySessionReportTest, RecordWithAgeEventsAndEnd) {
    auto session = quietSession();
    session->setAgeInYears(30);
    // The event starts 1.5 s after the session, and the end is set 2 s later, so the length is
    // 3500 ms.
    clock_->advance(std::chrono::milliseconds(1500));
    session->recordEvent("Go", pf::Dictionary{{"k", "v"}});
    auto event = session->eventLog()[0];
    session->setEndTime(pf::Date::now().byAddingTimeInterval(2.0));
    Golden head = recordHead(*session, session->age(), 3500);
    head.u16(1).str("Go").u32(1);
    // The event record: its id, name, one parameter, an offset of 1500 ms from the session start,
    // then a zero long.
    head.u16(1).u16(event->eventLogId()).str("Go").u16(1).str("k").str("v").u64(1500).u64(0);
    head.u8(1).u32(0).u16(0);
    recordTail(head);
    EXPECT_EQ(head.d, session->data());
}

TEST_F(TallySessionReportTest, CrashRecordFollowsTheHighestErrorId) {
    auto session = quietSession();
    auto counters = TallyAutoIncrement::instance();
    // After the reset two draws make the next error id 3, and three more draws make the following
    // one 7.
    counters->resetAll();
    counters->nextCountFor(1);
    counters->nextCountFor(1);
    auto three = TallyError::errorWithString("a", "b", "c", 1, {});
    for (int i = 0; i < 3; ++i) counters->nextCountFor(1);
    auto seven = TallyError::errorWithString(std::nullopt, std::nullopt, std::nullopt, 2, {});
    ASSERT_EQ(3, three->errorID());
    ASSERT_EQ(7, seven->errorID());
    session->setErrors({three, seven});
    session->setTotalErrorCount(2);
    session->setCrashReportData(pf::Data{0xCE, 0xCE});

    Golden expected = recordHead(*session, std::nullopt);
    expected.u16(0).u16(0).u8(1);
    // A total of 2 plus the crash gives 3, and there are three records: two errors and the crash.
    expected.u32(3).u16(3);
    expected.u16(3).ts(*three->date()).str("a").str("b").str("c").u8(1).u8(0);
    expected.u16(7).ts(*seven->date()).str("").str("").str("").u8(2).u8(0);
    // The crash record takes id 8, the crash type, flag 1, and the two report bytes behind a
    // 32-bit length.
    expected.u16(8)
        .ts(pf::Date::now())
        .str("")
        .str("")
        .str("")
        .u8(3)
        .u8(1)
        .u32(2)
        .u8(0xCE)
        .u8(0xCE);
    recordTail(expected);
    EXPECT_EQ(expected.d, session->data());
}

TEST_F(TallySessionReportTest, ReportWithOnlyTheVendorIdentifier) {
    auto session = quietSession();
    const auto report = session->dataForSessions({});
    ASSERT_TRUE(report);
    Golden expected;
    // 0x1E is report format 30; a phone writes device type 2.
    expected.u16(0x1E).u16(4).u16(1).u64(0).u16(0).u16(2).u16(0x94).ts(pf::Date::now());
    expected.str("APIKEY").str("7");
    // Only the vendor identifier is present in this fixture, so the count is 1 and its code is 6.
    expected.u16(1).u16(6).str(kVendorId);
    // A zero byte, never sent successfully, ad tracking on, then the initial timestamp and the
    // start, which are equal here.
    expected.u8(0).u8(0).u8(1).ts(*session->startTime()).ts(*session->startTime());
    expected.u16(5)
        .property("device.arch", kArch, 0)
        .property("device.model.1", "iPhone7,2", 1)
        .property("device.os.version", "9.3", 1)
        .property("scr.height", "667", 1)
        .property("scr.width", "375", 1);
    expected.u16(0).u8(0).u16(0).u16(0).str("com.kx.widget").u16(0).u16(0);
    expected.u32(TallyUtil::dataChecksum(expected.d));
    EXPECT_EQ(expected.d, *report);

    // Unchanged tracked properties answer 2 the next time.
    const auto again = session->dataForSessions({});
    // Looks in the second report for the model entry followed by state byte 2.
    const std::string model = "iPhone7,2";
    pf::Data needle{0, static_cast<std::uint8_t>(model.size())};
    needle.insert(needle.end(), model.begin(), model.end());
    needle.push_back(2);
    EXPECT_EQ(needle.size(), TallyUtil::tallyRangeOfData(&needle, &*again).length);
}

TEST_F(TallySessionReportTest, ReportCarriesRecordsCookiesAndASealedChecksum) {
    pf::DeviceProfile profile;
    profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
    pf::Device::setProfile(profile);
    TallyUtil::updateIfChangedCookieValue(pf::Data{0xAA}, "ck");
    TallyGlobalVariableStorage::sharedInstance()->recordOrigin("o", "1",
                                                               pf::Dictionary{{"a", "b"}});
    auto session = quietSession();
    auto other = quietSession();
    const pf::Data saved{0xDE, 0xAD, 0xBE, 0xEF};
    const auto report = session->dataForSessions({saved, other});
    ASSERT_TRUE(report);
    // Bytes 16 and 17 are the device-type field, after the 2+2+2+8+2 bytes before it.
    EXPECT_EQ(0x00, (*report)[16]);
    EXPECT_EQ(0x08, (*report)[17]);  // iPad

    // The saved record is copied as it is, right after the session count of 2.
    const pf::Data countAndRecord{0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF};
    // The saved record follows the count of 2 directly, and the live session's record comes after
    // it.
    EXPECT_EQ(countAndRecord.size(), TallyUtil::tallyRangeOfData(&countAndRecord, &*report).length);
    const pf::Data cookies{0x00, 0x01, 0x00, 0x02, 'c', 'k', 0x00, 0x01, 0xAA};
    // Everything but the four trailing checksum bytes, so the cookies end it.
    const pf::Data body(report->begin(), report->end() - 4);
    EXPECT_TRUE(std::equal(cookies.begin(), cookies.end(), body.end() - cookies.size()));
    // The origin section: count 1, name "o", then a parameter count of 2.
    const pf::Data origin{0x00, 0x01, 0x00, 0x01, 'o', 0x00, 0x02};
    EXPECT_EQ(origin.size(), TallyUtil::tallyRangeOfData(&origin, &body).length);

    Golden crc;
    crc.u32(TallyUtil::dataChecksum(body));
    EXPECT_TRUE(std::equal(crc.d.begin(), crc.d.end(), report->end() - 4));
    pf::Data changed = body;
    // Flipping one bit of the body must change the checksum.
    changed[20] ^= 1;
    EXPECT_NE(TallyUtil::dataChecksum(body), TallyUtil::dataChecksum(changed));
}

}  // namespace
