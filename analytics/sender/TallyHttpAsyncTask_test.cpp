/*
 * Tests the sender's HTTP task and the helpers around it: URL and query building, reachability
 * status from flag words, a response's headers and its round trip through disk, and how real
 * requests against a fake service end. Request tests post through TallyHttpAsyncTask and pump the
 * main run loop until a RecordingDelegate hears an outcome. They then check which callback ran, on
 * which thread, with what response, and what the fake service received.
 */
#include "analytics/sender/TallyHttpAsyncTask.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "analytics/sender/TallyConnectionDelegate.h"
#include "analytics/support/TallyReachability.h"
#include "testing/Quiet.h"
#include "testing/analytics/TallySenderTestSupport.h"

namespace {

using kxtest::FakeReply;

// The port is left out for 0 and for the scheme's default, so https keeps port 80 but drops 443,
// and a missing protocol gives http.
TEST(TallyHttpAsyncTaskTest, BuildsUrlsAndQueries) {
    const std::map<std::string, std::string> query{{"a", "1"}};
    struct Case {
        std::optional<std::string> protocol;
        int port;
        std::string expected;
    } cases[] = {
        {std::nullopt, 80, "http://h/p?a=1"}, {std::nullopt, 8080, "http://h:8080/p?a=1"},
        {std::nullopt, 0, "http://h/p?a=1"},  {"https", 443, "https://h/p?a=1"},
        {"https", 80, "https://h:80/p?a=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto url = TallyHttpAsyncTask::urlWithProtocol(c.protocol, "h", c.port, "p", query);
        ASSERT_TRUE(url);
        EXPECT_EQ(c.expected, url->absoluteString());
    }
    // The map orders its keys, so "b" given first still comes out after "a".
    EXPECT_EQ("a=1&b=2", TallyHttpAsyncTask::queryDictionaryToString({{"b", "2"}, {"a", "1"}}));
    // Traced: "a=1" gives a:1, a lone "b" gives b:"", "c=2=3" keeps only "2", and the later "a=4"
    // replaces a:1.
    const auto parsed = TallyHttpAsyncTask::stringToQueryDictionary("a=1&b&c=2=3&a=4");
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "4"}, {"b", ""}, {"c", "2"}}), parsed);
}

// The same flag word is mapped separately for the internet object and the local WiFi object; in
// these cases only 0x2 | 0x20000 gives the local object a status other than 0.
TEST(TallyReachabilityTest, StatusFromFlags) {
    auto internet = TallyReachability::tallyReachabilityForInternetConnection();
    auto local = TallyReachability::tallyReachabilityForLocalWiFi();
    ASSERT_TRUE(internet && local);
    EXPECT_EQ("InternetConnection", internet->key());
    struct Case {
        std::uint32_t flags;
        std::int32_t internet;
        std::int32_t local;
    } cases[] = {
        {0x0, 0, 0},           {0x2, 1, 0},
        {0x2 | 0x40000, 2, 0}, {0x2 | 0x1 | 0x4, 0, 0},
        {0x2 | 0x8, 0, 0},     {0x2 | 0x4 | 0x8, 1, 0},
        {0x2 | 0x20000, 1, 1}, {0x2 | 0x1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(c.internet, internet->tallyNetworkStatusForFlags(c.flags));
        EXPECT_EQ(c.local, local->tallyNetworkStatusForFlags(c.flags));
    }
    // The key is the dotted text of an IPv4 address given in network byte order, hence the htonl.
    EXPECT_EQ("169.254.0.0", TallyReachability::tallyMakeAddressKey(htonl(0xA9FE0000u)));
}

TEST(TallyHTTPResponseTest, HeadersStatusAndSavedFile) {
    kxtest::TemporaryContainer container;
    ASSERT_TRUE(container.create("tally-response", "container"));
    TallyHTTPResponse response(pf::Data{'o', 'k'}, 304, {{"Content-Type", "text/plain"}}, nullptr);
    EXPECT_TRUE(response.isSuccess());  // though the connection reports 304 as a failure
    // The header was given as "Content-Type", yet the lookup under the lower-case name finds it.
    EXPECT_EQ("text/plain", response.headers().at("content-type"));
    EXPECT_EQ("status:304 error:(null) body:ok", response.description());
    // The saved file must give back the same status, body and headers; a path that does not exist
    // reads as nothing.
    auto path = response.saveToDisk();
    ASSERT_TRUE(path);
    auto read = TallyHTTPResponse::readFromURL(*path);
    ASSERT_TRUE(read);
    EXPECT_EQ(304, read->statusCode());
    EXPECT_EQ(response.body(), read->body());
    EXPECT_EQ(response.headers(), read->headers());
    EXPECT_FALSE(TallyHTTPResponse::readFromURL(*path + "-missing"));
}

// Records how each request ended, on the thread it was told on.
class RecordingDelegate : public TallyHttpAsyncTaskDelegate {
public:
    void requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>&,
                        const std::shared_ptr<TallyHTTPResponse>& response) override {
        record("fail", response);
    }
    void requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>&,
                          const std::shared_ptr<TallyHTTPResponse>& response) override {
        record("cancel", response);
    }
    void requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>&,
                           const std::shared_ptr<TallyHTTPResponse>& response) override {
        record("success", response);
    }
    // Outcomes accumulate rather than overwrite, so a test can tell one callback from two; onMain
    // and last describe only the latest call.
    void record(std::string outcome, std::shared_ptr<TallyHTTPResponse> response) {
        onMain = pf::RunLoop::isMainThread();
        outcomes.push_back(std::move(outcome));
        last = std::move(response);
    }
    std::vector<std::string> outcomes;
    std::shared_ptr<TallyHTTPResponse> last;
    bool onMain = false;
};

// Each run posts the four bytes "body" with an octet-stream content type to the given path on the
// fake service's port, then pumps until the first outcome.
class TallyHttpTaskTest : public tallytest::ServiceFixture {
protected:
    std::shared_ptr<RecordingDelegate> run(const std::string& path) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto task = TallyHttpAsyncTask::post(
            "https://collect.tally.test:" + std::to_string(service_.port()) + path, bytes("body"),
            {{"content-type", "application/octet-stream"}}, delegate);
        // On timeout the expectation fails but the delegate is still returned, with no outcomes
        // recorded.
        EXPECT_TRUE(pumpUntil([&] { return !delegate->outcomes.empty(); }));
        return delegate;
    }
};

// Covers a 204 success, a 500 failure, a followed redirect and a redirect to plain http that is
// refused.
TEST_F(TallyHttpTaskTest, OutcomesOnTheMainRunLoop) {
    service_.on("POST", "/ok", FakeReply::json("{}", 204));
    service_.on("POST", "/err", FakeReply::json("{}", 500));
    service_.on("POST", "/moved",
                FakeReply::json("", 302).withHeader("Location", service_.reportURL()));
    service_.on("POST", "/insecure",
                FakeReply::json("", 302).withHeader("Location", "http://127.0.0.1:1/aas.do"));
    service_.on("POST", "/aas.do", FakeReply::json("moved here", 200).withHeader("X-Trace", "7"));

    auto ok = run("/ok");
    EXPECT_EQ(std::vector<std::string>{"success"}, ok->outcomes);
    EXPECT_TRUE(ok->onMain);
    EXPECT_EQ(204, ok->last->statusCode());
    // A success leaves no last network operation error.
    EXPECT_FALSE(TallyNetworkUtil::lastNetworkOperationError());

    auto failed = run("/err");
    EXPECT_EQ(std::vector<std::string>{"fail"}, failed->outcomes);
    auto error = TallyNetworkUtil::lastNetworkOperationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(TallyConnectionDelegate::kLoadFailedDomain, error->domain());
    // A 500 status is recorded as an error in the connection delegate's load-failed domain with
    // code 4.
    EXPECT_EQ(4, error->code());

    // The outcome carries the X-Trace header of the /aas.do reply, so the delegate receives the
    // final response after the redirect, not the 302.
    auto moved = run("/moved");
    EXPECT_EQ(std::vector<std::string>{"success"}, moved->outcomes);
    EXPECT_EQ("7", moved->last->headers().at("x-trace"));
    auto followed = service_.reportRequests();
    ASSERT_EQ(1u, followed.size());
    // The 302 was followed with the original POST body reaching the report URL.
    EXPECT_EQ("body", followed[0].body);  // same method and body

    // The redirect target is plain http; the task fails, and the report URL's request count stays
    // at the one from the previous case.
    auto insecure = run("/insecure");
    EXPECT_EQ(std::vector<std::string>{"fail"}, insecure->outcomes);
    EXPECT_EQ(1u, service_.reportRequests().size());
}

// A 307 back to the same path loops: the first request plus five followed redirects make six
// requests, then the task fails.
TEST_F(TallyHttpTaskTest, RedirectLoopStopsAfterFive) {
    service_.on("POST", "/aas.do", FakeReply::json("", 307).withHeader("Location", "/aas.do"));
    auto looped = run("/aas.do");
    EXPECT_EQ(std::vector<std::string>{"fail"}, looped->outcomes);
    EXPECT_EQ(6u, service_.reportRequests().size());
}

// The trust anchors are replaced with another authority's certificate, so the fake service's
// certificate no longer chains to an anchor.
TEST_F(TallyHttpTaskTest, UntrustedServerFails) {
    kxtest::TestCertificateAuthority other("Other Root");
    ::setenv("KX_TALLY_SERVICE_ANCHORS", other.derBase64().c_str(), 1);
    service_.on("POST", "/aas.do", FakeReply::json("{}", 200));
    auto refused = run("/aas.do");
    EXPECT_EQ(std::vector<std::string>{"fail"}, refused->outcomes);
    // Trust is refused before any request reaches the service.
    EXPECT_EQ(0u, service_.requestCount());
}

TEST_F(TallyHttpTaskTest, CancelledTaskTellsNobody) {
    // A silent reply keeps the request open, so the cancel is certain to land while the request is
    // in flight.
    service_.on("POST", "/aas.do", FakeReply::silence());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = TallyHttpAsyncTask::post(service_.reportURL(), bytes("x"), delegate);
    ASSERT_TRUE(service_.waitForRequests(1));
    task->cancelTask();
    ASSERT_TRUE(kxtest::waitForQuiet({&service_}));
    // After the service goes quiet, no callback of any kind, including requestDidCancel, has run.
    EXPECT_TRUE(delegate->outcomes.empty());
}

TEST_F(TallyHttpTaskTest, ReachabilityChangesReachTheSender) {
    pf::NetworkReachability::setFlagsForTesting(0x2);
    // Before initNetworkReachability the util reports reachable with status 0, whatever the flags
    // say.
    EXPECT_TRUE(TallyNetworkUtil::isNetworkReachable());  // before the start
    EXPECT_EQ(0, TallyNetworkUtil::networkStatus());
    TallyNetworkUtil::initNetworkReachability();
    EXPECT_EQ(2, TallyNetworkUtil::networkStatus());
    int changes = 0;
    // Each flag change below is awaited by pumping until this count rises, since the change is
    // posted as a notification.
    auto observer = pf::NotificationCenter::defaultCenter().addObserver(
        kTallyNetworkStatusChangedNotification, nullptr,
        [&](const pf::Notification&) { ++changes; });
    pf::NetworkReachability::setFlagsForTesting(0);
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));
    EXPECT_FALSE(TallyNetworkUtil::isNetworkReachable());
    EXPECT_EQ(0, TallyNetworkUtil::networkStatus());
    EXPECT_TRUE(TallyNetworkUtil::isNetworkLikelyNotReachable());
    // This flag word gives networkStatus 3 here.
    pf::NetworkReachability::setFlagsForTesting(0x2 | 0x40000);
    ASSERT_TRUE(pumpUntil([&] { return changes == 2; }));
    EXPECT_EQ(3, TallyNetworkUtil::networkStatus());
}

}  // namespace
