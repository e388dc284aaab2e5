// A run that dies leaves its running session on disk; the next start reports it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "analytics/session/TallySession.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "testing/RerunTest.h"
#include "testing/analytics/TallySessionTestSupport.h"

namespace {

using tallytest::SessionFixture;

// The environment variable through which the parent test hands its container directory to the
// child run. When it is absent, the child test skips itself, so an ordinary run of the suite never
// kills itself.
constexpr const char* kChildContainer = "TALLY_RESTART_CONTAINER";

// Answers whether the bytes of text occur anywhere in haystack. It asks
// TallyUtil::tallyRangeOfData for the needle's range and accepts only a match whose length equals
// the whole needle.
bool contains(const pf::Data& haystack, const std::string& text) {
    const pf::Data needle(text.begin(), text.end());
    return TallyUtil::tallyRangeOfData(&needle, &haystack).length == needle.size();
}

// The child: records events on the SDK queue, lets the save delay pass on its virtual clock and
// dies without ending anything.
TEST(TallySessionRestartChild, RecordsEventsAndIsKilled) {
    // Only set when kxtest::rerunTest starts this process with the variable, so a plain run of the
    // suite reaches GTEST_SKIP at once.
    const char* container = std::getenv(kChildContainer);
    if (!container) GTEST_SKIP() << "runs only as the restart test's child";
    // Points the file manager at the parent's container, so the running-session file the child
    // leaves behind is the one the parent checks afterwards.
    pf::FileManager::setContainerDirectory(std::string(container));
    pf::Keychain::resetForTesting();
    // A fixed virtual start time makes the child's dates independent of the real clock. The
    // delayed save can only run once advance is called below.
    auto clock = std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1700000000.0));
    pf::ScopedClock useClock(clock);
    TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
    auto queue = pf::DispatchQueue::createSerial("com.kx.tally.restart");
    std::shared_ptr<TallySession> session;
    // Creating the session and recording on a serial queue schedules the delayed save on that
    // queue. sync returns only after both events are recorded.
    queue->sync([&] {
        session = TallySession::sessionWithApiKey("APIKEY", pf::Date::now());
        session->recordEvent("BeforeKill", pf::Dictionary{{"n", 1}});
        session->recordEvent("AlsoBeforeKill", std::nullopt);
    });
    clock->advance(std::chrono::seconds(1));  // the delayed save runs on the queue
    ::kill(::getpid(), SIGKILL);
}

// Gives the tests SessionFixture's helpers: newSession, logged, services_ and clock_.
class TallySessionRestartTest : public SessionFixture {};

TEST_F(TallySessionRestartTest, KilledRunsSessionBecomesASavedSessionWithTheCrash) {
    // Reruns only the child test in a new process and passes the container as KEY=value. Both
    // processes therefore work on the same files.
    const int status = kxtest::rerunTest(
        "TallySessionRestartChild.*",
        {std::string(kChildContainer) + "=" + pf::FileManager::containerDirectory()});
    EXPECT_EQ(-1, status);  // killed, not exited
    // The file that remains is the child's running session, never ended or archived, which the
    // next start must pick up.
    ASSERT_TRUE(pf::FileManager::fileExists(TallySession::currentSessionFilePath()));

    auto settings = TallyGlobalVariableStorage::sharedInstance();
    // The fake reporter holds a pending report of three bytes. Crash reporting is enabled before
    // the next start, which is what lets that start attach the report to the former session.
    auto reporter = std::make_shared<tallytest::FakeCrashReporter>();
    reporter->pending = pf::Data{0xC1, 0xC2, 0xC3};
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(reporter);

    // Starting a session is what turns the leftover running file into a saved record marked as
    // crashed.
    auto session = newSession();
    const auto saved = TallySession::savedSessions();
    // Exactly one saved record: the child's session, holding both of its events and the crash
    // record.
    ASSERT_EQ(1u, saved.size());
    EXPECT_TRUE(contains(saved[0], "BeforeKill"));
    EXPECT_TRUE(contains(saved[0], "AlsoBeforeKill"));
    // The crash record: type 3, a report follows, its length and bytes.
    EXPECT_TRUE(contains(saved[0], std::string("\x03\x01\x00\x00\x00\x03\xC1\xC2\xC3", 9)));
    // The report is purged once it is attached, so a later start does not attach it again.
    EXPECT_EQ(1, reporter->purges);
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    EXPECT_TRUE(logged("TallySession: Add crashed former session"));

    // Sending includes the saved record and then empties the saved list; the one report sent
    // carries the child's events.
    session->sendSessionsToServerForCreateSession();
    ASSERT_EQ(1u, services_->sent.size());
    EXPECT_TRUE(contains(services_->sent[0], "AlsoBeforeKill"));
    EXPECT_TRUE(TallySession::savedSessions().empty());
}

TEST_F(TallySessionRestartTest, UnloadableCrashReportLeavesTheSessionMarkedWithoutBytes) {
    // Saving the former session writes the running-session file that the next start reads as a
    // former session.
    auto former = newSession();
    former->recordEvent("Former", std::nullopt);
    former->saveToDisk();
    auto reporter = std::make_shared<tallytest::FakeCrashReporter>();
    reporter->pending = pf::Data{1};
    // With failLoad set, loading the report fails. The start logs the error, still purges the
    // report and keeps the former session as a saved record.
    reporter->failLoad = true;
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(reporter);
    newSession();
    EXPECT_TRUE(
        logged("TallySession: Could not load crash report data: Error Domain=NSCocoaErrorDomain"));
    // Purged even though loading failed, so a report that cannot be loaded is not retried at every
    // start.
    EXPECT_EQ(1, reporter->purges);
    const auto saved = TallySession::savedSessions();
    ASSERT_EQ(1u, saved.size());
    EXPECT_TRUE(contains(saved[0], "Former"));
}

TEST_F(TallySessionRestartTest, CrashReportIsLeftAloneWhileCrashReportingIsOff) {
    auto former = newSession();
    former->recordEvent("Former", std::nullopt);
    former->saveToDisk();
    auto reporter = std::make_shared<tallytest::FakeCrashReporter>();
    reporter->pending = pf::Data{1};
    TallyGlobalVariableStorage::sharedInstance()->setTallyCrashReporter(reporter);
    newSession();
    // Crash reporting was never enabled: the reporter is installed but the pending report is not
    // purged. The former session is still saved.
    EXPECT_EQ(0, reporter->purges);
    EXPECT_EQ(1u, TallySession::savedSessions().size());
}

// Writes itself under the session's class name with an archive version no reader knows.
class OldSession : public pf::Object, public pf::Coding {
public:
    // Answering the session's class name makes the archive pass the class check of
    // safeUnarchiveObjectWithFile, so the version alone has to cause the rejection.
    std::string className() const override { return TallySession::kClassName; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        // Only the version key is written. 3 differs from kSerializationVersion, 5, which is the
        // only non-zero version read.
        coder.encodeInt32(3, "serializationVersion");
    }
};

TEST_F(TallySessionRestartTest, TruncatedForeignAndOldArchivesAreDeletedAndReadAsNothing) {
    const std::string path = TallySession::currentSessionFilePath();
    // newSession writes a valid running-session file; its bytes are the source of the truncated
    // case.
    newSession();
    const pf::Data whole = *pf::FileManager::readFile(path);
    // The first half of the valid archive, for example 200 bytes of a 400-byte file.
    const pf::Data truncated(whole.begin(),
                             whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    // A well-formed archive whose root is a plain value rather than a session.
    const pf::Data foreign = *pf::KeyedArchiver::archivedDataWithRootValue(pf::Value("x"));
    const pf::Data old =
        *pf::KeyedArchiver::archivedDataWithRootObject(std::make_shared<OldSession>());
    // Four inputs: half an archive, an archive with another root, a session archive with an
    // unknown version, and 64 bytes of 0x5A that form no archive at all.
    const std::pair<const char*, pf::Data> cases[] = {{"truncated", truncated},
                                                      {"foreign", foreign},
                                                      {"version 3", old},
                                                      {"noise", pf::Data(64, 0x5A)}};
    for (const auto& [name, bytes] : cases) {
        // Tags each failure with the case name, since all cases share one loop body.
        SCOPED_TRACE(name);
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, bytes));
        // A direct read must fail and must also delete the file, so a bad file is not read again
        // on every start.
        EXPECT_FALSE(TallyUtil::safeUnarchiveObjectWithFile(path, TallySession::kClassName));
        EXPECT_FALSE(pf::FileManager::fileExists(path));
        // Written again because the failed read removed it. This time a session start must treat
        // it as no former session and add nothing to the saved list.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, bytes));
        newSession();
        EXPECT_TRUE(TallySession::savedSessions().empty());
    }
}

// Host text that is no UTF-8 or holds a zero character, entered at any point of a session that
// is then killed: the next start still reports every event of it, with the text repaired.
TEST_F(TallySessionRestartTest, KilledSessionKeepsItsEventsWhateverTextTheHostGave) {
    // Each entry pairs the text the host gives with the text expected in the report after repair.
    struct Bad {
        const char* name;
        std::string text;
        std::string repaired;
    };
    // The three kinds are an invalid byte, a multi-byte sequence cut short, and an embedded zero.
    // That is why the last text is built with an explicit length of 3.
    const Bad bads[] = {{"not UTF-8", "x\xFF", "x\xEF\xBF\xBD"},
                        {"cut sequence", "x\xE2\x82", "x\xEF\xBF\xBD"},
                        {"zero character", std::string("x\0y", 3), "x\xEF\xBF\xBDy"}};
    enum class Place {
        EventName,
        ParameterKey,
        ParameterValue,
        UserId,
        AppVersion,
        ErrorMessage,
        PurchaseItem
    };
    // Seven places where host text enters a session; each run puts the bad text into only one of
    // them.
    const std::pair<const char*, Place> places[] = {
        {"event name", Place::EventName},           {"parameter key", Place::ParameterKey},
        {"parameter value", Place::ParameterValue}, {"user id", Place::UserId},
        {"app version", Place::AppVersion},         {"error message", Place::ErrorMessage},
        {"purchase item", Place::PurchaseItem}};
    // Where the session stands when the process dies; the events come after the pause.
    enum class Stage { Running, PausedAndSent, PausedAndKept, EndedWhilePaused };
    const std::pair<const char*, Stage> stages[] = {
        {"running", Stage::Running},
        {"paused, sent at the pause", Stage::PausedAndSent},
        {"paused, kept on disk", Stage::PausedAndKept},
        {"ended while paused", Stage::EndedWhilePaused}};

    auto settings = TallyGlobalVariableStorage::sharedInstance();
    auto queue = pf::DispatchQueue::createSerial("com.kx.tally.kill");
    // 3 texts × 7 places × 4 stages give 84 runs. Each run starts a fresh session and is cleared
    // at its end.
    for (const auto& bad : bads) {
        for (const auto& [placeName, place] : places) {
            for (const auto& [stageName, stage] : stages) {
                SCOPED_TRACE(std::string(bad.name) + ", " + placeName + ", " + stageName);
                // Appends the bad text only when here is the place under test, so "7" gets the bad
                // bytes only in the app-version runs. place is captured by copy under its own name
                // because a lambda cannot capture a structured binding before C++20.
                auto at = [&, place = place](Place here, const std::string& text) {
                    return place == here ? text + bad.text : text;
                };
                // Set before the session is created, so the new session picks up this app version.
                settings->setAppVersion(at(Place::AppVersion, "7"));
                // Cleared so that, in the ended-while-paused stage, sent.back() is this run's
                // report.
                services_->sent.clear();
                std::shared_ptr<TallySession> session;
                queue->sync([&, stage = stage] {
                    session = newSession();
                    session->setUserID(at(Place::UserId, "user"));
                    // In the paused stages the pause comes before the events, so the events are
                    // held in the pending log. PausedAndKept turns reports on pause off, so
                    // nothing is sent and the session stays on disk.
                    if (stage != Stage::Running) {
                        session->setSessionReportsOnPauseEnabled(stage != Stage::PausedAndKept);
                        session->pauseSession();
                    }
                    for (int i = 0; i < 3; ++i) {
                        session->recordEvent(
                            at(Place::EventName, "Mark" + std::to_string(i)),
                            pf::Dictionary{{at(Place::ParameterKey, "p"),
                                            pf::Value(at(Place::ParameterValue, "v"))}});
                    }
                    session->recordErrorMessageExceptionStringErrorType(
                        "E", at(Place::ErrorMessage, "m"), "nil", 2, {});
                    session->recordPurchaseItem(
                        pf::Value::makeDictionary({{"sku", at(Place::PurchaseItem, "s")}}));
                    // Ending while paused sends a report, which is checked below together with the
                    // saved record.
                    if (stage == Stage::EndedWhilePaused) session->endSession();
                });
                clock_->advance(std::chrono::seconds(1));  // the save the events scheduled
                session.reset();                           // killed: nothing else runs

                // The next start turns the leftover running file into the one saved record checked
                // below.
                newSession();
                const auto saved = TallySession::savedSessions();
                ASSERT_EQ(1u, saved.size());
                std::vector<pf::Data> reports{saved[0]};
                // In the ended stage the sent report must carry the same events as the saved
                // record.
                if (stage == Stage::EndedWhilePaused) reports.push_back(services_->sent.back());
                for (const auto& report : reports) {
                    for (int i = 0; i < 3; ++i) {
                        // In the event log: the name, then one parameter (the counts table has
                        // the name followed by a 32-bit count).
                        const std::string name =
                            "Mark" + std::to_string(i) +
                            (place == Place::EventName ? bad.repaired : std::string());
                        EXPECT_TRUE(contains(report, name + std::string("\0\x01", 2))) << i;
                    }
                    // Purchase-item runs check only the events; every other place must show the
                    // repaired text in the report.
                    if (place != Place::PurchaseItem) {
                        EXPECT_TRUE(contains(report, bad.repaired));
                    }
                }
                // Bad text must not make a save fail, since a failed save would lose the events.
                EXPECT_FALSE(logged("Could not save session"));

                // Clearing the saved list and the running file keeps the next run's count of saved
                // records at exactly one.
                TallySession::setSavedSessions({});
                TallySession::removeCurrentSessionFile();
            }
        }
    }
}

TEST_F(TallySessionRestartTest, SessionFilesWrittenByEarlierVersionsStillRead) {
    // A run of version 148 killed while paused left its running session (with an event held
    // in the pending log) and two saved records of an earlier session.
    const std::string fixtures = std::string(KX_SOURCE_DIR) + "/analytics/fixtures/stored148/";
    // The sessions file holds two saved records of an earlier session and is copied into place
    // unchanged.
    const auto stored = pf::FileManager::readFile(fixtures + "tallyStored.archive");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(TallySession::sessionsFilePath(), *stored));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(
        TallySession::currentSessionFilePath(),
        *pf::FileManager::readFile(fixtures + "tallyCurrent.archive")));
    const auto earlier = TallySession::savedSessions();
    ASSERT_EQ(2u, earlier.size());
    EXPECT_TRUE(contains(earlier[0], "Earlier"));

    // Reads the older running file directly, so each field can be checked before a start folds the
    // session into the saved list.
    auto former = TallyUtil::safeUnarchiveObjectWithFile<TallySession>(
        TallySession::currentSessionFilePath(), TallySession::kClassName);
    ASSERT_TRUE(former);
    EXPECT_EQ("user-7", former->userID());
    EXPECT_EQ("7", former->appVersion());
    EXPECT_TRUE(former->isPaused());
    EXPECT_EQ(0, former->gender());
    // Only that an age is set is checked, not its value.
    EXPECT_TRUE(former->age());
    EXPECT_DOUBLE_EQ(52.52, former->latitude());
    ASSERT_EQ(3u, former->eventLog().size());
    EXPECT_EQ("B\xC3\xBCro", former->eventLog()[1]->name());
    EXPECT_EQ(pf::Value("Z\xC3\xBCrich"), former->eventLog()[1]->parameters().at("ort"));
    // Durations are in milliseconds, as the timed-event test in the other suite shows.
    EXPECT_EQ(1500, former->eventLog()[2]->duration());
    EXPECT_EQ(pf::Value(2048), former->eventLog()[2]->parameters().at("bytes"));
    // The event held while paused is still in the pending log of the stored session.
    ASSERT_EQ(1u, former->pendingEventLog().size());
    ASSERT_EQ(1u, former->errors().size());
    EXPECT_EQ(1u, former->purchaseItems().size());

    // The start appends the former session as a third record after the two stored ones and leaves
    // those two untouched.
    newSession();
    const auto saved = TallySession::savedSessions();
    ASSERT_EQ(3u, saved.size());
    EXPECT_EQ(earlier[0], saved[0]);  // the stored records, byte for byte
    EXPECT_EQ(earlier[1], saved[1]);
    // Text from the user ID and from the logged events must reach the new record.
    for (const char* text : {"user-7", "Launch", "B\xC3\xBCro", "Load"}) {
        EXPECT_TRUE(contains(saved[2], text)) << text;
    }
    // The held event reached the log (name, then one parameter), not only the counts.
    EXPECT_TRUE(contains(saved[2], std::string("WhilePaused\0\x01", 13)));
}

}  // namespace
