// A run that dies leaves its running session on disk; the next start reports it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "analytics/TallySession.h"
#include "analytics/TallySessionTestSupport.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "testing/RerunTest.h"

namespace {

using tallytest::SessionFixture;

// The child process gets the parent's container directory through this environment variable, and
// its presence marks the run as the child.
constexpr const char* kChildContainer = "TALLY_RESTART_CONTAINER";

// True only when the range found for the needle is as long as the whole needle.
bool contains(const pf::Data& haystack, const std::string& text) {
    const pf::Data needle(text.begin(), text.end());
    return TallyUtil::tallyRangeOfData(&needle, &haystack).length == needle.size();
}

// The child: records events on the SDK queue, lets the save delay pass on its virtual clock and
// dies without ending anything.
TEST(TallySessionRestartChild, RecordsEventsAndIsKilled) {
    const char* container = std::getenv(kChildContainer);
    // In an ordinary run the variable is absent, so this test skips instead of killing the test
    // runner.
    if (!container) GTEST_SKIP() << "runs only as the restart test's child";
    // The child works in the parent's container, so the session file it leaves is where the parent
    // looks.
    pf::FileManager::setContainerDirectory(std::string(container));
    pf::Keychain::resetForTesting();
    auto clock = std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1700000000.0));
    pf::ScopedClock useClock(clock);
    TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
    auto queue = pf::DispatchQueue::createSerial("com.kx.tally.restart");
    std::shared_ptr<TallySession> session;
    // A sync call makes sure the session and both events exist on the queue before the clock moves
    // and the delayed save fires.
    queue->sync([&] {
        session = TallySession::sessionWithApiKey("APIKEY", pf::Date::now());
        session->recordEvent("BeforeKill", pf::Dictionary{{"n", 1}});
        session->recordEvent("AlsoBeforeKill", std::nullopt);
    });
    clock->advance(std::chrono::seconds(1));  // the delayed save runs on the queue
    ::kill(::getpid(), SIGKILL);
}

class TallySessionRestartTest : public SessionFixture {};

TEST_F(TallySessionRestartTest, KilledRunsSessionBecomesASavedSessionWithTheCrash) {
    // Reruns only the child test in a new process, with the container variable set to this
    // fixture's directory.
    const int status = kxtest::rerunTest(
        "TallySessionRestartChild.*",
        {std::string(kChildContainer) + "=" + pf::FileManager::containerDirectory()});
    EXPECT_EQ(-1, status);  // killed, not exited
    // The session file written by the delayed save survives the kill.
    ASSERT_TRUE(pf::FileManager::fileExists(TallySession::currentSessionFilePath()));

    // A pending crash report with crash reporting turned on makes the next start attach the crash
    // to the former session.
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    auto reporter = std::make_shared<tallytest::FakeCrashReporter>();
    reporter->pending = pf::Data{0xC1, 0xC2, 0xC3};
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(reporter);

    // Starting a new session turns the former session left on disk into exactly one saved session
    // that holds both events.
    auto session = newSession();
    const auto saved = TallySession::savedSessions();
    ASSERT_EQ(1u, saved.size());
    EXPECT_TRUE(contains(saved[0], "BeforeKill"));
    EXPECT_TRUE(contains(saved[0], "AlsoBeforeKill"));
    // The crash record: type 3, a report follows, its length and bytes.
    EXPECT_TRUE(contains(saved[0], std::string("\x03\x01\x00\x00\x00\x03\xC1\xC2\xC3", 9)));
    // The attached report is purged once and is no longer pending afterwards.
    EXPECT_EQ(1, reporter->purges);
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    EXPECT_TRUE(logged("TallySession: Add crashed former session"));

    // Sending delivers the saved session as one request and empties the saved list.
    session->sendSessionsToServerForCreateSession();
    ASSERT_EQ(1u, services_->sent.size());
    EXPECT_TRUE(contains(services_->sent[0], "AlsoBeforeKill"));
    EXPECT_TRUE(TallySession::savedSessions().empty());
}

TEST_F(TallySessionRestartTest, UnloadableCrashReportLeavesTheSessionMarkedWithoutBytes) {
    auto former = newSession();
    former->recordEvent("Former", std::nullopt);
    former->saveToDisk();
    auto reporter = std::make_shared<tallytest::FakeCrashReporter>();
    // With loading forced to fail, the former session is still saved and the report is still
    // purged once.
    reporter->pending = pf::Data{1};
    reporter->failLoad = true;
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setCrashReportingEnabled(true);
    settings->setTallyCrashReporter(reporter);
    // The crash report is handled as part of starting this session.
    newSession();
    EXPECT_TRUE(
        logged("TallySession: Could not load crash report data: Error Domain=NSCocoaErrorDomain"));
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
    // Crash reporting stays off here, so the reporter is never purged, and the former session is
    // saved as usual.
    reporter->pending = pf::Data{1};
    TallyGlobalVariableStorage::sharedInstance()->setTallyCrashReporter(reporter);
    newSession();
    EXPECT_EQ(0, reporter->purges);
    EXPECT_EQ(1u, TallySession::savedSessions().size());
}

// Writes itself under the session's class name with an archive version no reader knows.
class OldSession : public pf::Object, public pf::Coding {
public:
    // The archive claims the session's class name, so only the version check can turn it away.
    std::string className() const override { return TallySession::kClassName; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeInt32(3, "serializationVersion");
    }
};

TEST_F(TallySessionRestartTest, TruncatedForeignAndOldArchivesAreDeletedAndReadAsNothing) {
    const std::string path = TallySession::currentSessionFilePath();
    newSession();
    const pf::Data whole = *pf::FileManager::readFile(path);
    // The first half of a real session archive; a 200-byte file would keep its first 100 bytes.
    const pf::Data truncated(whole.begin(),
                             whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    // A well-formed archive whose root is a plain value, not a session.
    const pf::Data foreign = *pf::KeyedArchiver::archivedDataWithRootValue(pf::Value("x"));
    const pf::Data old =
        *pf::KeyedArchiver::archivedDataWithRootObject(std::make_shared<OldSession>());
    const std::pair<const char*, pf::Data> cases[] = {{"truncated", truncated},
                                                      {"foreign", foreign},
                                                      {"version 3", old},
                                                      {"noise", pf::Data(64, 0x5A)}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The file is written again before each check, because a failed read deletes it.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, bytes));
        EXPECT_FALSE(TallyUtil::safeUnarchiveObjectWithFile(path, TallySession::kClassName));
        EXPECT_FALSE(pf::FileManager::fileExists(path));
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, bytes));
        // The same bytes read at session start produce no saved session either.
        newSession();
        EXPECT_TRUE(TallySession::savedSessions().empty());
    }
}

}  // namespace
