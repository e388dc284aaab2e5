/*
 * Tests TallySession's recording limits, pausing, timed events, errors, properties, saved-session
 * handling, sending and archiving. They run through SessionFixture, which provides newSession, a
 * virtual clock_, fake services_ that capture sent reports, and logged() for checking log lines.
 * Time moves only when clock_->advance is called, so durations are exact numbers. Several tests
 * depend on the order of calls: pause before recording, resume or mark resuming before archiving,
 * saving before reading the file back.
 */
#include "analytics/session/TallySession.h"

#include <gtest/gtest.h>

#include "analytics/support/TallyException.h"
#include "analytics/support/TallyLimits.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "testing/analytics/TallySessionTestSupport.h"

namespace {

using tallytest::SessionFixture;

// Adds nothing to SessionFixture; it only names the suite.
class TallySessionTest : public SessionFixture {};

// Builds count parameters named p0 up to p(count-1) with integer values, for testing the limit of
// ten parameters.
pf::Dictionary parameters(int count) {
    pf::Dictionary result;
    for (int i = 0; i < count; ++i) result["p" + std::to_string(i)] = pf::Value(i);
    return result;
}

TEST_F(TallySessionTest, EventNamesAndParametersAreChecked) {
    auto session = newSession();
    // The return codes checked in this suite: 0 for a rejected name, 1 for logged, 3 for too many
    // parameters, 4 for counted only, 5 for held while paused. A rejected name also marks the log
    // incomplete.
    EXPECT_EQ(0, session->recordEvent(std::nullopt, std::nullopt));
    EXPECT_FALSE(session->eventLogComplete());
    EXPECT_TRUE(logged("Not logging Event eventName[(null)] due to invalid eventName"));
    EXPECT_EQ(0, session->recordEvent("", std::nullopt));
    // Eleven parameters exceed the limit of ten, so the event is refused with 3, while ten
    // parameters are accepted.
    EXPECT_EQ(3, session->recordEvent("many", parameters(11)));
    EXPECT_TRUE(logged("because event has more than 10 parameters (max allowed parameters)."));
    EXPECT_EQ(1, session->recordEvent("ten", parameters(10)));
    EXPECT_EQ(1u, session->eventLog().size());
    EXPECT_EQ(10u, session->eventLog()[0]->parameters().size());
}

TEST_F(TallySessionTest, HostTextIsMadeValidAndAFailedSaveIsLogged) {
    const std::string bad = "x\xFF", valid = "x\xEF\xBF\xBD";
    auto session = newSession();
    // The true third argument makes the event timed, so endTimedEvent below can end it.
    session->recordEvent("t" + bad, pf::Dictionary{{"k" + bad, pf::Value("v" + bad)}}, true);
    session->endTimedEvent("t" + bad, pf::Dictionary{{"e" + bad, pf::Value(1)}});
    ASSERT_EQ(1u, session->eventLog().size());
    const auto event = session->eventLog()[0];
    EXPECT_EQ("t" + valid, event->name());
    EXPECT_TRUE(event->ended());  // found under the name it was given
    // Parameters given at the end are merged with those given at the start, all with repaired keys
    // and values.
    EXPECT_EQ((pf::Dictionary{{"e" + valid, pf::Value(1)}, {"k" + valid, pf::Value("v" + valid)}}),
              event->parameters());
    EXPECT_EQ(1, session->eventCounts().at("t" + valid));

    // A file that cannot be written is logged, not passed over.
    const std::string path = TallySession::currentSessionFilePath();
    // Replacing the file with a directory that holds an entry makes the write to that path fail.
    ASSERT_TRUE(pf::FileManager::removeItem(path));
    ASSERT_TRUE(pf::FileManager::createDirectory(path + "/in the way"));
    session->saveToDisk();
    EXPECT_TRUE(logged("TallySession: Could not save session to disk at path[" + path + "]"));
}

TEST_F(TallySessionTest, CountTableHoldsOneHundredNames) {
    auto session = newSession();
    // Fills the count table with MAX_EVENT_COUNTS distinct names, 100 as the test name says.
    for (int i = 0; i < MAX_EVENT_COUNTS; ++i) {
        ASSERT_EQ(1, session->recordEvent("e" + std::to_string(i), std::nullopt));
    }
    EXPECT_TRUE(session->eventLogComplete());
    // Returns 4, is left out of the counts and marks the log incomplete.
    EXPECT_EQ(4, session->recordEvent("e100", std::nullopt));  // the 101st name
    EXPECT_EQ(0u, session->eventCounts().count("e100"));
    EXPECT_FALSE(session->eventLogComplete());
    EXPECT_EQ(1, session->recordEvent("e0", std::nullopt));  // a counted name still counts
    EXPECT_EQ(2, session->eventCounts().at("e0"));
    // The published size that the proxy reads stays at the table's 100.
    EXPECT_EQ(100u, session->publishedEventCountsSize());
}

TEST_F(TallySessionTest, LogHoldsOneThousandEventsAndCountsTheRest) {
    auto session = newSession();
    // Fills the log with MAX_EVENT_LOG_COUNT entries, 1000.
    for (int i = 0; i < MAX_EVENT_LOG_COUNT; ++i)
        ASSERT_EQ(1, session->recordEvent("e", std::nullopt));
    EXPECT_TRUE(session->eventLogComplete());
    // The 1001st event is counted but not logged, so the count of 1001 runs ahead of the log's
    // 1000 entries.
    EXPECT_EQ(4, session->recordEvent("e", std::nullopt));
    EXPECT_EQ(1001, session->eventCounts().at("e"));
    EXPECT_EQ(1000u, session->eventLog().size());
    EXPECT_FALSE(session->eventLogComplete());

    auto quiet = newSession();
    // With event logging off, each event is only counted and returns 4.
    quiet->setEventLoggingEnabled(false);
    EXPECT_EQ(4, quiet->recordEvent("q", std::nullopt));
    EXPECT_EQ(1, quiet->eventCounts().at("q"));
    EXPECT_TRUE(quiet->eventLog().empty());
}

TEST_F(TallySessionTest, EventsWhilePausedWaitForTheResume) {
    auto session = newSession();
    // Reports on pause are off, so pausing only holds events instead of sending.
    session->setSessionReportsOnPauseEnabled(false);
    EXPECT_TRUE(logged("TallySession: Session reports on pause enabled[0]"));
    session->pauseSession();
    EXPECT_EQ(5, session->recordEvent("held", std::nullopt));
    EXPECT_EQ(0u, session->eventCounts().count("held"));
    clock_->advance(std::chrono::milliseconds(2500));
    // Resuming moves held events into the counts and the log and adds the 2500 ms spent paused to
    // the total.
    session->resumeSession();
    EXPECT_EQ(1, session->eventCounts().at("held"));
    ASSERT_EQ(1u, session->eventLog().size());
    EXPECT_EQ(1u, session->publishedEventLogSize());  // what the proxy's status check reads
    EXPECT_EQ(1u, session->publishedEventCountsSize());
    EXPECT_TRUE(session->pendingEventLog().empty());
    EXPECT_EQ(2500, session->totalPauseIntervalMillis());
    EXPECT_FALSE(session->isPaused());
}

TEST_F(TallySessionTest, TimedEventsEndByNameOrWithTheSession) {
    auto session = newSession();
    // Two timed events share a name; ending by name reaches only the first one.
    session->recordEvent("t", parameters(9), true);
    session->recordEvent("t", std::nullopt, true);
    clock_->advance(std::chrono::seconds(2));
    session->endTimedEvent("t", parameters(12));  // over 10: parameters stay, end is set
    const auto first = session->eventLog()[0];
    // The end is the time at which endTimedEvent ran.
    EXPECT_EQ(pf::Date::now(), first->ended());
    EXPECT_EQ(9u, first->parameters().size());
    // 2 s between start and end gives 2000 ms.
    EXPECT_EQ(2000, first->duration());
    EXPECT_FALSE(first->automaticallyEnded());

    clock_->advance(std::chrono::seconds(1));
    // Finishing ends still-open timed events automatically: the second ends 3 s after it started.
    session->finishSession();
    const auto second = session->eventLog()[1];
    EXPECT_TRUE(second->automaticallyEnded());
    EXPECT_EQ(3000, second->duration());
    clock_->advance(std::chrono::seconds(1));
    session->finishSession();  // a later finish moves an automatic end forward
    EXPECT_EQ(4000, second->duration());
    // A manual end is not moved by a later finish.
    EXPECT_EQ(2000, first->duration());
}

TEST_F(TallySessionTest, ErrorsBeyondTenAreCountedNotKept) {
    auto session = newSession();
    // With crash reporting on, the report data given with an error is kept.
    session->setCrashReportingEnabled(true);
    // Eleven errors: ten are kept and all eleven are counted.
    for (int i = 0; i < 11; ++i) {
        session->recordErrorMessageExceptionStringErrorType("id", "m", "x", 1, pf::Data{1});
    }
    EXPECT_EQ(10u, session->errors().size());
    EXPECT_EQ(11, session->totalErrorCount());
    EXPECT_TRUE(logged("TallySession: Error id[id] not recorded"));
    EXPECT_EQ(pf::Data{1}, session->errors()[0]->reportData());

    auto plain = newSession();  // without crash reporting the live report is left out
    TallyException exception("Boom", "why");
    // An exception gives type 2 and "name: reason", while a null error gives type 1 and "nil".
    plain->recordErrorMessageException("id", "m", &exception, pf::Data{1});
    plain->recordErrorMessageError("id", "m", nullptr, pf::Data{1});
    ASSERT_EQ(2u, plain->errors().size());
    EXPECT_TRUE(plain->errors()[0]->reportData().empty());
    EXPECT_EQ("Boom: why", plain->errors()[0]->exceptionString());
    EXPECT_EQ(2, plain->errors()[0]->errorType());
    EXPECT_EQ("nil", plain->errors()[1]->exceptionString());
    EXPECT_EQ(1, plain->errors()[1]->errorType());
}

TEST_F(TallySessionTest, AgeGenderPageViewsAndLocation) {
    auto session = newSession();
    // 0, 151 and -3 fall outside 1..150 and leave the age unset.
    for (int years : {0, 151, -3}) session->setAgeInYears(years);
    EXPECT_FALSE(session->age());
    session->setAgeInYears(150);
    EXPECT_TRUE(session->age());
    session->setAgeInYears(1);
    ASSERT_TRUE(session->age());
    // The age is stored as a birth date: for one year it lies before now and within two years of
    // now.
    EXPECT_LT(*session->age(), pf::Date::now());
    EXPECT_GT(*session->age(), pf::Date::now().byAddingTimeInterval(-2 * 366 * 86400.0));

    // "m" gives 1, "f" gives 0, and any other text or no text gives -1.
    const std::pair<std::optional<std::string>, int> genders[] = {
        {"m", 1}, {"f", 0}, {"x", -1}, {std::nullopt, -1}};
    for (const auto& [text, value] : genders) {
        session->setGenderAsString(text);
        EXPECT_EQ(value, session->gender());
    }

    // A view 200 ms after the first is not counted, but one 400 ms after that is.
    session->maybeIncrementPageView();
    clock_->advance(std::chrono::milliseconds(200));
    session->maybeIncrementPageView();
    EXPECT_EQ(1, session->pageViewCount());
    clock_->advance(std::chrono::milliseconds(400));
    session->maybeIncrementPageView();
    EXPECT_EQ(2, session->pageViewCount());

    // Coordinates are cut to three decimals, not rounded: 52.123987 becomes 52.123 and -4.5678
    // becomes -4.567. Accuracy comes out as 15 from 10 and -20.
    session->setLatitude(52.123987, -4.5678, 10.0f, -20.0f);
    EXPECT_DOUBLE_EQ(52.123, session->latitude());
    EXPECT_DOUBLE_EQ(-4.567, session->longitude());
    EXPECT_FLOAT_EQ(15.0f, session->accuracy());
}

TEST_F(TallySessionTest, SavedSessionsAreBoundedOldestFirst) {
    auto session = newSession();
    std::vector<pf::Data> sessions;
    for (int i = 0; i < 51; ++i) sessions.push_back(pf::Data{static_cast<std::uint8_t>(i)});
    // 51 records over a limit of 50 lose the oldest one, so the front is now record 1.
    TallySession::removeOldSessionsIfNecessary(sessions);
    ASSERT_EQ(50u, sessions.size());
    EXPECT_EQ(pf::Data{1}, sessions.front());
    EXPECT_TRUE(logged("TallySession: Removing [1] sessions from saved sessions"));

    // With the limit at 5, six additions leave five saved records.
    TallySession::setMaxSessions(5);
    for (int i = 0; i < 6; ++i) {
        clock_->advance(std::chrono::seconds(1));
        TallySession::addToSavedSessions(newSession());
    }
    auto saved = TallySession::savedSessions();
    EXPECT_EQ(5u, saved.size());
    // A negative limit is stored as 0.
    TallySession::setMaxSessions(-1);
    EXPECT_EQ(0, TallySession::maxSessions());
}

TEST_F(TallySessionTest, PauseWithReportsSendsAndClosesTheFile) {
    auto session = newSession();
    // With reports on pause, pausing sends a report, deletes the running file and leaves no saved
    // record.
    session->setSessionReportsOnPauseEnabled(true);
    session->recordEvent("Widget_SceneRecalled", pf::Dictionary{{"connection", "local"}});
    EXPECT_TRUE(pf::FileManager::fileExists(TallySession::currentSessionFilePath()));
    session->pauseSession();
    ASSERT_EQ(1u, services_->sent.size());
    EXPECT_FALSE(pf::FileManager::fileExists(TallySession::currentSessionFilePath()));
    EXPECT_TRUE(TallySession::savedSessions().empty());
    const pf::Data& report = services_->sent[0];
    const std::string name = "Widget_SceneRecalled";
    const pf::Data needle(name.begin(), name.end());
    // The event name is found whole in the sent report.
    EXPECT_EQ(name.size(), TallyUtil::tallyRangeOfData(&needle, &report).length);

    // Ending sends once more and keeps the session's record as well.
    session->endSession();
    EXPECT_EQ(2u, services_->sent.size());
    EXPECT_EQ(1u, TallySession::savedSessions().size());
}

TEST_F(TallySessionTest, NothingIsSentWhenOptedOutOrAnswersAreReplayed) {
    auto session = newSession();
    // A record built from another session's data.
    const pf::Data record = *newSession()->data();
    TallySession::setSavedSessions({record});
    // Opted out with no report pending: nothing is sent and the saved records are dropped.
    TallyUtil::setTallyOptOut(true);
    session->sendSessionsToServerIncludingCurrentSession(true);
    EXPECT_TRUE(services_->sent.empty());
    EXPECT_TRUE(TallySession::savedSessions().empty());

    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setOptOutSessionPending(true);  // one more report after opting out
    session->sendSessionsToServerIncludingCurrentSession(true);
    EXPECT_EQ(1u, services_->sent.size());
    // The pending flag is cleared by that send.
    EXPECT_FALSE(settings->optOutSessionPending());
    TallyUtil::setTallyOptOut(false);

    TallySession::setSavedSessions({record});
    // With a saved answer URL, the URL is read in place of sending and the saved record stays.
    settings->setSavedResponseUrl("file:///answer");
    session->sendSessionsToServerIncludingCurrentSession(false);
    EXPECT_EQ(std::vector<std::string>{"file:///answer"}, services_->savedResponseReads);
    EXPECT_EQ(1u, services_->sent.size());
    EXPECT_EQ(1u, TallySession::savedSessions().size());
    settings->setSavedResponseUrl(std::nullopt);

    pf::DeviceProfile profile;  // no identifier at all: no report, saved sessions stay
    profile.hasIdentifierForVendor = false;
    pf::Device::setProfile(profile);
    session->sendSessionsToServerIncludingCurrentSession(true);
    EXPECT_EQ(1u, services_->sent.size());
    EXPECT_EQ(1u, TallySession::savedSessions().size());
    // When no body can be built, the current session is dropped with a log line.
    EXPECT_TRUE(logged("Dropping current session with timestamp"));
}

// markSessionAsResuming sets a resume time. Archiving splits the held events at it: earlier ones
// go into this session, later ones go to the next session.
TEST_F(TallySessionTest, ArchivingSplitsHeldEventsAtTheResumeTime) {
    auto session = newSession();
    session->setSessionReportsOnPauseEnabled(false);
    session->pauseSession();
    session->recordEvent("before", std::nullopt);
    clock_->advance(std::chrono::seconds(1));
    session->markSessionAsResuming();
    clock_->advance(std::chrono::seconds(1));
    session->recordEvent("after", std::nullopt);
    clock_->advance(std::chrono::seconds(20));

    // Archiving adds this session to the saved list and removes the running file.
    session->archiveSession();
    EXPECT_EQ(1, session->eventCounts().count("before"));
    EXPECT_EQ(1u, TallySession::savedSessions().size());
    EXPECT_FALSE(pf::FileManager::fileExists(TallySession::currentSessionFilePath()));
    // The next session takes the held events after the resume time, and its start moves back to
    // the first such event's start.
    auto next = session->sessionWithNewEventsWithApiKey("APIKEY", pf::Date::now());
    ASSERT_EQ(1u, next->eventLog().size());
    EXPECT_EQ("after", next->eventLog()[0]->name());
    EXPECT_EQ(1u, next->publishedEventLogSize());
    EXPECT_EQ(next->eventLog()[0]->started(), next->startTime());  // start moved back
    EXPECT_TRUE(session->pendingEventLog().empty());
}

TEST_F(TallySessionTest, HeldEventsWithoutAResumeTimeGoToTheNextSession) {
    auto session = newSession();
    session->setSessionReportsOnPauseEnabled(false);
    session->pauseSession();
    session->recordEvent("held", std::nullopt);
    // Without a resume time, every held event goes to the next session and none is counted here.
    session->archiveSession();
    EXPECT_TRUE(session->eventCounts().empty());
    auto next = session->sessionWithNewEventsWithApiKey("APIKEY", pf::Date::now());
    EXPECT_EQ(1u, next->eventLog().size());
}

TEST_F(TallySessionTest, TrackedPropertiesAnswerNewThenUnchanged) {
    auto session = newSession();
    // 0 for an untracked key, 1 for a new or changed value, 2 for an unchanged one.
    EXPECT_EQ(0, session->updateIfTrackedAndChangedPropertyValue("v", "memory.total"));
    EXPECT_EQ(1, session->updateIfTrackedAndChangedPropertyValue("9.3", "device.os.version"));
    EXPECT_EQ(2, session->updateIfTrackedAndChangedPropertyValue("9.3", "device.os.version"));
    EXPECT_EQ(1, session->updateIfTrackedAndChangedPropertyValue("10.0", "device.os.version"));
}

TEST_F(TallySessionTest, InitialTimestampComesFromTheKeychainUntilTheKeyChanges) {
    auto session = newSession();
    // The first session for a key records its start as the initial timestamp.
    const auto first = session->initialTimestamp();
    EXPECT_EQ(session->startTime(), first);
    clock_->advance(std::chrono::hours(1));
    EXPECT_EQ(first, newSession()->initialTimestamp());
    EXPECT_TRUE(logged("from secure source"));
    // A different key gets its own initial timestamp, its own start.
    auto other = TallySession::sessionWithApiKey("OTHERKEY", pf::Date::now());
    EXPECT_EQ(other->startTime(), other->initialTimestamp());
}

TEST_F(TallySessionTest, InitialTimestampMovesFromTheLegacyFile) {
    const pf::Date first = pf::Date::fromUnixTime(1600000000.0);
    const std::string old = TallySession::oldInitialTimestampFilePathUptilAgentVersion109();
    // Puts a timestamp at the legacy file path, which the next session start moves and then
    // deletes.
    ASSERT_TRUE(TallyUtil::archiveDictionary(pf::Value(first), old));
    auto session = newSession();
    EXPECT_EQ(first, session->initialTimestamp());
    EXPECT_TRUE(logged("TallySession: Moving initial timestamp["));
    EXPECT_TRUE(logged("from legacy source"));
    EXPECT_FALSE(pf::FileManager::fileExists(old));
    // Kept in the keychain from then on: the file is no longer needed.
    ASSERT_TRUE(pf::FileManager::removeItem(TallySession::initialTimestampFilePath()));
    clock_->advance(std::chrono::hours(1));
    // An hour later the moved value is still found.
    EXPECT_EQ(first, newSession()->initialTimestamp());
}

TEST_F(TallySessionTest, RunningSessionFileKeepsEveryArchivedField) {
    auto session = newSession();
    session->setSessionReportsOnPauseEnabled(false);
    session->recordEvent("timed", pf::Dictionary{{"k", "v"}}, true);
    session->recordEvent(std::nullopt, std::nullopt);  // clears eventLogComplete
    session->setUserID("user");
    session->setGenderAsString("m");
    session->setAgeInYears(30);
    session->setLatitude(1.5, 2.5, 4.0f, 6.0f);
    session->maybeIncrementPageView();
    session->recordErrorMessageExceptionStringErrorType("E", "m", "x", 1, {});
    session->recordPurchaseItem(pf::Value::makeDictionary({{"sku", "s"}}));
    session->setCrashed(true);
    session->setCrashReportData(pf::Data{1, 2});
    session->setLocale("de_CH");
    session->setTimeZone("Europe/Zurich");
    // Pausing for 2 s, resuming and pausing again gives a total of 2000 ms and a stored session
    // that is paused with one held event.
    session->pauseSession();
    clock_->advance(std::chrono::seconds(2));
    session->resumeSession();
    session->pauseSession();
    session->recordEvent("held", std::nullopt);
    session->saveToDisk();
    // Encoding sets serializationVersion during saveToDisk.
    EXPECT_EQ(TallySession::kSerializationVersion, session->serializationVersion());

    auto back = TallyUtil::safeUnarchiveObjectWithFile<TallySession>(
        TallySession::currentSessionFilePath(), TallySession::kClassName);
    ASSERT_TRUE(back);
    EXPECT_EQ(TallySession::kSerializationVersion, back->serializationVersion());
    EXPECT_EQ(session->startTime(), back->startTime());
    EXPECT_EQ(session->endTime(), back->endTime());
    EXPECT_EQ(session->pauseTime(), back->pauseTime());
    EXPECT_EQ(2000, back->totalPauseIntervalMillis());
    EXPECT_EQ(session->sessionParams(), back->sessionParams());
    EXPECT_EQ(session->eventCounts(), back->eventCounts());
    ASSERT_EQ(1u, back->eventLog().size());
    EXPECT_EQ("timed", back->eventLog()[0]->name());
    EXPECT_EQ(session->eventLog()[0]->ended(), back->eventLog()[0]->ended());
    EXPECT_TRUE(back->eventLog()[0]->automaticallyEnded());
    ASSERT_EQ(1u, back->pendingEventLog().size());
    EXPECT_EQ("held", back->pendingEventLog()[0]->name());
    EXPECT_FALSE(back->eventLogComplete());
    ASSERT_EQ(1u, back->errors().size());
    EXPECT_EQ(session->errors()[0]->errorID(), back->errors()[0]->errorID());
    EXPECT_EQ(1, back->totalErrorCount());
    EXPECT_EQ(session->purchaseItems(), back->purchaseItems());
    EXPECT_DOUBLE_EQ(1.5, back->latitude());
    EXPECT_DOUBLE_EQ(2.5, back->longitude());
    // Accuracy 5 comes from the 4 and 6 passed above.
    EXPECT_FLOAT_EQ(5.0f, back->accuracy());
    EXPECT_TRUE(back->crashed());
    EXPECT_EQ((pf::Data{1, 2}), back->crashReportData());
    EXPECT_EQ(std::optional<std::string>("APIKEY"), back->apiKey());
    EXPECT_EQ(session->appVersion(), back->appVersion());
    EXPECT_EQ("user", back->userID());
    EXPECT_EQ(1, back->pageViewCount());
    EXPECT_EQ(std::optional<std::string>("de_CH"), back->locale());
    EXPECT_EQ(std::optional<std::string>("Europe/Zurich"), back->timeZone());
    EXPECT_EQ(session->age(), back->age());
    EXPECT_EQ(1, back->gender());
    EXPECT_EQ(1u, back->publishedEventLogSize());
    EXPECT_EQ(1u, back->publishedEventCountsSize());
    // The flags are not archived: the settings hold them.
    EXPECT_FALSE(back->eventLoggingEnabled());
    EXPECT_FALSE(back->sessionReportsOnCloseEnabled());
    // The resume time is not archived either.
    EXPECT_FALSE(back->resumeTime());
}

// On the SDK queue, saves wait one second, so the file shows the previous state until the clock
// moves.
TEST_F(TallySessionTest, OnTheSdkQueueChangesReachTheFileASecondLater) {
    auto queue = pf::DispatchQueue::createSerial("com.kx.tally.save");
    auto stored = [] {
        return TallyUtil::safeUnarchiveObjectWithFile<TallySession>(
            TallySession::currentSessionFilePath(), TallySession::kClassName);
    };
    std::shared_ptr<TallySession> session;
    queue->sync([&] {
        session = newSession();
        session->recordEvent("t", std::nullopt, true);
    });
    // The event recorded on the queue is not in the file before the clock moves.
    EXPECT_TRUE(stored()->eventLog().empty());
    clock_->advance(std::chrono::seconds(1));
    ASSERT_EQ(1u, stored()->eventLog().size());
    // The timed event is still open at the first save.
    EXPECT_FALSE(stored()->eventLog()[0]->ended());

    queue->sync([&] { session->endTimedEvent("t", std::nullopt); });
    clock_->advance(std::chrono::seconds(1));
    EXPECT_TRUE(stored()->eventLog()[0]->ended());
}

TEST_F(TallySessionTest, SessionParametersByPhase) {
    auto session = newSession();
    // Emptied so that the keys listed afterwards come from phase 7 alone.
    session->setSessionParams({});
    // Phase 7 fills four keys, listed here in key order, with values from the fixture's device
    // profile.
    session->getSessionParametersAtPhase(7);
    std::vector<std::string> keys;
    for (const auto& [key, value] : session->sessionParams()) keys.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"boot.time", "disk.size.total", "disk.size.used",
                                        "memory.total"}),
              keys);
    EXPECT_EQ(pf::Value("1733961600"), session->sessionParams().at("boot.time"));
    // memory.total is the sum of the four figures times 1024, stored as text.
    EXPECT_EQ(pf::Value(std::to_string((1000000ull + 2500000 + 2000000 + 100000) * 1024)),
              session->sessionParams().at("memory.total"));
    // Phase 1 adds end-of-session keys; the remaining battery is written as text with six
    // decimals.
    session->getSessionParametersAtPhase(1);
    EXPECT_EQ(pf::Value("-100.000000"), session->sessionParams().at("battery.remaining.end"));
    EXPECT_EQ(pf::Value("0"), session->sessionParams().at("battery.charging.end"));
    EXPECT_EQ(pf::Value(std::to_string(2000000ull * 1024)),
              session->sessionParams().at("memory.used.inactive.end"));
    // Only the presence of cpu.load.end is checked, not its value.
    EXPECT_EQ(1u, session->sessionParams().count("cpu.load.end"));
}

}  // namespace
