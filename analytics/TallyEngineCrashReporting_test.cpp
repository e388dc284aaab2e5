/*
 * Checks that creating a new session over a saved one consumes the engine's pending crash report.
 * With a report file present, the file is purged and the report is embedded in the saved session's
 * bytes. Without one, the saved session ends in an all-zero trailer.
 */
#include "analytics/TallyEngineCrashReporting.h"

#include <gtest/gtest.h>

#include "analytics/session/TallySession.h"
#include "platform/FileManager.h"
#include "testing/analytics/TallySessionTestSupport.h"

namespace {

class TallyEngineCrashReportingTest : public tallytest::SessionFixture {};

// True only when the range found has the whole needle's length, that is, the needle occurs in full
// inside the haystack.
bool contains(const pf::Data& haystack, const pf::Data& needle) {
    return TallyUtil::tallyRangeOfData(&needle, &haystack).length == needle.size();
}

TEST_F(TallyEngineCrashReportingTest, EnginesPendingReportBecomesTheCrashRecordAndIsPurged) {
    auto crashReporting = TallyEngineCrashReporting::createForMainBundle();
    ASSERT_TRUE(crashReporting);
    auto engine = crashReporting->reporter();
    pf::ErrorPtr error;
    ASSERT_TRUE(engine->populateCrashReportDirectoryAndReturnError(&error));
    // What the engine's crash handler leaves: its header, version 1 and the message bytes.
    pf::Data report{'c', 'e', 'c', 'r', 'a', 's', 'h', 1, 0x0A, 0x02, 0x08, 0x01};
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(engine->crashReportPath(), report));
    ASSERT_TRUE(crashReporting->hasPendingCrashReport());

    // The former session is saved to disk first, so the next session has a saved session to attach
    // the crash to.
    auto former = newSession();
    former->recordEvent("BeforeCrash", std::nullopt);
    former->saveToDisk();
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(crashReporting);
    // Creating this second session, with the reporter stored and reporting enabled, is what reads
    // and purges the pending report.
    newSession();

    EXPECT_FALSE(engine->hasPendingCrashReport());
    EXPECT_FALSE(pf::FileManager::fileExists(engine->crashReportPath()));
    const auto saved = TallySession::savedSessions();
    ASSERT_EQ(1u, saved.size());
    pf::Data crashRecord = report;
    // The expected record is the raw 12-byte report preceded by six header bytes. Its last header
    // byte is the report length, which is 12 here.
    const std::uint8_t header[] = {0x03, 0x01, 0x00,
                                   0x00, 0x00, static_cast<std::uint8_t>(report.size())};
    crashRecord.insert(crashRecord.begin(), std::begin(header), std::end(header));
    EXPECT_TRUE(contains(saved[0], crashRecord));
}

TEST_F(TallyEngineCrashReportingTest, NoPendingReportLeavesTheFormerSessionUncrashed) {
    auto crashReporting = TallyEngineCrashReporting::createForMainBundle();
    ASSERT_TRUE(crashReporting);
    auto former = newSession();
    former->saveToDisk();
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(crashReporting);
    newSession();
    const auto saved = TallySession::savedSessions();
    ASSERT_EQ(1u, saved.size());
    // No error and no crash record: zero errors, zero records, then the zero trailer.
    const pf::Data tail(16, 0);
    ASSERT_GE(saved[0].size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), saved[0].end() - 16));
}

}  // namespace
