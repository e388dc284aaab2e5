/*
 * Exercises pf::URLSession end to end against in-process fake servers: FakeBridge for plain HTTP,
 * FakePortal for TLS, plus certificates from TestCertificateAuthority. Most tests build a request
 * with request(), pass it with a session to runOnce, and check the Outcome that Collector captures
 * from the completion handler. Each task must complete exactly once on the delegate queue, with
 * either a response and a body or a URL-domain error and neither. The cases cover status and
 * header delivery, what goes on the wire, cancellation and invalidation, mapping of transport
 * failures to error codes, task lifetime, concurrent resumes, server trust decided by the
 * delegate, the response-body cap and gzip decoding.
 */
#include "platform/URLSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "testing/FakeBridge.h"
#include "testing/FakePortal.h"
#include "testing/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using kxtest::FakeBridge;
using kxtest::FakePortal;
using kxtest::FakeReply;

// One completion's arguments, plus whether the completion ran on the session's delegate queue; a
// default Outcome, all empty, is what wait returns after a timeout.
struct Outcome {
    std::optional<pf::Data> data;
    std::shared_ptr<const pf::HTTPURLResponse> response;
    pf::ErrorPtr error;
    bool onDelegateQueue = false;
};

// Collects the completions of one task; the first one fulfils the future.
struct Collector {
    // Fulfilled only by the first call; later calls just raise calls, so a test can tell a
    // duplicate completion from a missing one.
    std::promise<Outcome> promise;
    std::atomic<int> calls{0};

    // The handler captures this, so the Collector must stay alive at a fixed address until its
    // task completes; isCurrent() is read at the moment of delivery.
    pf::DataTaskCompletion completion(std::shared_ptr<pf::DispatchQueue> queue) {
        return
            [this, queue](std::optional<pf::Data> data,
                          std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error) {
                if (calls.fetch_add(1) == 0) {
                    promise.set_value({std::move(data), std::move(response), std::move(error),
                                       queue->isCurrent()});
                }
            };
    }
    // Records a failure instead of hanging when nothing arrives within 20 seconds. A promise hands
    // out its future only once, so each Collector is waited on once.
    Outcome wait(const std::shared_ptr<pf::URLSession>& session) {
        auto future = promise.get_future();
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        // Draining the queue here lets runOnce trust its check of calls afterwards.
        session->delegateQueue()->sync([] {});  // a second completion would have run by now
        return future.get();
    }
};

// A 10-second timeout ends a stuck exchange well within the 20 seconds that Collector waits.
pf::URLRequest request(const std::string& url, const std::string& method = "GET") {
    pf::URLRequest r(pf::URL::parse(url));
    r.setHTTPMethod(method);
    r.setTimeoutInterval(10s);
    return r;
}

std::string text(const std::optional<pf::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

// After the wait the task must report Completed and the handler must have run exactly once, on
// success and failure alike.
Outcome runOnce(const std::shared_ptr<pf::URLSession>& session, const pf::URLRequest& r) {
    Collector collector;
    auto task = session->dataTaskWithRequest(r, collector.completion(session->delegateQueue()));
    task->resume();
    Outcome outcome = collector.wait(session);
    EXPECT_EQ(1, collector.calls.load());
    EXPECT_EQ(pf::URLSessionDataTask::State::Completed, task->state());
    return outcome;
}

// A transport failure carries a URL-domain error with the given code and neither a response nor
// data; the description is printed when the code differs. ASSERT_TRUE returns only from this
// helper, so a caller that dereferences the error must check it again.
void expectTransportError(const Outcome& outcome, pf::URLErrorCode code) {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(pf::kURLErrorDomain, outcome.error->domain());
    EXPECT_EQ(static_cast<std::int64_t>(code), outcome.error->code())
        << outcome.error->description();
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.data);
}

// A 404 is an HTTP answer, not a transport error, so error stays empty while body and headers
// arrive. The lookups with x-bridge and CONTENT-TYPE show that header names are matched without
// regard to case.
TEST(URLSessionTest, DeliversAnyStatusWithBodyAndHeadersOnTheDelegateQueue) {
    FakeBridge bridge;
    bridge.on("GET", "/api/missing",
              FakeReply::json(R"({"error":"not here"})", 404).withHeader("X-Bridge", "fake"));
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    Outcome outcome = runOnce(session, request(bridge.url("/api/missing")));
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_TRUE(outcome.onDelegateQueue);
    EXPECT_EQ(404, outcome.response->statusCode());
    EXPECT_EQ(R"({"error":"not here"})", text(outcome.data));
    EXPECT_EQ("fake", outcome.response->valueForHTTPHeaderField("x-bridge"));
    EXPECT_EQ("application/json", outcome.response->valueForHTTPHeaderField("CONTENT-TYPE"));
}

TEST(URLSessionTest, SendsMethodBodyAndHeaderFields) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    struct Case {
        const char* method;
        std::optional<std::string> body;
    };
    // Methods with and without a body; a missing body must reach the server as an empty one.
    const Case cases[] = {{"PUT", std::string(R"({"on": true})")},
                          {"POST", std::string("{}")},
                          {"POST", std::nullopt},
                          {"DELETE", std::nullopt},
                          {"PUT", std::nullopt},
                          {"GET", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Clearing the log for each case makes a requestCount of 1 mean exactly this case's
        // request.
        bridge.clearLog();
        auto r = request(bridge.url("/api/u/lights/3/state"), c.method);
        if (c.body) r.setHTTPBody(pf::Data(c.body->begin(), c.body->end()));
        r.setValue("kx-test", "X-Client");
        // A value holding CR LF must not go out at all: neither the field itself nor a second
        // header split off from it reaches the server.
        r.setValue("smuggled\r\nX-Injected: 1", "X-Bad");
        Outcome outcome = runOnce(session, r);
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(200, outcome.response->statusCode()) << text(outcome.data);
        ASSERT_EQ(1u, bridge.requestCount());
        auto received = bridge.requests().front();
        EXPECT_EQ(c.method, received.method);
        EXPECT_EQ("/api/u/lights/3/state", received.path);
        EXPECT_EQ(c.body.value_or(""), received.body);
        EXPECT_EQ("kx-test", received.header("x-client"));
        EXPECT_FALSE(received.header("X-Bad"));
        EXPECT_FALSE(received.header("X-Injected"));
    }
}

TEST(URLSessionTest, CancelCompletesOnceWithCancellation) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());

    // A suspended task: resume afterwards does nothing.
    Collector suspended;
    auto task = session->dataTaskWithRequest(request(bridge.url("/silent")),
                                             suspended.completion(session->delegateQueue()));
    // Cancelling a task that was never resumed still completes it with Cancelled; the later resume
    // must not start a request.
    task->cancel();
    task->resume();
    expectTransportError(suspended.wait(session), pf::URLErrorCode::Cancelled);
    EXPECT_EQ(1, suspended.calls.load());

    // A running task whose server never answers.
    Collector running;
    task = session->dataTaskWithRequest(request(bridge.url("/silent")),
                                        running.completion(session->delegateQueue()));
    task->resume();
    // Waiting until the server holds the request makes this cancel hit an exchange in flight. The
    // repeated cancel must add no second completion.
    ASSERT_TRUE(bridge.waitForRequests(1));
    task->cancel();
    task->cancel();
    Outcome outcome = running.wait(session);
    expectTransportError(outcome, pf::URLErrorCode::Cancelled);
    // The cancellation error names the URL it failed for under the failing-URL-string key.
    EXPECT_EQ(bridge.url("/silent"), outcome.error->userInfo()
                                         .at(std::string(pf::kURLErrorFailingURLStringErrorKey))
                                         .stringValue());
    EXPECT_EQ(1, running.calls.load());
}

TEST(URLSessionTest, TransportFailuresMapToPlatformCodes) {
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    bridge.on("GET", "/drop", FakeReply::closeConnection());

    auto timed = request(bridge.url("/silent"));
    timed.setTimeoutInterval(200ms);  // a bound for the silent server, not a measurement
    expectTransportError(runOnce(session, timed), pf::URLErrorCode::TimedOut);
    expectTransportError(runOnce(session, request(bridge.url("/drop"))),
                         pf::URLErrorCode::NetworkConnectionLost);

    std::string closedUrl = bridge.url("/gone");
    // The URL was taken before stop, so it names a port where nothing listens any more, which
    // gives CannotConnectToHost.
    bridge.stop();
    expectTransportError(runOnce(session, request(closedUrl)),
                         pf::URLErrorCode::CannotConnectToHost);

    // A default-constructed request has no URL and fails as BadURL; the ftp URL is well formed but
    // its scheme gives UnsupportedURL.
    expectTransportError(runOnce(session, pf::URLRequest()), pf::URLErrorCode::BadURL);
    expectTransportError(runOnce(session, request("ftp://127.0.0.1/file")),
                         pf::URLErrorCode::UnsupportedURL);
    // The method contains a space. It goes to the closed server's URL, so BadURL can only come
    // from a check made before connecting; a connection attempt would give CannotConnectToHost.
    expectTransportError(runOnce(session, request(closedUrl, "GE T")), pf::URLErrorCode::BadURL);
}

TEST(URLSessionTest, TaskOutlivesEveryOutsideReference) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    // Declared outside the block because its handler must outlive the session, queue and task,
    // which are all dropped at the closing brace.
    Collector collector;
    {
        auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
        auto queue = session->delegateQueue();
        session->dataTaskWithRequest(request(bridge.url("/x")), collector.completion(queue))
            ->resume();
    }
    // Collector::wait needs the session, which no longer exists, so the future is waited on
    // directly.
    auto future = collector.promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(20s));
    EXPECT_FALSE(future.get().error);
}

TEST(URLSessionTest, InvalidateAndCancelEndsUnfinishedTasks) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    Collector collector;
    session
        ->dataTaskWithRequest(request(bridge.url("/silent")),
                              collector.completion(session->delegateQueue()))
        ->resume();
    ASSERT_TRUE(bridge.waitForRequests(1));
    // Ends the in-flight task with Cancelled; afterwards the session hands out no new tasks and
    // returns null.
    session->invalidateAndCancel();
    expectTransportError(collector.wait(session), pf::URLErrorCode::Cancelled);
    EXPECT_FALSE(session->dataTaskWithRequest(request(bridge.url("/x")), nullptr));
}

// A plain-http task resumed while the network thread is idle goes out from the resuming thread;
// one resumed while another is in flight goes through the network thread. Both end the same way.
TEST(URLSessionTest, TasksResumedWhileAnotherIsInFlightStillComplete) {
    FakeBridge bridge;
    bridge.on("GET", "/silent", FakeReply::silence());
    bridge.setFallback(FakeReply::json("[]"));
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    Collector silent;
    auto held = session->dataTaskWithRequest(request(bridge.url("/silent")),
                                             silent.completion(session->delegateQueue()));
    held->resume();
    // The silent task must be in flight before the second resume, so the second takes the
    // network-thread path described above.
    ASSERT_TRUE(bridge.waitForRequests(1));
    Outcome outcome = runOnce(session, request(bridge.url("/busy")));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(200, outcome.response->statusCode());
    EXPECT_TRUE(outcome.onDelegateQueue);
    // Cancelled at the end so it completes before its Collector goes out of scope.
    held->cancel();
    expectTransportError(silent.wait(session), pf::URLErrorCode::Cancelled);
}

TEST(URLSessionTest, TasksResumedFromManyThreadsAtOnceEachCompleteOnce) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    // 4 threads × 6 tasks = 24 tasks, each to its own path; the server must log 24 requests.
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 6;
    // Held by unique_ptr so that the addresses captured by the handlers stay fixed while the
    // vector grows.
    std::vector<std::unique_ptr<Collector>> collectors;
    std::vector<std::shared_ptr<pf::URLSessionDataTask>> tasks;
    // All tasks exist before any thread starts, so the threads race only on resume.
    for (int i = 0; i < kThreads * kTasksEach; ++i) {
        collectors.push_back(std::make_unique<Collector>());
        tasks.push_back(
            session->dataTaskWithRequest(request(bridge.url("/t/" + std::to_string(i))),
                                         collectors.back()->completion(session->delegateQueue())));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) tasks[t * kTasksEach + i]->resume();
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto& collector : collectors) {
        Outcome outcome = collector->wait(session);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(200, outcome.response->statusCode());
        EXPECT_EQ(1, collector->calls.load());
    }
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kTasksEach), bridge.requestCount());
}

// The SDK's shape: the main queue delivers, and resume() runs on the main thread. The request
// may leave from inside resume(), but the completion waits for the main run loop.
TEST(URLSessionTest, ResumeOnTheDelegateQueueNeverRunsTheCompletionInline) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto main = pf::DispatchQueue::main();
    // No delegate, and the main queue as the delegate queue, so completions run only while the
    // main run loop runs.
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), nullptr, main);
    bool done = false;
    std::optional<int> status;
    auto task = session->dataTaskWithRequest(
        request(bridge.url("/x"), "PUT"),
        [&](std::optional<pf::Data>, std::shared_ptr<const pf::HTTPURLResponse> response,
            pf::ErrorPtr) {
            if (response) status = static_cast<int>(response->statusCode());
            done = true;
        });
    task->resume();
    // The request may already have left, but the handler must not have run inside resume().
    EXPECT_FALSE(done);
    // Spins the main run loop until done is set or 20 seconds pass; the handler runs on this
    // thread, so plain variables suffice.
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, 20s));
    EXPECT_EQ(200, status);
    EXPECT_EQ(1u, bridge.requestCount());
}

// A delegate that records the challenge and answers as told, optionally pinning an anchor.
class ScriptedDelegate : public pf::URLSessionDelegate {
public:
    // When set, it is installed as the trust's anchor before the answer, so default handling
    // evaluates the chain against it.
    std::shared_ptr<const pf::Certificate> anchor;
    pf::URLSessionAuthChallengeDisposition answer =
        pf::URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    bool vouch = false;  // answer UseCredential for the trust as it stands
    // The last challenge received; null means the delegate was never asked.
    std::shared_ptr<pf::URLAuthenticationChallenge> seen;
    std::shared_ptr<pf::DispatchQueue> queue;
    bool ranOnDelegateQueue = false;

    void didReceiveChallenge(const std::shared_ptr<pf::URLSession>& session,
                             const std::shared_ptr<pf::URLAuthenticationChallenge>& challenge,
                             pf::ChallengeCompletion completionHandler) override {
        seen = challenge;
        // Recorded so the test can check that challenges arrive on the session's delegate queue.
        ranOnDelegateQueue = session->delegateQueue()->isCurrent();
        if (anchor) challenge->serverTrust()->setAnchorCertificates({anchor});
        if (vouch) {
            completionHandler(pf::URLSessionAuthChallengeDisposition::UseCredential,
                              pf::URLCredential::credentialForTrust(challenge->serverTrust()));
            return;
        }
        // Any other answer goes back without a credential.
        completionHandler(answer, nullptr);
    }
};

TEST(URLSessionTest, ServerTrustIsDecidedByTheDelegateBeforeAnyRequest) {
    FakePortal portal;
    portal.setFallback(FakeReply::json(R"({"ok":true})"));
    // pinned is the CA behind the portal's certificate; other is an unrelated CA, so anchoring at
    // it must fail.
    auto pinned = pf::Certificate::createWithData(portal.ca().der());
    auto other = pf::Certificate::createWithData(portal.secondCa().der());
    ASSERT_TRUE(pinned && other);

    struct Case {
        const char* name;
        std::shared_ptr<const pf::Certificate> anchor;
        pf::URLSessionAuthChallengeDisposition answer;
        bool vouch;
        std::optional<pf::URLErrorCode> expected;  // nothing: the exchange succeeds
    };
    using D = pf::URLSessionAuthChallengeDisposition;
    // Each case sets the anchor and the delegate's answer and names the expected error. A failing
    // case must stop before the request, so the portal logs nothing and the body never leaves.
    const Case cases[] = {
        {"anchored at the portal's CA", pinned, D::PerformDefaultHandling, false, std::nullopt},
        {"anchored at another CA", other, D::PerformDefaultHandling, false,
         pf::URLErrorCode::ServerCertificateUntrusted},
        {"system roots only", nullptr, D::PerformDefaultHandling, false,
         pf::URLErrorCode::ServerCertificateUntrusted},
        {"cancelled by the delegate", pinned, D::CancelAuthenticationChallenge, false,
         pf::URLErrorCode::Cancelled},
        {"vouched for by the delegate", nullptr, D::UseCredential, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.clearLog();
        auto delegate = std::make_shared<ScriptedDelegate>();
        delegate->anchor = c.anchor;
        delegate->answer = c.answer;
        delegate->vouch = c.vouch;
        // A fresh delegate and session for each case, so no earlier decision carries over.
        auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), delegate);
        auto r = request(portal.url("/v2/bridges"), "POST");
        r.setHTTPBody(pf::Data{'s', 'e', 'c', 'r', 'e', 't'});
        Outcome outcome = runOnce(session, r);
        ASSERT_TRUE(delegate->seen);
        EXPECT_TRUE(delegate->ranOnDelegateQueue);
        EXPECT_EQ(pf::kURLAuthenticationMethodServerTrust, delegate->seen->authenticationMethod());
        EXPECT_EQ(std::string(FakePortal::kHost), delegate->seen->host());
        EXPECT_EQ(portal.port(), delegate->seen->port());
        // The challenge exposes the chain the server presented, and its leaf names the portal's
        // host.
        const auto& chain = delegate->seen->serverTrust()->certificateChain();
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(std::string(FakePortal::kHost), chain.front()->subjectCommonName());
        if (c.expected) {
            expectTransportError(outcome, *c.expected);
            EXPECT_EQ(0u, portal.requestCount());
        } else {
            ASSERT_FALSE(outcome.error) << outcome.error->description();
            EXPECT_EQ(200, outcome.response->statusCode());
            ASSERT_EQ(1u, portal.requestCount());
            EXPECT_EQ("secret", portal.requests().front().body);
        }
    }
}

TEST(URLSessionTest, TrustChecksTheHostNameOfTheURL) {
    // The certificate names only api.kxportal.test; another name resolving here must fail.
    FakePortal::Options options;
    options.hostNames = {"api.kxportal.test"};
    FakePortal portal(options);
    std::string entry = "wrong.kxportal.test:" + std::to_string(portal.port()) + ":127.0.0.1";
    pf::URLSession::addResolveOverride(entry);
    auto delegate = std::make_shared<ScriptedDelegate>();
    delegate->anchor = pf::Certificate::createWithData(portal.ca().der());
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), delegate);
    expectTransportError(runOnce(session, request(portal.url("wrong.kxportal.test", "/"))),
                         pf::URLErrorCode::ServerCertificateUntrusted);
    // Removed right after the failing exchange; the assertions in expectTransportError return only
    // from the helper, so this line still runs when they fail.
    pf::URLSession::removeResolveOverride(entry);
    EXPECT_EQ(0u, portal.requestCount());
    // The same session and anchor succeed with the name the certificate holds, so the refusal
    // above came from the name alone.
    EXPECT_FALSE(runOnce(session, request(portal.url("/"))).error);
}

TEST(URLSessionTest, PlainHttpNeverAsksTheDelegate) {
    FakeBridge bridge;
    bridge.setFallback(FakeReply::json("[]"));
    auto delegate = std::make_shared<ScriptedDelegate>();
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral(), delegate);
    // Plain HTTP involves no server trust, so no challenge reaches the delegate.
    EXPECT_FALSE(runOnce(session, request(bridge.url("/api"))).error);
    EXPECT_FALSE(delegate->seen);
}

TEST(URLSessionTest, RepliesLargerThanTheCapFailAndHandOverNothing) {
    // The ephemeral default is 16 << 20 = 16,777,216 bytes.
    EXPECT_EQ(16u << 20, pf::URLSessionConfiguration::ephemeral().maximumResponseBodyBytes);
    FakeBridge bridge;
    const std::string fits(4096, 'a'), tooLarge(4097, 'b'), streamed(300 * 1024, 'c');
    FakeReply chunked = FakeReply::json(streamed);
    // A chunked reply announces no length, so the 300 × 1024 = 307,200-byte body can only be
    // stopped while it is read.
    chunked.chunked = true;
    bridge.on("GET", "/fits", FakeReply::json(fits));
    bridge.on("GET", "/declared", FakeReply::json(tooLarge));
    bridge.on("GET", "/streamed", chunked);
    // A default-constructed configuration with a 4096-byte cap: the 4096-byte body fits exactly,
    // and 4097 bytes is one too many.
    pf::URLSessionConfiguration configuration;
    configuration.maximumResponseBodyBytes = 4096;
    auto session = pf::URLSession::create(configuration);

    Outcome ok = runOnce(session, request(bridge.url("/fits")));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(fits, text(ok.data));
    // One reply announces its length, the other streams without one: both are cut off.
    for (const char* path : {"/declared", "/streamed"}) {
        SCOPED_TRACE(path);
        Outcome refused = runOnce(session, request(bridge.url(path)));
        expectTransportError(refused, pf::URLErrorCode::DataLengthExceedsMaximum);
        // Checked again because the ASSERT in expectTransportError returns only from the helper,
        // and the next line dereferences the error.
        ASSERT_TRUE(refused.error);
        // The error's message states the configured cap.
        EXPECT_NE(std::string::npos, refused.error->localizedDescription().find("4096 bytes"));
    }
}

TEST(URLSessionTest, HostNamesAreCheckedAgainstAlternativeNamesOnly) {
    kxtest::TestCertificateAuthority ca("KX Test Root");
    auto anchor = pf::Certificate::createWithData(ca.der());
    struct Case {
        const char* what;
        kxtest::TestServerCertificate leaf;
        bool trusted;
    };
    Case cases[] = {
        {"alternative name", ca.issue({"api.kxportal.test"}), true},
        // An old-style certificate naming its host in the common name alone is refused.
        {"common name only", ca.issue({"api.kxportal.test"}, false), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto leaf = pf::Certificate::createWithData(c.leaf.der());
        ASSERT_TRUE(leaf);
        // Evaluates the one-certificate chain for this host name, with the test CA as anchor.
        pf::ServerTrust trust({leaf}, "api.kxportal.test");
        trust.setAnchorCertificates({anchor});
        pf::TrustEvaluation evaluation = trust.evaluate();
        EXPECT_TRUE(evaluation.evaluated);
        // Unspecified is the result counted as trusted here; on a mismatch the evaluation's reason
        // is printed.
        EXPECT_EQ(c.trusted, evaluation.result == pf::TrustResult::Unspecified)
            << evaluation.reason;
    }
}

}  // namespace

namespace {

// The fake server compresses a JSON answer when the request accepts gzip.
TEST(URLSessionTest, GzipAnswersAreDecodedOnlyWhenTheRequestAskedForThem) {
    FakeBridge bridge;
    // A JSON array with 2000 spaces before its one object; the decoded data must match it byte for
    // byte.
    const std::string body = "[" + std::string(2000, ' ') + R"({"success":"packed"}])";
    bridge.setFallback(FakeReply::json(body));
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());

    auto asking = request(bridge.url("/api/u/config"));
    asking.setValue("gzip", "accept-encoding");
    Outcome decoded = runOnce(session, asking);
    ASSERT_FALSE(decoded.error);
    // Although the session decoded the body, the response still reports the gzip Content-Encoding
    // the server sent.
    EXPECT_EQ("gzip", decoded.response->valueForHTTPHeaderField("Content-Encoding"));
    EXPECT_EQ(body, text(decoded.data));
    ASSERT_EQ(1u, bridge.requestCount());
    // The server saw the gzip offer that the request set under a lower-case field name.
    EXPECT_EQ("gzip", bridge.requests().front().header("Accept-Encoding"));

    // Without the field nothing is offered and the answer comes plain.
    bridge.clearLog();
    Outcome plain = runOnce(session, request(bridge.url("/api/u/config")));
    ASSERT_FALSE(plain.error);
    EXPECT_FALSE(plain.response->valueForHTTPHeaderField("Content-Encoding"));
    EXPECT_EQ(body, text(plain.data));
    ASSERT_EQ(1u, bridge.requestCount());
    // Without the field set on the request, the session offers no encoding of its own.
    EXPECT_FALSE(bridge.requests().front().header("Accept-Encoding"));
}

TEST(URLSessionTest, TheBodyCapCountsDecodedBytes) {
    FakeBridge bridge;
    // 1 << 20 = 1,048,576 bytes, far above the 65,536-byte cap while the compressed form stays
    // under it, so only a cap that counts decoded bytes refuses this reply.
    bridge.setFallback(FakeReply::json(std::string(1 << 20, 'z')));  // packs to about 1 KB
    pf::URLSessionConfiguration configuration;
    configuration.maximumResponseBodyBytes = 64 * 1024;
    auto session = pf::URLSession::create(configuration);
    auto asking = request(bridge.url("/api/u/config"));
    asking.setValue("gzip", "Accept-Encoding");
    expectTransportError(runOnce(session, asking), pf::URLErrorCode::DataLengthExceedsMaximum);
}

}  // namespace
