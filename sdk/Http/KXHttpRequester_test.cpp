/*
 * Exercises KXHttpRequester against in-process fake bridge and portal servers, with the test
 * thread acting as the main thread. Each test configures a requester and runs it, then pumps the
 * main run loop through waitFor until the Outcome has recorded the completion. It then checks what
 * the completion delivered and what the server received. The cases cover synchronous refusals,
 * status and header delivery, body rules per method, cancellation, time-out, runs off the main
 * thread, constructor defaults, host parsing and certificate pinning.
 */
#include "sdk/Http/KXHttpRequester.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "sdk/Http/KXRequest.h"
#include "sdk/model/KXError.h"
#include "testing/FakeBridge.h"
#include "testing/FakePortal.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakePortal;
using kxtest::FakeReply;

// What one run delivered.
struct Outcome {
    // calls tells none from one from a duplicate completion; status starts at -1 so an unset
    // status stands out.
    int calls = 0;
    std::int64_t status = -1;
    std::optional<pf::Data> data;
    std::optional<pf::HeaderFields> headers;
    pf::ErrorPtr error;
    // onMainQueue and thread record where the completion ran, for the tests that check its queue
    // or thread.
    bool onMainQueue = false;
    std::thread::id thread;

    KXHttpRequester::CompletionHandler handler() {
        return [this](std::int64_t s, std::optional<pf::Data> d, std::optional<pf::HeaderFields> h,
                      pf::ErrorPtr e) {
            ++calls;
            status = s;
            data = std::move(d);
            headers = std::move(h);
            error = std::move(e);
            onMainQueue = pf::DispatchQueue::main()->isCurrent();
            thread = std::this_thread::get_id();
        };
    }
    std::string text() const { return data ? std::string(data->begin(), data->end()) : "<none>"; }
    std::int64_t code() const { return error ? error->code() : 0; }
};

class KXHttpRequesterTest : public ::testing::Test {
protected:
    void SetUp() override { pf::RunLoop::main(); }  // this thread is the main thread

    // Pumps the main queue until the outcome arrived, then drains what is left.
    void waitFor(const Outcome& outcome) {
        // The 20-second bound only stops a hung test; runPending then drains work queued behind
        // the completion, so a late duplicate would raise calls.
        ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return outcome.calls > 0; }, 20s));
        pf::RunLoop::main().runPending();
    }

    // The body text is copied byte for byte; without a body, body_ stays unset.
    std::shared_ptr<KXHttpRequester> requester(const std::string& url, const std::string& method,
                                               std::optional<std::string> body = {}) {
        auto r = KXHttpRequester::create();
        r->setUrl(url);
        r->setMethod(method);
        if (body) r->setBody(pf::Data(body->begin(), body->end()));
        return r;
    }
};

TEST_F(KXHttpRequesterTest, RefusesIncompleteRequestsAtOnceOnTheCallersThread) {
    FakeBridge bridge;
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> method;
        KXErrorCode code;
    };
    // The last two cases show the method check is exact: lowercase "get" and "PATCH" are both
    // refused.
    const Case cases[] = {
        {std::nullopt, std::nullopt, KXErrorCode::NoURLAndMethod},
        {std::nullopt, "GET", KXErrorCode::NoURL},
        {bridge.url("/api"), std::nullopt, KXErrorCode::NoMethod},
        {bridge.url("/api"), "get", KXErrorCode::UnsupportedMethod},
        {bridge.url("/api"), "PATCH", KXErrorCode::UnsupportedMethod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        auto r = KXHttpRequester::create();
        r->setUrl(c.url);
        r->setMethod(c.method);
        Outcome outcome;
        // Run from a second thread: the completion must come on that very thread, before
        // the run returns.
        std::thread([&] {
            r->runWithCompletionHandler(outcome.handler());
            EXPECT_EQ(1, outcome.calls);
            EXPECT_EQ(std::this_thread::get_id(), outcome.thread);
        }).join();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(KXErrorDomain, outcome.error->domain());
        EXPECT_EQ(static_cast<std::int64_t>(c.code), outcome.error->code());
        EXPECT_TRUE(outcome.error->userInfo().empty());
        EXPECT_EQ(0, outcome.status);
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.headers);
        EXPECT_TRUE(r->dataTask().expired());  // no session was made
    }
    // Draining the main queue would run any stray resume; a request count of zero shows none went
    // out.
    pf::RunLoop::main().runPending();
    EXPECT_EQ(0u, bridge.requestCount());
}

TEST_F(KXHttpRequesterTest, DeliversEveryStatusWithBodyAndHeadersOnTheMainQueue) {
    FakeBridge bridge;
    // A 404 with an error body must arrive as a success, with the status, body and header exactly
    // as sent.
    bridge.on("GET", "/api/u/lights/9",
              FakeReply::json(R"([{"error":{"type":3}}])", 404).withHeader("X-Bridge", "fake"));
    auto r = requester(bridge.url("/api/u/lights/9"), "GET");
    Outcome outcome;
    r->runWithCompletionHandler(outcome.handler());
    EXPECT_EQ(0, outcome.calls);  // the exchange has not even started
    r.reset();                    // the requester holds itself while running
    waitFor(outcome);
    EXPECT_EQ(1, outcome.calls);
    EXPECT_TRUE(outcome.onMainQueue);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(404, outcome.status);
    EXPECT_EQ(R"([{"error":{"type":3}}])", outcome.text());
    ASSERT_TRUE(outcome.headers);
    EXPECT_EQ("fake", outcome.headers->at("x-bridge"));
}

TEST_F(KXHttpRequesterTest, SendsABodyOnlyWithMethodsOtherThanGet) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    struct Case {
        const char* method;
        std::optional<std::string> body;
        const char* sent;
    };
    // The GET case carries a body that must not be sent; PUT and DELETE without a body send an
    // empty one.
    const Case cases[] = {{"GET", std::string("{\"a\":1}"), ""},
                          {"PUT", std::nullopt, ""},
                          {"PUT", std::string("{\"on\":true}"), "{\"on\":true}"},
                          {"POST", std::string("{}"), "{}"},
                          {"DELETE", std::nullopt, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        bridge.clearLog();
        auto r = requester(bridge.url("/api/u/x"), c.method, c.body);
        // A header set directly on urlRequest() must survive the run, which overwrites only the
        // URL, method and body.
        r->urlRequest().setValue("Bearer abc", "Authorization");
        Outcome outcome;
        r->runWithCompletionHandler(outcome.handler());
        waitFor(outcome);
        EXPECT_FALSE(outcome.error);
        ASSERT_EQ(1u, bridge.requestCount());
        auto received = bridge.requests().front();
        EXPECT_EQ(c.method, received.method);
        EXPECT_EQ(c.sent, received.body);
        EXPECT_EQ("Bearer abc", received.header("authorization"));
    }
}

TEST_F(KXHttpRequesterTest, CancelInTheSameTurnCompletesOnceWithCode26) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto r = requester(bridge.url("/api/u/lights"), "GET");
    r->cancelRequest();  // before the run: nothing to cancel
    EXPECT_FALSE(r->cancelled());
    Outcome outcome;
    r->runWithCompletionHandler(outcome.handler());
    // Cancelling in the same turn reaches the task before its resume runs on the main queue.
    r->cancelRequest();
    EXPECT_TRUE(r->cancelled());
    waitFor(outcome);
    EXPECT_EQ(1, outcome.calls);
    EXPECT_TRUE(outcome.onMainQueue);
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::Cancelled), outcome.code());
    EXPECT_EQ(0, outcome.status);
    // The transport error's user info passes through.
    EXPECT_TRUE(outcome.error->userInfo().count(std::string(pf::kLocalizedDescriptionKey)));

    // A later run starts afresh.
    Outcome again;
    r->runWithCompletionHandler(again.handler());
    waitFor(again);
    EXPECT_FALSE(again.error);
    // Each run resets the flag, so it reads false again after a successful run.
    EXPECT_FALSE(r->cancelled());
    EXPECT_EQ(200, again.status);
}

TEST_F(KXHttpRequesterTest, KXRequestCancelsItsRequester) {
    // The empty handle's cancel runs only to show it returns with no requester to cancel.
    KXRequest empty;
    empty.cancel();
    FakeBridge bridge;
    // The silent reply keeps the request open, so the cancel lands while the exchange is under
    // way.
    bridge.on("GET", "/silent", FakeReply::silence());
    KXRequest handle(requester(bridge.url("/silent"), "GET"));
    Outcome outcome;
    handle.httpRequester()->runWithCompletionHandler(outcome.handler());
    // Running the queued resume sends the request before the test waits on the bridge.
    pf::RunLoop::main().runPending();  // the resume
    ASSERT_TRUE(bridge.waitForRequests(1));
    handle.cancel();
    waitFor(outcome);
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::Cancelled), outcome.code());
}

TEST_F(KXHttpRequesterTest, SilentServerFailsWithCode21AfterTheTimeOut) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    auto r = requester(bridge.url("/silent"), "GET");
    // 200 ms replaces the 8-second default so this case ends quickly.
    r->urlRequest().setTimeoutInterval(200ms);  // a bound for the silent server only
    Outcome outcome;
    r->runWithCompletionHandler(outcome.handler());
    waitFor(outcome);
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), outcome.code());
    // With no urlForLog set, the failing URL is the masked platform string, which for this path
    // equals the URL as given.
    EXPECT_EQ(bridge.url("/silent"), outcome.error->userInfo()
                                         .at(std::string(pf::kURLErrorFailingURLStringErrorKey))
                                         .stringValue());
}

TEST_F(KXHttpRequesterTest, UnparsableUrlFailsThroughTheOutcome) {
    // A string the parser rejects still yields a task, so the failure comes later on the main
    // queue instead of as an immediate refusal.
    auto r = requester("not a url", "GET");
    Outcome outcome;
    r->runWithCompletionHandler(outcome.handler());
    EXPECT_EQ(0, outcome.calls);
    waitFor(outcome);
    EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), outcome.code());
}

TEST_F(KXHttpRequesterTest, RunOffTheMainThreadStillCompletesOnTheMainQueue) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("{}"));
    Outcome outcome;
    // The run starts and is joined on a second thread; the completion must still arrive here,
    // where the main queue is pumped.
    std::thread([&] {
        requester(bridge.url("/api/config"), "GET")->runWithCompletionHandler(outcome.handler());
    }).join();
    waitFor(outcome);
    EXPECT_TRUE(outcome.onMainQueue);
    EXPECT_EQ(std::this_thread::get_id(), outcome.thread);
    EXPECT_EQ(200, outcome.status);
}

TEST_F(KXHttpRequesterTest, ConstructorsSetIdentifierTimeOutAndStore) {
    auto r = KXHttpRequester::create();
    EXPECT_EQ(4u, r->identifier().size());
    EXPECT_EQ(std::string::npos,
              r->identifier().find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
    // The defaults are 8 seconds from DEFAULT_HTTP_TIMEOUT and four alphanumerics from
    // IDENTIFIER_LENGTH.
    EXPECT_EQ(8.0, r->urlRequest().timeoutInterval().count());
    EXPECT_EQ(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
              r->urlRequest().cachePolicy());
    EXPECT_EQ(KXTrustedCertificateStore::sharedInstance(), r->certificateStore());
    EXPECT_EQ(
        30.0,
        KXHttpRequester::createWithTimeoutInterval(30)->urlRequest().timeoutInterval().count());
    auto store = std::make_shared<KXTrustedCertificateStore>();
    EXPECT_EQ(store, KXHttpRequester::createWithCertificateStore(store)->certificateStore());

    const std::int64_t saved = DEFAULT_HTTP_TIMEOUT;
    // Only requesters made after the change see 3 seconds; the earlier r keeps 8. The saved value
    // is restored for later tests.
    DEFAULT_HTTP_TIMEOUT = 3;
    EXPECT_EQ(8.0, r->urlRequest().timeoutInterval().count());
    EXPECT_EQ(3.0, KXHttpRequester::create()->urlRequest().timeoutInterval().count());
    DEFAULT_HTTP_TIMEOUT = saved;
}

TEST_F(KXHttpRequesterTest, ParsesTheHostAsTheTransferDoes) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    // The userinfo and fragment cases check that the host is the one the URL parser picks, not
    // text that merely appears in the URL; other schemes and scheme-less text give none.
    const Case cases[] = {
        {"http://192.168.1.2:8080/api/x", "192.168.1.2"},
        {"https://api.kxlighting.com/v2", "api.kxlighting.com"},
        {"https://user@evil.example/", "evil.example"},
        {"https://evil.example#@api.kxlighting.com/", "evil.example"},
        {"ftp://api.kxlighting.com/", std::nullopt},
        {"api.kxlighting.com/v2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.host, KXHttpRequester::parseDomainNameFromUrl(c.url));
    }
}

// A store that counts its lookups.
class CountingStore : public KXTrustedCertificateStore {
public:
    std::optional<pf::Data> certificateForDomain(
        const std::optional<std::string>& domain) const override {
        // The counter is mutable because the override is const.
        ++lookups;
        return KXTrustedCertificateStore::certificateForDomain(domain);
    }
    mutable std::atomic<int> lookups{0};
};

TEST_F(KXHttpRequesterTest, HttpsTrustsOnlyThePinnedRootOfAMatchingPattern) {
    FakePortal portal;
    FakePortal::Options foreignOptions;
    foreignOptions.signedBySecondCa = true;
    FakePortal foreign(foreignOptions);
    portal.setFallback(FakeReply::json(R"({"ok":true})"));
    foreign.setFallback(FakeReply::json(R"({"ok":true})"));
    auto store = std::make_shared<CountingStore>();
    store->loadCertificates();
    // The portal's CA is pinned under the portal's pattern and the second CA under an unrelated
    // pattern.
    store->addCertificate(std::string(FakePortal::kPattern), portal.ca().derBase64());
    // The second CA pinned for another pattern must not help hosts of the first.
    store->addCertificate(".*\\.other\\.test", portal.secondCa().derBase64());

    struct Case {
        std::string url;
        bool passes;
    };
    // Only the host that matches the pattern and is signed by its pinned root may pass; every
    // other case must fail before any request reaches a server.
    const Case cases[] = {
        {portal.url("/v2/bridges"), true},
        {foreign.url("/v2/bridges"), false},                   // chain of the second CA
        {portal.url("api.other.test", "/v2/bridges"), false},  // pinned root did not sign it
        {portal.url("127.0.0.1", "/v2/bridges"), false},       // outside every pattern
        {portal.url("api.kxportal.test.evil", "/v2"), false},  // domain only in the middle
        {portal.url("kxportal.test", "/v2"), false},           // the bare domain
        {portal.url("API.KXPORTAL.TEST", "/v2"), false},       // patterns are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        portal.clearLog();
        foreign.clearLog();
        auto r = KXHttpRequester::createWithCertificateStore(store);
        r->setUrl(c.url);
        r->setMethod("POST");
        // The POST body lets the passing case prove the request content arrived.
        r->setBody(pf::Data{'t', 'o', 'k', 'e', 'n'});
        Outcome outcome;
        r->runWithCompletionHandler(outcome.handler());
        waitFor(outcome);
        if (c.passes) {
            EXPECT_FALSE(outcome.error) << outcome.error->description();
            EXPECT_EQ(200, outcome.status);
            ASSERT_EQ(1u, portal.requestCount());
            EXPECT_EQ("token", portal.requests().front().body);
        } else {
            EXPECT_EQ(static_cast<std::int64_t>(KXErrorCode::TransportError), outcome.code());
            EXPECT_EQ(0u, portal.requestCount() + foreign.requestCount());
        }
    }
    // The count equals the number of cases: one store lookup per https exchange, whether it passed
    // or not.
    EXPECT_EQ(static_cast<int>(std::size(cases)), store->lookups.load());

    // Plain HTTP never reaches the store.
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto r = KXHttpRequester::createWithCertificateStore(store);
    r->setUrl(bridge.url("/api"));
    r->setMethod("GET");
    Outcome outcome;
    r->runWithCompletionHandler(outcome.handler());
    waitFor(outcome);
    EXPECT_FALSE(outcome.error);
    // The count is unchanged after the plain-HTTP run, because it triggered no trust lookup.
    EXPECT_EQ(static_cast<int>(std::size(cases)), store->lookups.load());
}

}  // namespace
