/*
 * Tests drive RPTFeedbackManager against an in-process reporting service whose CA is handed over
 * through an environment variable. A virtual clock makes delayed stages, such as the 2 s retry,
 * the conflict fetch and the next queued send, fire only when a test advances it. The fixture
 * builds managers aimed at the service, with a counting delegate. waitIdle runs the main loop
 * until the manager's request flag drops, and feedbackRequests picks that manager's requests out
 * of the service's record. The cases cover the POST, PUT and GET sequence, token masking, 404 and
 * 409 answers, bad answers, restarts, retries, merging, list order, identity sources, older
 * archives, attachment files and downloads, and observation modes.
 */
#include "reporting/feedback/RPTFeedbackManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ClassRegistry.h"
#include "platform/Clock.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/KeyedArchiver.h"
#include "platform/RunLoop.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/feedback/RPTFeedbackComposeViewController.h"
#include "testing/FakeReportingService.h"
#include "testing/Quiet.h"
#include "testing/reporting/RPTTestSupport.h"
#include "ui/Application.h"
#include "ui/PhotoLibrary.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/Window.h"
#include "ui/cairo/Install.h"

namespace {

using namespace std::chrono_literals;
// feedbackRequests filters on the feedback path built from this id, so manager and service must
// share it.
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

class CountingDelegate : public RPTFeedbackManagerDelegate {
public:
    // Counts only new-message announcements, which the tests expect for the other party's messages
    // and never for the user's own.
    void feedbackManagerDidReceiveNewFeedback(RPTFeedbackManager&) override { ++received; }
    int received = 0;
};

class RPTFeedbackManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes up before the CA is exported and before the manager is made, so
        // the first manager already sees both.
        env_.setUp();
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        service_.feedback().setAppIdentifier(kAppId);
        ui::Application::sharedApplication().resetForTesting();
        manager_ = makeManager();
    }
    void TearDown() override {
        // The manager goes before the environment it stores into is torn down.
        manager_.reset();
        rpt_log::setDebugLogActive(false);
        ui::Application::sharedApplication().resetForTesting();
        ::unsetenv("KX_RPT_SERVICE_ANCHORS");
        env_.tearDown();
    }

    std::shared_ptr<RPTFeedbackManager> makeManager() {
        auto manager = RPTFeedbackManager::create(kAppId, false);
        manager->setServerURL(service_.baseURL());
        // An empty reporter manager; the identity test installs a real one per case.
        manager->setReporterManager({});
        manager->setDelegate(delegate_);
        // Alerts are off, so an incoming message shows only through the delegate count.
        manager->setShowAlertOnIncomingMessages(false);
        return manager;
    }
    // Runs the main loop until no feedback request is in flight.
    bool waitIdle(const std::shared_ptr<RPTFeedbackManager>& manager) {
        // Gives up after 10 s and returns false, which the tests assert on.
        return pf::RunLoop::main().runUntil([&] { return !manager->isNetworkRequestInProgress(); },
                                            10s);
    }
    bool waitIdle() { return waitIdle(manager_); }
    std::vector<kxtest::RecordedRequest> feedbackRequests() {
        std::vector<kxtest::RecordedRequest> matching;
        for (auto& request : service_.requests()) {
            // Only requests under this app's feedback path count, so attachment downloads and
            // other routes are left out.
            if (request.path.starts_with(kxtest::FakeReportingService::feedbackPath(kAppId))) {
                matching.push_back(request);
            }
        }
        return matching;
    }
    static std::string part(const kxtest::RecordedRequest& request, const std::string& name) {
        for (const auto& p : kxtest::FakeReportingService::parts(request).value_or(
                 std::vector<kxtest::MultipartPart>{})) {
            if (p.name == name) return p.body;
        }
        return "<none>";
    }
    std::optional<std::string> keychainToken() {
        // The thread token is persisted in the keychain under this key.
        return manager_->stringValueFromKeychainForKey(std::string("ReporterFeedbackToken"));
    }
    // The message is only built, not added to the manager's list. Its text is made from the date,
    // and its id defaults to 0.
    std::shared_ptr<RPTFeedbackMessage> addMessage(RPTFeedbackMessageStatus status, double date,
                                                   std::int64_t id = 0) {
        auto message = std::make_shared<RPTFeedbackMessage>();
        message->setText("m" + std::to_string(date));
        message->setStatus(status);
        message->setDate(pf::Date(date));
        message->setIdentifier(id);
        message->setToken(RPTFeedbackManager::uuidAsLowerCaseAndShortened());
        message->setUserMessage(true);
        return message;
    }

    rpttest::ReportingEnvironment env_;
    kxtest::FakeReportingService service_;
    std::shared_ptr<pf::VirtualClock> clock_ = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock_{clock_};
    std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
    std::shared_ptr<RPTFeedbackManager> manager_;
};

TEST_F(RPTFeedbackManagerTest, ThreadPostsThenPutsFetchesAndAnnounces) {
    auto attachment = RPTFeedbackMessageAttachment::attachmentWithData({1, 2, 3}, "image/png");
    attachment->setOriginalFilename("shot.png");
    // Runs of dashes and a CRLF that look like multipart boundaries must come back unchanged in
    // the text part.
    const std::string text = "Lights stay on ------FOO\r\n--------FOO-- still text";
    // Set on the manager, this e-mail goes out as the email part.
    manager_->setUserEmail("me@example.com");
    manager_->submitMessageWithText(text, {attachment});
    ASSERT_TRUE(waitIdle());

    auto requests = feedbackRequests();
    // Exactly one request: the POST's answer already carries the thread, so no GET follows.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("Reporter/iOS", requests[0].header("User-Agent").value_or(""));
    EXPECT_NE(std::string::npos, requests[0].target.find("?format=json&bundle_version=42&sdk="
                                                         "ReporterSDK&sdk_version=3.6.1"));
    auto parts = kxtest::FakeReportingService::parts(requests[0]);
    ASSERT_TRUE(parts);
    std::vector<std::string> names;
    for (const auto& p : *parts) names.push_back(p.name);
    // Name and user id are unset, so no parts for them appear between install_string and email.
    EXPECT_EQ(
        (std::vector<std::string>{"oem", "os_version", "model", "lang", "bundle_version", "text",
                                  "message_token", "install_string", "email", "attachment0"}),
        names);
    EXPECT_EQ(text, part(requests[0], "text"));
    EXPECT_EQ(std::string("\x01\x02\x03", 3), part(requests[0], "attachment0"));
    EXPECT_EQ("shot.png", parts->back().filename.value_or(""));

    ASSERT_EQ(1u, manager_->numberOfMessages());
    auto sent = manager_->messageAtIndex(0);
    EXPECT_EQ(RPTFeedbackMessageStatusDelivered, sent->status());
    EXPECT_NE(0, sent->identifier());
    // The thread token the service returned is the first message's own token, and it is also
    // stored in the keychain.
    EXPECT_EQ(sent->token(), manager_->token());
    EXPECT_EQ(manager_->token(), keychainToken());
    EXPECT_EQ(1u, sent->attachments().size());
    EXPECT_NE(0, sent->attachments()[0]->identifier());
    const std::string threadToken = *manager_->token();

    manager_->submitMessageWithText("second", {});
    ASSERT_TRUE(waitIdle());
    requests = feedbackRequests();
    ASSERT_EQ(2u, requests.size());
    // With a thread known, the second message is a PUT to the feedback path plus the token.
    EXPECT_EQ("PUT", requests[1].method);
    EXPECT_EQ(kxtest::FakeReportingService::feedbackPath(kAppId) + "/" + threadToken,
              requests[1].path);
    // Neither of the user's own messages is announced.
    EXPECT_EQ(0, delegate_->received);

    // The other party answers: announced once; an answer bearing the user's own e-mail is not.
    const auto answerId = service_.feedback().addDeveloperMessage(threadToken, "Thanks!", "dev@x");
    const auto lastKnown = manager_->lastMessageID();
    ASSERT_TRUE(lastKnown);
    manager_->fetchMessageUpdates();
    ASSERT_TRUE(waitIdle());
    requests = feedbackRequests();
    EXPECT_EQ("GET", requests.back().method);
    // The GET carries the newest id known before the fetch.
    EXPECT_NE(std::string::npos,
              requests.back().target.find("&last_message_id=" + std::to_string(*lastKnown)));
    EXPECT_EQ(1, delegate_->received);
    ASSERT_EQ(3u, manager_->numberOfMessages());
    EXPECT_EQ(answerId, manager_->lastMessageHavingID()->identifier());
    // A message added on the service side arrives with Received status and becomes the newest with
    // an id.
    EXPECT_EQ(RPTFeedbackMessageStatusReceived, manager_->messageWithID(answerId)->status());

    // A reply carrying the user's own e-mail is merged (four messages) but does not raise the
    // delegate count.
    service_.feedback().addDeveloperMessage(threadToken, "Copied", "me@example.com");
    manager_->fetchMessageUpdates();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(4u, manager_->numberOfMessages());
    EXPECT_EQ(1, delegate_->received);
}

TEST_F(RPTFeedbackManagerTest, TokenIsEncodedAndMaskedInLogLines) {
    rpttest::LogCollector log;
    rpt_log::setDebugLogActive(true);
    // A slash and a question mark force URL encoding. The check below finds the encoded form in
    // the target and neither form in any log line.
    const std::string token = "abc/def?x";
    // With a token already set, the submit is a PUT to that thread.
    manager_->setToken(token);
    manager_->submitMessageWithText("hi", {});
    ASSERT_TRUE(waitIdle());
    auto requests = feedbackRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].target.find("/feedback/abc%2Fdef%3Fx?format"));
    // One request, one URL log line; masking does not drop the line.
    EXPECT_EQ(1u, log.count("sending api request to"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find("abc/def")) << line;
        EXPECT_EQ(std::string::npos, line.find("abc%2Fdef")) << line;
    }
}

TEST_F(RPTFeedbackManagerTest, TokenOfTheAnswerIsMaskedInTheLoggedAnswer) {
    rpttest::LogCollector log;
    rpt_log::setDebugLogActive(true);
    // "*" is held by the mask text itself: masking must still end.
    for (const std::string token : {"fresh-thread-token", "*"}) {
        SCOPED_TRACE(token);
        log.clear();
        // The service answers the next feedback request with this body instead of its normal
        // reply, so the token reaches the client only inside the answer.
        service_.feedback().failNext(kxtest::FakeReply::json(
            R"({"status":"success","token":")" + token + R"(","feedback":{"messages":[]}})"));
        manager_->submitMessageWithText("hi", {});
        ASSERT_TRUE(waitIdle());
        EXPECT_GE(log.count("Received API response"), 1u);
        for (const auto& line : log.lines()) {
            // The quoted form is checked, since a bare "*" can appear in other log text.
            EXPECT_EQ(std::string::npos, line.find("\"" + token + "\"")) << line;
        }
    }
}

TEST_F(RPTFeedbackManagerTest, NotFoundClosesTheThreadAndKeepsPendingMessages) {
    manager_->setToken("gone");
    manager_->saveMessages();
    ASSERT_EQ("gone", keychainToken());
    auto older = addMessage(RPTFeedbackMessageStatusDelivered, 100, 7);
    auto received = addMessage(RPTFeedbackMessageStatusReceived, 200, 8);
    // With no request, the call alone clears the token in memory.
    manager_->updateMessageListFromResponse(std::nullopt);  // nothing pending yet: no request
    EXPECT_FALSE(manager_->token());

    // The service does not know this thread, so the PUT below gets the 404 that clears the token
    // in memory and in the keychain.
    manager_->setToken("gone");
    manager_->submitMessageWithText("new", {});
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ("PUT", feedbackRequests().back().method);
    EXPECT_FALSE(manager_->token());
    EXPECT_FALSE(keychainToken());
    ASSERT_EQ(1u, manager_->numberOfMessages());
    // The 404 leaves the new message Pending rather than closed.
    EXPECT_EQ(RPTFeedbackMessageStatusPending, manager_->messageAtIndex(0)->status());

    // Loading again does not bring the old thread back; the pending message opens a new one.
    auto reloaded = makeManager();
    // Reloading from disk does not restore the cleared token, so the pending message is sent by
    // POST into a new thread.
    reloaded->loadMessages();
    EXPECT_FALSE(reloaded->token());
    reloaded->updateMessagesList();
    ASSERT_TRUE(waitIdle(reloaded));
    EXPECT_EQ("POST", feedbackRequests().back().method);
    EXPECT_EQ(RPTFeedbackMessageStatusDelivered, reloaded->messageAtIndex(0)->status());
}

TEST_F(RPTFeedbackManagerTest, NotFoundTurnsSentMessagesIntoThreadClosed) {
    // The 404 reply is queued before the submit, so the first message's PUT is the one that gets
    // it.
    service_.feedback().failNext(kxtest::FakeReply::json("", 404));
    manager_->setToken("gone");
    manager_->submitMessageWithText("first", {});
    ASSERT_TRUE(waitIdle());
    // Messages the service had: a delivered and a received one, merged before.
    pf::Value answer(pf::Dictionary{
        {"status", pf::Value("success")},
        {"token", pf::Value("t2")},
        {"feedback",
         pf::Value(pf::Dictionary{
             {"messages", pf::Value(pf::Array{pf::Value(pf::Dictionary{
                              {"id", pf::Value(5)}, {"text", pf::Value("answer")}})})}})}});
    // A direct merge adds the answer with id 5 beside the pending message; then a missing answer
    // closes the thread.
    manager_->updateMessageListFromResponse(answer);
    ASSERT_EQ(2u, manager_->numberOfMessages());
    manager_->updateMessageListFromResponse(std::nullopt);
    EXPECT_EQ(1u, manager_->messagesWithStatus(RPTFeedbackMessageStatusPending).size());
    EXPECT_EQ(1u, manager_->messagesWithStatus(RPTFeedbackMessageStatusThreadClosed).size());
    // After sorting, the closed answer comes after the pending message.
    EXPECT_EQ(RPTFeedbackMessageStatusThreadClosed, manager_->messageAtIndex(1)->status());
}

TEST_F(RPTFeedbackManagerTest, ConflictAdoptsTheTokenAndDeliversTheMessageOnce) {
    // The service takes the message in, but its answer is lost.
    service_.feedback().failNext(kxtest::FakeReply::closeConnection(), true);
    manager_->submitMessageWithText("held by the service", {});
    // The connection drop leaves the message Pending and no token known.
    ASSERT_TRUE(waitIdle());
    auto message = manager_->messageAtIndex(0);
    EXPECT_EQ(RPTFeedbackMessageStatusPending, message->status());
    EXPECT_FALSE(manager_->token());

    // The resend is a POST of a message the service already holds, so it gets the 409.
    manager_->updateMessagesList();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(RPTFeedbackMessageStatusInConflict, message->status());
    EXPECT_EQ(message->token(), manager_->token());
    const auto before = feedbackRequests().size();
    // The conflict fetch is due after 200 ms; at 199 ms the service must stay quiet.
    clock_->advance(199ms);
    ASSERT_TRUE(kxtest::waitForQuiet({&service_}));
    EXPECT_EQ(before, feedbackRequests().size());
    clock_->advance(1ms);
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] {
            return feedbackRequests().size() > before && !manager_->isNetworkRequestInProgress();
        },
        10s));
    EXPECT_EQ("GET", feedbackRequests().back().method);
    // The fetched copy is merged onto the local message, so there is one Delivered message and no
    // announcement.
    ASSERT_EQ(1u, manager_->numberOfMessages());
    EXPECT_EQ(RPTFeedbackMessageStatusDelivered, message->status());
    EXPECT_EQ(0, delegate_->received);
}

TEST_F(RPTFeedbackManagerTest, BadAnswersLeaveTheMessagePendingAndSaved) {
    rpttest::LogCollector log;
    rpt_log::setDebugLogActive(true);
    struct Case {
        kxtest::FakeReply reply;
        const char* logged;
    };
    // Four answers: a 500 with HTML, a failure status, an empty object, and a success without
    // feedback. Each must leave the message Pending, saved and without a token.
    const Case cases[] = {
        {kxtest::FakeReply::json("<html>oops</html>", 500), "ERROR: "},
        {kxtest::FakeReply::json(R"({"status":"failure","token":"t"})"),
         "Server returned invalid status."},
        {kxtest::FakeReply::json("{}"), "Server returned empty response."},
        {kxtest::FakeReply::json(R"({"status":"success"})"), "<merge: no feedback>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        log.clear();
        // Removing the file first makes each reload below read only what this case saved.
        std::filesystem::remove(manager_->settingsFile());
        service_.feedback().failNext(c.reply);
        manager_->submitMessageWithText("text", {});
        ASSERT_TRUE(waitIdle());
        for (std::size_t i = 0; i < manager_->numberOfMessages(); ++i) {
            EXPECT_EQ(RPTFeedbackMessageStatusPending, manager_->messageAtIndex(i)->status());
        }
        // The last case is checked only through status, reload and token, not through a log line.
        if (std::string_view(c.logged) != "<merge: no feedback>") {
            EXPECT_GE(log.count(c.logged), 1u);
        }
        auto reloaded = makeManager();
        reloaded->loadMessages();
        ASSERT_EQ(manager_->numberOfMessages(), reloaded->numberOfMessages());
        EXPECT_EQ(RPTFeedbackMessageStatusPending, reloaded->messageAtIndex(0)->status());
        // No token is kept even when the failure answer carried one.
        EXPECT_FALSE(manager_->token());
    }
}

TEST_F(RPTFeedbackManagerTest, DroppedConnectionSendsAtTheNextActivation) {
    auto& app = ui::Application::sharedApplication();
    // Starting inactive, the manager only sends on submit; the later activation is what resends.
    app.setApplicationState(ui::ApplicationState::Inactive);
    manager_->startManager();
    service_.feedback().failNext(kxtest::FakeReply::closeConnection());
    manager_->submitMessageWithText("offline", {});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(RPTFeedbackMessageStatusPending, manager_->messageAtIndex(0)->status());

    app.setApplicationState(ui::ApplicationState::Background);
    // Background first, so the move to Active below is a fresh activation that triggers the
    // update.
    pf::RunLoop::main().runPending();
    app.setApplicationState(ui::ApplicationState::Active);
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return manager_->messageAtIndex(0)->status() == RPTFeedbackMessageStatusDelivered; },
        10s));
    // The failed send and the resend: two requests in all.
    EXPECT_EQ(2u, feedbackRequests().size());
}

TEST_F(RPTFeedbackManagerTest, MessageKilledMidSendGoesAfterRestart) {
    // The service never answers, so the message stays SendInProgress.
    service_.feedback().failNext(kxtest::FakeReply::silence());
    manager_->submitMessageWithText("in flight", {});
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return service_.requestCount() >= 1; }, 10s));
    ASSERT_EQ(RPTFeedbackMessageStatusSendInProgress, manager_->messageAtIndex(0)->status());
    manager_->saveMessages();  // what was on disk when the process died
    manager_.reset();

    auto restarted = makeManager();
    // Loading turns a message saved mid-send back into Pending, and the update below sends it with
    // its text intact.
    restarted->loadMessages();
    ASSERT_EQ(1u, restarted->numberOfMessages());
    EXPECT_EQ(RPTFeedbackMessageStatusPending, restarted->messageAtIndex(0)->status());
    restarted->updateMessagesList();
    ASSERT_TRUE(waitIdle(restarted));
    EXPECT_EQ(RPTFeedbackMessageStatusDelivered, restarted->messageAtIndex(0)->status());
    EXPECT_EQ("in flight", part(feedbackRequests().back(), "text"));
}

TEST_F(RPTFeedbackManagerTest, QueuedMessagesGoOnePerRequestNewestFirst) {
    // Two dropped connections in a row leave both messages Pending, dated 1000 and 2000.
    service_.feedback().failNext(kxtest::FakeReply::closeConnection());
    service_.feedback().failNext(kxtest::FakeReply::closeConnection());
    clock_->setDate(pf::Date(1000));
    manager_->submitMessageWithText("older", {});
    ASSERT_TRUE(waitIdle());
    clock_->setDate(pf::Date(2000));
    manager_->submitMessageWithText("newer", {});
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(2u, manager_->messagesWithStatus(RPTFeedbackMessageStatusPending).size());

    manager_->updateMessagesList();
    ASSERT_TRUE(waitIdle());
    // The newer message goes first, one message per request.
    EXPECT_EQ("newer", part(feedbackRequests().back(), "text"));
    EXPECT_EQ(1u, manager_->messagesWithStatus(RPTFeedbackMessageStatusPending).size());
    // The queued send fires 100 ms after the first was confirmed. As a thread now exists, it is a
    // PUT.
    clock_->advance(100ms);
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return manager_->messagesWithStatus(RPTFeedbackMessageStatusDelivered).size() == 2; },
        10s));
    EXPECT_EQ("older", part(feedbackRequests().back(), "text"));
    EXPECT_EQ("PUT", feedbackRequests().back().method);
}

TEST_F(RPTFeedbackManagerTest, SubmitsDuringARequestCoalesceIntoOneRetry) {
    // The delayed 503 keeps the first request in flight while the submits below arrive.
    service_.feedback().failNext(kxtest::FakeReply::json("", 503).after(300ms));
    manager_->submitMessageWithText("one", {});
    ASSERT_TRUE(manager_->isNetworkRequestInProgress());
    const auto scheduled = clock_->pendingCount();
    manager_->submitPendingMessages();
    manager_->submitPendingMessages();
    manager_->submitPendingMessages();
    // Three submits during the request leave one extra scheduled task: each one cancels the retry
    // before it.
    EXPECT_EQ(scheduled + 1, clock_->pendingCount());
    ASSERT_TRUE(waitIdle());
    const auto requests = feedbackRequests().size();
    // The retry fires exactly 2 s after scheduling, once the 503 has returned the message to
    // Pending.
    clock_->advance(1999ms);
    EXPECT_EQ(requests, feedbackRequests().size());
    clock_->advance(1ms);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(requests + 1, feedbackRequests().size());
}

TEST_F(RPTFeedbackManagerTest, MergeSkipsKnownAndEmptyServerMessages) {
    auto make = [](pf::Dictionary d) { return pf::Value(std::move(d)); };
    auto sending = addMessage(RPTFeedbackMessageStatusPending, 50);
    sending->addAttachmentsObject(
        RPTFeedbackMessageAttachment::attachmentWithData({1}, "text/plain"));
    manager_->submitMessageWithText("x", {});  // sends the newest; the other stays pending
    ASSERT_TRUE(waitIdle());
    const auto known = manager_->messageAtIndex(0)->identifier();
    // The answer holds four messages: one without an id, the one already known, one with only a
    // name and e-mail, and one with a string id and only an attachment. Only the last is added, as
    // Received, with empty text and an attachment still to be loaded.
    pf::Value answer(pf::Dictionary{
        {"status", pf::Value("success")},
        {"token", pf::Value("tok")},
        {"feedback",
         make({{"messages",
                pf::Value(pf::Array{
                    make({{"text", pf::Value("no id")}}),
                    make({{"id", pf::Value(known)}, {"text", pf::Value("known id")}}),
                    make({{"id", pf::Value(900)},
                          {"name", pf::Value("only")},
                          {"email", pf::Value("e")}}),
                    make({{"id", pf::Value("901")},
                          {"attachments", pf::Value(pf::Array{
                                              make({{"id", pf::Value(3)},
                                                    {"file_name", pf::Value("a.png")},
                                                    {"url", pf::Value("https://h/a")},
                                                    {"content_type", pf::Value("image/png")}})})}}),
                })}})}});
    manager_->updateMessageListFromResponse(answer);
    ASSERT_EQ(2u, manager_->numberOfMessages());
    auto added = manager_->messageWithID(901);
    ASSERT_TRUE(added);
    EXPECT_EQ("", added->text().value_or("<nil>"));
    ASSERT_EQ(1u, added->attachments().size());
    EXPECT_EQ("https://h/a", added->attachments()[0]->sourceURL().value_or(""));
    EXPECT_TRUE(added->attachments()[0]->needsLoadingFromURL());
    EXPECT_EQ(RPTFeedbackMessageStatusReceived, added->status());
    // The token of a well-formed answer replaces the manager's.
    EXPECT_EQ("tok", manager_->token());
}

TEST_F(RPTFeedbackManagerTest, ListOrderAndLookups) {
    // A missing answer first empties the thread state and clears the token.
    manager_->updateMessageListFromResponse(std::nullopt);
    struct Row {
        RPTFeedbackMessageStatus status;
        double date;
    };
    const Row rows[] = {
        {RPTFeedbackMessageStatusThreadClosed, 900}, {RPTFeedbackMessageStatusDelivered, 100},
        {RPTFeedbackMessageStatusReceived, 300},     {RPTFeedbackMessageStatusPending, 50},
        {RPTFeedbackMessageStatusInConflict, 60},    {RPTFeedbackMessageStatusSendInProgress, 200},
        {RPTFeedbackMessageStatusThreadClosed, 950}};
    std::int64_t id = 1;
    auto& list = const_cast<RPTFeedbackManager::Messages&>(manager_->feedbackList());
    for (const auto& row : rows) list.push_back(addMessage(row.status, row.date, id++));
    manager_->sortFeedbackList();
    std::vector<double> dates;
    for (const auto& m : manager_->feedbackList())
        dates.push_back(m->date()->timeIntervalSinceReferenceDate());
    // Sorting gives three groups, each newest first: InConflict and Pending (60, 50), then the
    // open thread (300, 200, 100), then ThreadClosed (950, 900).
    EXPECT_EQ((std::vector<double>{60, 50, 300, 200, 100, 950, 900}), dates);
    // Ids follow row order, so id 5 is the InConflict row, now at the head of the list.
    EXPECT_EQ(5, manager_->lastMessageHavingID()->identifier());
    // Index equal to the count is out of range: delete fails, nothing is removed, and lookup there
    // gives null.
    EXPECT_FALSE(manager_->deleteMessageAtIndex(manager_->numberOfMessages()));
    EXPECT_EQ(7u, manager_->numberOfMessages());
    EXPECT_EQ(nullptr, manager_->messageAtIndex(7));
}

TEST_F(RPTFeedbackManagerTest, UpdateIfRequiredWaitsThirtySeconds) {
    service_.feedback().addDeveloperMessage("thread", "hello", "dev@x");
    manager_->setToken("thread");
    manager_->setLastCheck(pf::Date::now());
    // Exactly 30 s after the last check is not enough; 0.01 s more starts the fetch.
    clock_->advance(30s);
    manager_->updateMessagesListIfRequired();
    EXPECT_FALSE(manager_->isNetworkRequestInProgress());
    clock_->setDate(pf::Date(pf::Date::now().timeIntervalSinceReferenceDate() + 0.01));
    manager_->updateMessagesListIfRequired();
    EXPECT_TRUE(manager_->isNetworkRequestInProgress());
    ASSERT_TRUE(waitIdle());

    // With an empty list and no token nothing is sent, and the loading end is still posted.
    auto fresh = makeManager();
    int finished = 0;
    // The observer is kept registered through the returned token while the fresh manager runs.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        kRPTReporterFeedbackMessagesLoadingFinished, nullptr,
        [&](const pf::Notification&) { ++finished; });
    const auto requests = service_.requestCount();
    fresh->updateMessagesListIfRequired();
    // An empty list without a token posts loading-finished once and sends nothing.
    EXPECT_EQ(1, finished);
    EXPECT_EQ(requests, service_.requestCount());
}

// The entry object's delegate answers what it implements; unset answers leave the keychain's.
class IdentityDelegate : public RPTReporterManagerDelegate {
public:
    std::optional<std::string> userIDForReporterManager(RPTReporterManager&,
                                                        RPTReporterBaseManager&) override {
        return id;
    }
    std::optional<std::string> userNameForReporterManager(RPTReporterManager&,
                                                          RPTReporterBaseManager&) override {
        return name;
    }
    std::optional<std::string> userEmailForReporterManager(RPTReporterManager&,
                                                           RPTReporterBaseManager&) override {
        return email;
    }
    // An unset answer leaves the keychain value in place.
    std::optional<std::string> id, name, email;
};

TEST_F(RPTFeedbackManagerTest, IdentityFromTheEntryObjectsKeychainThenItsDelegate) {
    using Text = std::optional<std::string>;
    constexpr auto Hidden = RPTFeedbackUserDataHidden;
    constexpr auto Optional = RPTFeedbackUserDataOptional;
    constexpr auto Required = RPTFeedbackUserDataRequired;
    struct Case {
        const char* what;
        Text keychainID{}, keychainName{}, keychainEmail{};  // the entry object's items
        Text delegateID{}, delegateName{}, delegateEmail{};  // its delegate's answers
        Text typedName{};                                    // set on the module before
        RPTFeedbackUserDataRequirement nameBefore = Optional, emailBefore = Optional;
        Text id{}, name{}, email{};
        RPTFeedbackUserDataRequirement nameAfter = Optional, emailAfter = Optional;
        bool ask = true, missing = false, available = false, askedAfter = true;
    };
    // Cases: nothing supplied (a required e-mail is missing), a keychain name (the name field
    // becomes hidden), a delegate e-mail over the keychain's, both fields supplied (nothing to
    // ask, and didAskUserData is reset), a user id alone (requirements unchanged), and a typed
    // name kept when no source supplies one.
    const Case cases[] = {
        {.what = "nothing supplied",
         .emailBefore = Required,
         .emailAfter = Required,
         .missing = true},
        {.what = "keychain name",
         .keychainName = "Kim",
         .nameBefore = Required,
         .name = "Kim",
         .nameAfter = Hidden},
        {.what = "delegate replaces the keychain",
         .keychainEmail = "k@x",
         .delegateEmail = "d@x",
         .email = "d@x",
         .emailAfter = Hidden},
        {.what = "both supplied",
         .keychainName = "Kim",
         .delegateEmail = "d@x",
         .nameBefore = Required,
         .emailBefore = Required,
         .name = "Kim",
         .email = "d@x",
         .nameAfter = Hidden,
         .emailAfter = Hidden,
         .ask = false,
         .askedAfter = false},
        {.what = "user id alone", .keychainID = "k-id", .delegateID = "d-id", .id = "d-id"},
        {.what = "typed name",
         .typedName = "Typed",
         .emailBefore = Hidden,
         .name = "Typed",
         .emailAfter = Hidden,
         .available = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shared reporter manager is reset so a case's delegate does not carry into the next.
        RPTReporterManager::resetSharedForTesting();
        auto reporter = RPTReporterManager::sharedReporterManager();
        auto identity = std::make_shared<IdentityDelegate>();
        identity->id = c.delegateID, identity->name = c.delegateName,
        identity->email = c.delegateEmail;
        reporter->setDelegate(identity);
        auto manager = makeManager();
        manager->setReporterManager(reporter);
        const std::pair<const char*, Text> items[] = {
            {"RPTReporterMetaUserID", c.keychainID},
            {"RPTReporterMetaUserName", c.keychainName},
            {"RPTReporterMetaUserEmail", c.keychainEmail}};
        // Each key is removed before its value is set, so keychain items never carry over between
        // cases.
        for (const auto& [key, value] : items) {
            manager->removeKeyFromKeychain(std::string(key));
            if (value) manager->addStringValueToKeychain(value, std::string(key));
        }
        manager->setRequireUserName(c.nameBefore);
        manager->setRequireUserEmail(c.emailBefore);
        manager->setUserName(c.typedName);
        // Set before the queries, so askedAfter shows whether refreshing identity reset it.
        manager->setDidAskUserData(true);

        EXPECT_EQ(c.ask, manager->askManualUserDataAvailable());
        EXPECT_EQ(c.missing, manager->requireManualUserDataMissing());
        EXPECT_EQ(c.available, manager->isManualUserDataAvailable());
        EXPECT_EQ(c.id, manager->userID());
        EXPECT_EQ(c.name, manager->userName());
        EXPECT_EQ(c.email, manager->userEmail());
        EXPECT_EQ(c.nameAfter, manager->requireUserName());
        EXPECT_EQ(c.emailAfter, manager->requireUserEmail());
        EXPECT_EQ(c.askedAfter, manager->didAskUserData());
    }
    RPTReporterManager::resetSharedForTesting();
}

// An archive as an older version of the SDK wrote it: identity and token in the file.
class OldSettings : public pf::Object, public pf::Coding {
public:
    // The class name of the settings archive, so the manager decodes this object as its settings.
    std::string className() const override { return "RPTFeedbackManagerSettings"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeString(appID, "ReporterFeedbackAppID");
        coder.encodeString("old-user", "ReporterFeedbackuserID");
        coder.encodeString("Old Name", "ReporterFeedbackName");
        coder.encodeString("old@example.com", "ReporterFeedbackEmail");
        coder.encodeString("old-token", "ReporterFeedbackToken");
        coder.encodeBool(true, "ReporterFeedbackUserDataAsked");
        coder.encodeArrayOfObjects(messages, "ReporterFeedbackMessages");
    }
    std::string appID;
    RPTFeedbackManager::Messages messages;
};

TEST_F(RPTFeedbackManagerTest, LoadsOlderFilesIntoTheKeychainAndDropsAnotherAppsToken) {
    for (const std::string& appID :
         {std::string(kAppId), std::string("ffffffffffffffffffffffffffffffff")}) {
        SCOPED_TRACE(appID);
        pf::Keychain::resetForTesting();
        auto old = std::make_shared<OldSettings>();
        old->appID = appID;
        auto attachment = RPTFeedbackMessageAttachment::attachmentWithData({9, 9}, "image/png");
        auto message = addMessage(RPTFeedbackMessageStatusDelivered, 10, 3);
        message->addAttachmentsObject(attachment);
        old->messages = {message};
        auto data = pf::KeyedArchiver::archivedDataWithRootObject(old);
        ASSERT_TRUE(data);
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(manager_->settingsFile(), *data));

        auto loaded = makeManager();
        loaded->loadMessages();
        EXPECT_EQ("old-user", loaded->userID());
        EXPECT_EQ("Old Name", loaded->userName());
        EXPECT_EQ("old@example.com", loaded->userEmail());
        EXPECT_TRUE(loaded->didAskUserData());
        // The archived name is moved into the keychain on load.
        EXPECT_EQ("Old Name",
                  loaded->stringValueFromKeychainForKey(std::string("ReporterFeedbackName")));
        ASSERT_EQ(1u, loaded->numberOfMessages());
        auto restored = loaded->messageAtIndex(0)->attachments().at(0);
        EXPECT_EQ(attachment->filename(), restored->filename());
        EXPECT_EQ((pf::Data{9, 9}), restored->data());
        // The archived token is kept only when the archive's app id matches the manager's;
        // otherwise it is dropped from the keychain too.
        if (appID == kAppId) {
            EXPECT_EQ("old-token", loaded->token());
        } else {
            EXPECT_FALSE(loaded->token());
            EXPECT_FALSE(
                loaded->stringValueFromKeychainForKey(std::string("ReporterFeedbackToken")));
        }
    }
}

TEST_F(RPTFeedbackManagerTest, UnreadableOrHostileFilesLoadNothingHarmful) {
    ASSERT_TRUE(
        pf::FileManager::writeFileAtomically(manager_->settingsFile(), std::string("garbage")));
    // An unreadable file loads no messages.
    manager_->loadMessages();
    EXPECT_EQ(0u, manager_->numberOfMessages());

    // A stored path pointing elsewhere is taken by its name inside the attachment cache only.
    const std::string victim = env_.path() + "/victim.txt";
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(victim, std::string("keep")));
    auto attachment = std::make_shared<RPTFeedbackMessageAttachment>();
    auto message = addMessage(RPTFeedbackMessageStatusDelivered, 1, 1);
    message->addAttachmentsObject(attachment);
    auto old = std::make_shared<OldSettings>();
    old->appID = kAppId;
    old->messages = {message};
    // Rewrite through a message whose attachment names the victim.
    attachment->setContentType("text/plain");
    attachment->setData({1});
    const std::string original = *attachment->filename();
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(old);
    std::string bytes(data->begin(), data->end());
    const auto at = bytes.find(original);
    ASSERT_NE(std::string::npos, at);
    // Same length, so the binary plist's offsets hold.
    ASSERT_LT(victim.size(), original.size());
    // The victim path is padded at the front with slashes to the stored name's length. A
    // 60-character name and a 40-character path give 20 slashes.
    const std::string hostile = std::string(original.size() - victim.size(), '/') + victim;
    bytes.replace(at, original.size(), hostile);
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(manager_->settingsFile(), bytes));
    auto loaded = makeManager();
    loaded->loadMessages();
    ASSERT_EQ(1u, loaded->numberOfMessages());
    loaded->deleteAllMessages();
    // Deleting all messages leaves the file outside the attachment cache untouched.
    EXPECT_TRUE(pf::FileManager::fileExists(victim));
}

TEST_F(RPTFeedbackManagerTest, DeletingRemovesAttachmentFiles) {
    auto a = RPTFeedbackMessageAttachment::attachmentWithData({1}, "image/png");
    auto b = RPTFeedbackMessageAttachment::attachmentWithData({2}, "text/plain");
    manager_->setToken("t");
    service_.feedback().failNext(kxtest::FakeReply::closeConnection());
    // Different dates decide the sort, so index 1 is the older message, which holds attachment a.
    clock_->setDate(pf::Date(1000));
    manager_->submitMessageWithText("one", {a});
    ASSERT_TRUE(waitIdle());
    service_.feedback().failNext(kxtest::FakeReply::closeConnection());
    clock_->setDate(pf::Date(2000));
    manager_->submitMessageWithText("two", {b});
    ASSERT_TRUE(waitIdle());
    const std::string fileA = *a->filename(), fileB = *b->filename();
    EXPECT_TRUE(pf::FileManager::fileExists(fileA));
    // Deleting one message removes only its attachment file.
    EXPECT_TRUE(manager_->deleteMessageAtIndex(1));
    EXPECT_FALSE(pf::FileManager::fileExists(fileA));
    manager_->deleteAllMessages();
    EXPECT_FALSE(pf::FileManager::fileExists(fileB));
    EXPECT_EQ(0u, manager_->numberOfMessages());
}

TEST_F(RPTFeedbackManagerTest, AttachmentStoresUnderAUuidNameWithTheTypesExtension) {
    auto png = RPTFeedbackMessageAttachment::attachmentWithData({1, 2}, "image/png");
    const std::string name = std::filesystem::path(*png->filename()).filename().string();
    EXPECT_EQ(std::filesystem::path(rpt_settingsDir() + "/attachments"),
              std::filesystem::path(*png->filename()).parent_path());
    // A 36-character UUID plus ".png" gives 40 characters.
    EXPECT_EQ(40u, name.size()) << name;  // 36-character UUID and ".png"
    EXPECT_TRUE(name.ends_with(".png"));
    EXPECT_TRUE(png->previewItemTitle()->starts_with("Attachment: "));
    EXPECT_TRUE(png->isImage());
    // An unknown content type gives no extension.
    EXPECT_EQ("",
              RPTFeedbackMessageAttachment::preferredExtensionForContentType("application/x-what"));
    // Content types match regardless of case.
    EXPECT_EQ("jpeg", RPTFeedbackMessageAttachment::preferredExtensionForContentType("image/JPEG"));
    auto fresh = std::make_shared<RPTFeedbackMessageAttachment>();
    fresh->setSourceURL("https://h/x");
    EXPECT_TRUE(fresh->needsLoadingFromURL());
    // A never-loaded attachment still has a possible file name, and its preview URL points there.
    EXPECT_EQ("file://" + fresh->possibleFilename(), fresh->previewItemURL());
}

TEST_F(RPTFeedbackManagerTest, DownloadsStoreOnlyGoodHttpsAnswers) {
    const std::string token = "thread";
    service_.feedback().addDeveloperMessage(token, "look", "dev@x",
                                            {{"a.png", "image/png", "PNGBYTES"}});
    auto good = std::make_shared<RPTFeedbackMessageAttachment>();
    good->setSourceURL(service_.feedback().thread(token)->messages[0].attachments[0].url);
    bool done = false, stored = false;
    EXPECT_TRUE(good->loadFromSourceURL([&](bool ok) { done = true, stored = ok; }));
    EXPECT_TRUE(good->isLoading());
    // A second load while the first runs is refused.
    EXPECT_FALSE(good->loadFromSourceURL(nullptr));  // one download at a time
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, 10s));
    EXPECT_TRUE(stored);
    EXPECT_FALSE(good->isLoading());
    const auto bytes = good->data().value_or(pf::Data{});
    EXPECT_EQ(std::string("PNGBYTES"), std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(good->needsLoadingFromURL());

    // A 404 is not stored; the attachment still needs loading and can be tried again.
    service_.on("GET", "/missing", kxtest::FakeReply::json("<h1>Not Found</h1>", 404));
    auto missing = std::make_shared<RPTFeedbackMessageAttachment>();
    missing->setSourceURL(service_.baseURL() + "missing");
    done = false;
    ASSERT_TRUE(missing->loadFromSourceURL([&](bool ok) { done = true, stored = ok; }));
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, 10s));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(missing->isLoading());
    EXPECT_FALSE(missing->localURL());
    EXPECT_TRUE(missing->needsLoadingFromURL());  // tried again later

    auto plain = std::make_shared<RPTFeedbackMessageAttachment>();
    plain->setSourceURL("http://" + service_.hostAndPort() + "/missing");
    const auto before = service_.requestCount();
    // A plain http source is refused with no request made.
    EXPECT_FALSE(plain->loadFromSourceURL(nullptr));
    EXPECT_FALSE(plain->isLoading());
    EXPECT_EQ(before, service_.requestCount());
}

TEST_F(RPTFeedbackManagerTest, ObservationModesInstallAndRemoveTheirTriggers) {
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
    window->makeKeyAndVisible();
    manager_->setFeedbackObservationMode(RPTFeedbackObservationModeThreeFingerTap);
    // The recognizer is installed asynchronously; the wait's result is checked by the assertion
    // after it.
    pf::RunLoop::main().runUntil([&] { return !window->gestureRecognizers().empty(); }, 1s);
    ASSERT_EQ(1u, window->gestureRecognizers().size());
    EXPECT_EQ(3, manager_->tapRecognizer()->numberOfTouchesRequired());
    manager_->setFeedbackObservationMode(RPTFeedbackObservationModeOnScreenshot);
    // Switching modes removes the tap recognizer and turns on the screenshot notification.
    EXPECT_TRUE(window->gestureRecognizers().empty());
    EXPECT_TRUE(manager_->screenshotNotificationEnabled());

    // A screenshot opens compose with the newest photo of the library (none while it is empty).
    ui::cairo::install();
    ui::PhotoLibrary::setDirectory(env_.path() + "/DCIM");
    pf::NotificationCenter::defaultCenter().post(kRPTApplicationUserDidTakeScreenshotNotification);
    pf::RunLoop::main().runPending();
    // The library directory does not exist yet, so a screenshot opens no compose screen.
    EXPECT_FALSE(manager_->currentFeedbackComposeViewController());
    ASSERT_TRUE(pf::FileManager::createDirectory(env_.path() + "/DCIM"));
    auto png = ui::ImagePNGRepresentation(ui::Image::filled(30, 20, 1, 0xff102030u));
    ASSERT_TRUE(png);
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(env_.path() + "/DCIM/IMG_0001.PNG", *png));
    manager_->setRequireUserName(RPTFeedbackUserDataHidden);  // no user data form on top
    manager_->setRequireUserEmail(RPTFeedbackUserDataHidden);
    pf::NotificationCenter::defaultCenter().post(kRPTApplicationUserDidTakeScreenshotNotification);
    ASSERT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return manager_->currentFeedbackComposeViewController() != nullptr; }, 2s));
    auto compose = manager_->currentFeedbackComposeViewController();
    ASSERT_EQ(1u, compose->imageAttachments().size());
    // The library's PNG is attached under a generated .jpg name.
    EXPECT_EQ("Image_0.jpg", compose->attachments()[0]->originalFilename().value_or(""));
    ui::PhotoLibrary::setDirectory(std::nullopt);

    manager_->setFeedbackObservationMode(RPTFeedbackObservationModeNone);
    EXPECT_FALSE(manager_->screenshotNotificationEnabled());
    // Mode None turns off both triggers.
    EXPECT_FALSE(manager_->tapRecognizer());
}

}  // namespace
