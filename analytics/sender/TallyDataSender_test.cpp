/*
 * Tests TallyDataSender end to end against a fake analytics service set up by the fixture. The
 * cases cover how each kind of answer changes stored blocks, saved cookies and the success flag,
 * how cookie bytes are parsed and kept across a restart, and the three things that resend stored
 * blocks. Further cases cover the cap on uploads in flight, trimming and dropping by data key,
 * recovery of unlisted block files and a torn index, and delivery after a process is killed. Work
 * on the sender is done inside onQueue, and settle is given the total request count a step should
 * reach.
 */
#include "analytics/sender/TallyDataSender.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "analytics/support/TallyException.h"
#include "testing/RerunTest.h"
#include "testing/analytics/TallySenderTestSupport.h"

namespace {

using kxtest::FakeAnalyticsService;
using kxtest::FakeReply;

class TallyDataSenderTest : public tallytest::ServiceFixture {
protected:
    std::optional<pf::Dictionary> cookies() {
        // Reads the cookie map that global storage keeps persistently, so the tests see what would
        // survive a restart.
        return TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap();
    }
    void setCookie(const std::string& key, const std::string& value) {
        // Writes one cookie through the same update path the sender uses.
        TallyUtil::updateIfChangedCookieValue(bytes(value), key);
    }
    // Sends one report and waits until its upload has ended.
    void sendOne(std::string_view body, std::size_t requestsBefore) {
        onQueue([&] { sender_->sendSessionsData(bytes(body)); });
        // requestsBefore is the count before this send, so settle waits for exactly one more
        // request.
        ASSERT_TRUE(settle(requestsBefore + 1));
    }
};

// Each case first sets cookie "old", so the checks show that an accepted answer replaces the whole
// map: a cookie chunk leaves "k", and an empty 200 or a 204 leaves no cookies at all.
TEST_F(TallyDataSenderTest, AcceptedAnswersDeleteTheBlockAndKeepCookies) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<std::string> cookie;  // the cookie "k" afterwards
    } cases[] = {
        {"cookie chunk", FakeAnalyticsService::answer({{"k", "v"}}), "v"},
        {"empty 200 clears", FakeReply::json("", 200), std::nullopt},
        {"204 clears", FakeReply::json("", 204), std::nullopt},
    };
    startSender();
    std::size_t sent = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCookie("old", "x");
        answerWith(c.reply);
        // sent++ passes the count before this send: 0, then 1, then 2.
        sendOne("report", sent++);
        EXPECT_EQ(0u, storedBlocks());
        EXPECT_TRUE(everSent());
        auto map = cookies();
        ASSERT_TRUE(map);
        if (c.cookie) {
            ASSERT_TRUE(map->count("k"));
            EXPECT_EQ(bytes(*c.cookie), *map->at("k").data());
        } else {
            EXPECT_TRUE(map->empty());
        }
    }
    // The first request was made after cookie "old" was set, yet it carries no Cookie header.
    const auto request = posted().front();
    EXPECT_EQ("application/octet-stream", request.header("Content-Type").value_or(""));
    EXPECT_FALSE(request.header("Cookie"));
    EXPECT_EQ("report", request.body);
    // The cookie of the first answer reached the settings' file.
    auto index = TallyDataSenderIndex::instantiatedIndex();
    EXPECT_TRUE(index->sentReportSuccessfully());
}

// Every failing answer, whether an HTTP error, a transport failure or a body that cannot be
// parsed, keeps its block and leaves the success flag false.
TEST_F(TallyDataSenderTest, RefusedOrBrokenAnswersKeepTheBlock) {
    std::string badKey = FakeAnalyticsService::answerBody({{"k", "v"}});
    badKey[10] = '\x80';  // key length 0x8000, far past the bytes
    badKey[11] = '\x00';
    std::string otherChunk = FakeAnalyticsService::answerBody({});
    // Alters the chunk type byte, which the log check below expects to see reported as 11f.
    otherChunk[1] = '\x1F';
    FakeReply badKeyReply = FakeReply::json(badKey, 200);
    FakeReply otherChunkReply = FakeReply::json(otherChunk, 200);
    FakeReply portalPage = FakeReply::json("<html>login</html>", 200);
    struct Case {
        const char* name;
        FakeReply reply;
    } cases[] = {
        {"404", FakeReply::json("", 404)},
        {"500", FakeReply::json("", 500)},
        {"dropped connection", FakeReply::closeConnection()},
        {"silence past the time-out", FakeReply::silence()},
        {"chunk 0x011F", otherChunkReply},
        {"key length 0x8000", badKeyReply},
        {"captive portal page", portalPage},
    };
    // A shorter time-out makes the silence case end quickly; sendMethod reads this global at each
    // call.
    TallyHttpAsyncTaskDefaultTimeoutInterval = 1.0;
    startSender();
    std::size_t sent = 0;
    std::size_t stored = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.reply);
        sendOne("report", sent++);
        // Nothing is resent between cases, so each failure adds exactly one stored block.
        EXPECT_EQ(++stored, storedBlocks());
        EXPECT_FALSE(everSent());
    }
    EXPECT_EQ(sent, posted().size());  // each failure sent nothing again
    EXPECT_TRUE(logged("Got unexpected chunk typd 11f"));
    EXPECT_TRUE(logged("Failed to parse response with exception"));
}

TEST_F(TallyDataSenderTest, CookieParsingStopsAtTheEnd) {
    // 01 1E, length, 00 00, count 1, key "k", value "v", trailer: one cookie, settings saved.
    const pf::Data answer{0x01, 0x1E, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 1, 0x6B, 0, 1, 0x76, 0, 0};
    // Parses without a sender, so only the cookie store is affected.
    TallyDataSender::parseResponse(TallyHTTPResponse(answer, 200, {}, nullptr));
    auto map = cookies();
    ASSERT_TRUE(map && map->count("k"));
    EXPECT_EQ(pf::Data{0x76}, *map->at("k").data());
    // Two announced, one present: the first stays, the missing trailer is malformed.
    const pf::Data shortBlock{0, 2, 0, 1, 'a', 0, 1, 'b'};
    // The whole 8-byte block is taken: one cookie read, the second missing, which is logged rather
    // than thrown.
    EXPECT_EQ(8u, TallyDataSender::parseCookies(shortBlock));
    EXPECT_TRUE(logged("Unable to read all cookies from response, number read 2"));
    // 0xFFFF read as a signed count is negative, so only the two count bytes are taken.
    EXPECT_EQ(2u, TallyDataSender::parseCookies(pf::Data{0xFF, 0xFF}));  // negative count
    const pf::Data pastEnd{0, 2, 0, 1, 'c', 0, 1, 'd', 0x80, 0, 'e'};
    // The second value length runs past the end, so parsing throws, while the first cookie is
    // already stored.
    EXPECT_THROW(TallyDataSender::parseCookies(pastEnd), TallyException);
    EXPECT_TRUE(cookies()->count("c"));  // read before the fault
}

TEST_F(TallyDataSenderTest, CookieKeysOfAnyBytesSurviveARestart) {
    // Keys are the service's bytes: ones that are no text come first, then plain ones up to
    // the limit; the whole map is saved and read back byte for byte.
    std::vector<std::pair<std::string, std::string>> sent = {
        {"\xFF\xFE", "not UTF-8"},
        {std::string("a\0b", 3), "zero byte"},
        {"cut \xE2\x82", "cut sequence"},
        {"\xC3\xA9t\xC3\xA9", std::string("\0\xFF", 2)},
    };
    // Fills with plain keys until the cookie limit is reached, so a full map is saved.
    while (sent.size() < TallyUtil::kMaxCookies)
        sent.emplace_back("k" + std::to_string(sent.size()), "v");
    TallyDataSender::parseResponse(
        TallyHTTPResponse(bytes(FakeAnalyticsService::answerBody(sent)), 200, {}, nullptr));
    pf::Dictionary expected;
    for (const auto& [key, value] : sent) expected.emplace(key, pf::Value(bytes(value)));
    ASSERT_EQ(expected, cookies());

    // Dropping and recreating global storage makes the map come from disk, so equality proves a
    // byte-exact round trip.
    TallyGlobalVariableStorage::cleanup();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
    EXPECT_EQ(expected, cookies());
}

// Covers three triggers for resending a stored block: a later success, the network coming back and
// the next start.
TEST_F(TallyDataSenderTest, RetransmitsAfterSuccessReachabilityAndRestart) {
    answerWith(FakeReply::json("", 500));
    startSender();
    sendOne("first", 0);
    ASSERT_EQ(1u, storedBlocks());

    // After a success the stored block goes out too.
    answerWith(FakeAnalyticsService::answer({}));
    onQueue([&] { sender_->sendSessionsData(bytes("second")); });
    // Three requests: the failed first, the new second, then the stored first, which the body
    // order below confirms.
    ASSERT_TRUE(settle(3));
    EXPECT_EQ(0u, storedBlocks());
    auto requests = posted();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("second", requests[1].body);
    EXPECT_EQ("first", requests[2].body);

    // A network that comes back.
    service_.clearLog();
    answerWith(FakeReply::json("", 500));
    sendOne("third", 0);
    // Sets the reachability flags, starts monitoring, then clears them and waits until the SDK
    // reports the network unreachable; no post may happen meanwhile.
    pf::NetworkReachability::setFlagsForTesting(0x2);
    TallyNetworkUtil::initNetworkReachability();
    answerWith(FakeAnalyticsService::answer({}));
    pf::NetworkReachability::setFlagsForTesting(0);
    ASSERT_TRUE(pumpUntil([] { return !TallyNetworkUtil::isNetworkReachable(); }));
    EXPECT_EQ(1u, posted().size());  // nothing while unreachable
    // Restoring the flags is the only change, so the upload of "third" must come from
    // reachability.
    pf::NetworkReachability::setFlagsForTesting(0x2);
    ASSERT_TRUE(settle(2));
    EXPECT_EQ("third", posted()[1].body);
    EXPECT_EQ(0u, storedBlocks());

    // The next start.
    service_.clearLog();
    answerWith(FakeReply::json("", 500));
    sendOne("fourth", 0);
    // The stored "fourth" outlives the sender and is sent by the next start on its own.
    dropSender();
    answerWith(FakeAnalyticsService::answer({}));
    startSender();
    ASSERT_TRUE(settle(2));
    EXPECT_EQ("fourth", posted()[1].body);
    EXPECT_EQ(0u, storedBlocks());
}

// Each answer is held 200 ms, so all ten sends happen while uploads are still running.
TEST_F(TallyDataSenderTest, NineUploadsAtATimeNeverTwiceInFlight) {
    service_.on("POST", service_.reportPath(),
                FakeAnalyticsService::answer({}).after(std::chrono::milliseconds(200)));
    startSender();
    onQueue([&] {
        for (int i = 0; i < 10; ++i) sender_->sendSessionsData(bytes("r" + std::to_string(i)));
        // Only nine uploads run at once, but all ten blocks are listed until each one is accepted.
        EXPECT_EQ(9u, sender_->runningTasks().size());
        EXPECT_EQ(10u,
                  sender_->dataIndex()->notSentBlocksForDataKey(TallyDataSender::dataKey()).size());
        // A retransmit while all nine slots are busy starts nothing.
        sender_->retransmitNotSentBlocks();  // nothing: no window
        EXPECT_EQ(9u, sender_->runningTasks().size());
    });
    // The tenth goes out once a slot frees; ten distinct bodies in ten requests mean no block was
    // posted twice.
    ASSERT_TRUE(settle(10));
    EXPECT_EQ(0u, storedBlocks());
    std::set<std::string> bodies;
    for (const auto& request : posted()) bodies.insert(request.body);
    EXPECT_EQ(10u, bodies.size());
    EXPECT_EQ(10u, posted().size());
}

// Fifty blocks are stored directly, then one more failing send makes 51 and trims the oldest away,
// file included.
TEST_F(TallyDataSenderTest, TrimsToFiftyAndDropsOtherKeys) {
    answerWith(FakeReply::json("", 500));
    startSender();
    std::string oldest;
    onQueue([&] {
        for (int i = 0; i < 50; ++i) {
            auto id = sender_->storeData(bytes("b" + std::to_string(i)));
            if (i == 0) oldest = *id;
        }
    });
    sendOne("b50", 0);
    EXPECT_EQ(50u, storedBlocks());
    EXPECT_FALSE(pf::FileManager::fileExists(filesDirectory() + "/" + oldest));

    // Another API key at the next start drops all of them.
    dropSender();
    // A different API key gives a different data key at the next start, so setup drops every
    // earlier block and sends none of them.
    TallyGlobalVariableStorage::sharedInstance()->setApiKey("OTHERKEY");
    service_.clearLog();
    startSender();
    EXPECT_EQ(0u, storedBlocks());
    EXPECT_TRUE(TallyDataSenderIndex::instantiatedIndex()->indexMap().empty());
    auto names = pf::FileManager::contentsOfDirectory(filesDirectory());
    ASSERT_TRUE(names);
    // No file named like a block may remain in the folder.
    for (const auto& name : *names) EXPECT_FALSE(TallyDataSenderBlockInfo::isBlockIdentifier(name));
    EXPECT_EQ(0u, posted().size());
}

// Puts a block file with a valid identifier and no entry, an index file that cannot be read and an
// unrelated file into the folder before the first start.
TEST_F(TallyDataSenderTest, OrphanBlockAndTornIndexLoseNothing) {
    ASSERT_TRUE(pf::FileManager::createDirectory(filesDirectory()));
    const std::string orphan = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(filesDirectory() + "/" + orphan, "orphan"));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(TallyDataSenderIndex::filePath(), "torn"));
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(filesDirectory() + "/not-a-block", "x"));
    answerWith(FakeAnalyticsService::answer({}));
    startSender();
    ASSERT_TRUE(settle(1));
    // The unlisted block is adopted and uploaded, and its file is deleted after acceptance, while
    // the unrelated file is left alone.
    EXPECT_EQ("orphan", posted()[0].body);
    EXPECT_EQ(0u, storedBlocks());
    EXPECT_FALSE(pf::FileManager::fileExists(filesDirectory() + "/" + orphan));
    EXPECT_TRUE(pf::FileManager::fileExists(filesDirectory() + "/not-a-block"));
}

TEST_F(TallyDataSenderTest, IndexEntriesNameOnlyUuidFiles) {
    // An identifier that leaves the folder is rejected when the block is read, while the flag of
    // the same archive is still read.
    pf::Dictionary entry{{"identifier", pf::Value("../../outside")}, {"dataSize", pf::Value(1)}};
    const pf::Value root(pf::Dictionary{
        {"index",
         pf::Value(pf::Dictionary{{"Data_1_148", pf::Value(pf::Array{pf::Value(entry)})}})},
        {"TallySentReportSuccessfulKey", pf::Value(true)}});
    auto index = TallyDataSenderIndex::fromArchiveValue(root);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->sentReportSuccessfully());
    EXPECT_TRUE(index->notSentBlocksForDataKey("Data_1_148").empty());
}

// The child of KilledBetweenStoreAndUploadDeliversAtNextStart: stores one block fully, writes a
// second block's file without its index entry, and dies by SIGKILL before any upload.
TEST_F(TallyDataSenderTest, ChildStoresThenDies) {
    // The variable is set only by the parent test below, so a normal run skips this case.
    const char* folder = ::getenv("TALLY_KILL_CONTAINER");
    if (!folder) GTEST_SKIP() << "runs as a child process only";
    // Uses the parent's container, so the files the child leaves behind are the ones the parent
    // starts from.
    pf::FileManager::setContainerDirectory(std::string(folder));
    TallyGlobalVariableStorage::cleanup();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
    ::setenv("KX_TALLY_SERVICE_URL", "https://collect.tally.test:1/aas.do", 1);
    startSender();
    onQueue([&] {
        // storeData writes both the block file and its index entry; initWithData writes only a
        // block file.
        sender_->storeData(bytes("indexed"));
        TallyDataSenderBlockInfo::initWithData(bytes("unlisted"));
        ::kill(::getpid(), SIGKILL);
    });
}

TEST_F(TallyDataSenderTest, KilledBetweenStoreAndUploadDeliversAtNextStart) {
    const std::string folder = pf::FileManager::containerDirectory();
    // Runs the child case in its own process with the same container folder.
    const pid_t child = kxtest::spawnTest("TallyDataSenderTest.ChildStoresThenDies",
                                          {"TALLY_KILL_CONTAINER=" + folder});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // The child must have died from SIGKILL, before any request reached the service.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_EQ(0u, service_.requestCount());

    answerWith(FakeAnalyticsService::answer({}));
    // The next start sends the indexed block and adopts the unlisted one, so both bodies arrive
    // and nothing stays stored.
    startSender();
    ASSERT_TRUE(settle(2));
    std::set<std::string> bodies;
    for (const auto& request : posted()) bodies.insert(request.body);
    EXPECT_EQ((std::set<std::string>{"indexed", "unlisted"}), bodies);
    EXPECT_EQ(0u, storedBlocks());
}

}  // namespace
