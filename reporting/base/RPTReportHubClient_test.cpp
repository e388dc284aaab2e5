/*
 * Exercises the service client in two ways. Table tests check the URLs, headers and multipart
 * bodies it builds. Other tests run requests against a fake HTTPS service, whose CA is named
 * through the KX_RPT_SERVICE_ANCHORS setting. They check that operations run in order and report
 * on the main thread, that transport and trust failures arrive as errors, that cancelled
 * operations never complete, and that releasing the client cancels its work.
 */
#include "reporting/base/RPTReportHubClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/Format.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "testing/FakeReportingService.h"
#include "testing/Quiet.h"

namespace {

using namespace std::chrono_literals;

std::string text(const std::optional<pf::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

// Spins the main run loop until the predicate holds, giving up after ten seconds; completions are
// delivered there.
bool pump(const std::function<bool()>& until) { return pf::RunLoop::main().runUntil(until, 10s); }

TEST(RPTReportHubClient, BuildsRequests) {
    auto client = RPTReportHubClient::initWithBaseURL("https://service.test/");
    struct Case {
        const char* method;
        std::optional<std::string> path;
        std::optional<RPTReportHubClient::Parameters> parameters;
        const char* url;
        const char* body;  // null: none
    } cases[] = {
        {"GET", "api/2/apps/x", std::nullopt, "https://service.test/api/2/apps/x", nullptr},
        {"GET", "api/2/apps/x", RPTReportHubClient::Parameters{{"a", "1"}, {"b", "%20"}},
         "https://service.test/api/2/apps/x?a=1&b=%20", nullptr},
        {"GET", "api/2/apps/x?format=json", RPTReportHubClient::Parameters{{"a", "1"}},
         "https://service.test/api/2/apps/x?format=json&a=1", nullptr},
        {"POST", std::nullopt, std::nullopt, "https://service.test/", nullptr},
        {"POST", "p", RPTReportHubClient::Parameters{{"sdk", "ReporterSDK"}, {"v", "3.6.1"}},
         "https://service.test/p",
         "------FOO\r\nContent-Disposition: form-data; name=\"sdk\"\r\nContent-Type: text\r\n\r\n"
         "ReporterSDK\r\n"
         "------FOO\r\nContent-Disposition: form-data; name=\"v\"\r\nContent-Type: text\r\n\r\n"
         "3.6.1\r\n"
         "------FOO--\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.url);
        auto request = client->requestWithMethod(c.method, c.path, c.parameters);
        ASSERT_TRUE(request.url());
        EXPECT_EQ(request.url()->absoluteString(), c.url);
        EXPECT_EQ(request.httpMethod(), c.method);
        // A body is expected only for a POST with parameters; with none, neither a body nor a
        // Content-type header is set.
        if (c.body) {
            EXPECT_EQ(text(request.httpBody()), c.body);
            EXPECT_EQ(request.valueForHTTPHeaderField("Content-type"),
                      "multipart/form-data; boundary=----FOO");
        } else {
            EXPECT_FALSE(request.httpBody());
            EXPECT_FALSE(request.valueForHTTPHeaderField("Content-type"));
        }
    }
}

TEST(RPTReportHubClient, FilePartsAndBoundaryThatAValueHolds) {
    pf::Data xml{'<', 'a', '/', '>'};
    EXPECT_EQ(
        text(RPTReportHubClient::dataWithPostValue(xml, "xml", "text/xml", "----FOO",
                                                   std::string("crash.xml"))),
        "------FOO\r\nContent-Disposition: form-data; name=\"xml\"; filename=\"crash.xml\"\r\n"
        "Content-Type: text/xml\r\nContent-Transfer-Encoding: binary\r\n\r\n<a/>\r\n");
    // "--FOO" alone does not clash: the marker searched for is "------FOO".
    EXPECT_EQ(RPTReportHubClient::boundaryForValues({"plain", "--FOO"}), "----FOO");
    const std::string other = RPTReportHubClient::boundaryForValues({"x\r\n------FOO--\r\n"});
    EXPECT_NE(other, "----FOO");
    EXPECT_TRUE(other.starts_with("----FOO"));
    // Seven characters of kBoundary plus sixteen hex digits.
    EXPECT_EQ(other.size(), 7u + 16u);
}

class RPTReportHubClientServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        client_ = RPTReportHubClient::initWithBaseURL(service_.baseURL());
    }
    void TearDown() override { ::unsetenv("KX_RPT_SERVICE_ANCHORS"); }

    kxtest::FakeReportingService service_;
    std::shared_ptr<RPTReportHubClient> client_;
};

TEST_F(RPTReportHubClientServiceTest, RunsOperationsInTurnAndDeliversOnMain) {
    // The first reply is delayed, yet it must be recorded first, which shows the second request
    // waits for the first.
    service_.on("POST", "/first", kxtest::FakeReply::json("one", 201).after(100ms));
    service_.on("POST", "/second", kxtest::FakeReply::json("", 500));
    std::vector<std::string> outcomes;
    auto record = [&](const char* name) {
        return [&outcomes, name](std::shared_ptr<RPTHTTPOperation> operation,
                                 std::optional<pf::Data> data, pf::ErrorPtr error) {
            EXPECT_TRUE(pf::RunLoop::isMainThread());
            // An HTTP 500 comes back as a response with a status code, not as an error.
            EXPECT_FALSE(error);
            outcomes.push_back(
                pf::format("%s %lld %@", name, operation->response()->statusCode(), text(data)));
        };
    };
    client_->postPath("first", RPTReportHubClient::Parameters{{"k", "v"}}, record("first"));
    client_->postPath("second", std::nullopt, record("second"));
    ASSERT_TRUE(pump([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first 201 one", "second 500 "}));
    // The first recorded request must hold exactly one multipart part, k=v.
    auto parts = kxtest::FakeReportingService::parts(service_.requests().at(0));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->at(0).name, "k");
    EXPECT_EQ(parts->at(0).body, "v");
}

TEST_F(RPTReportHubClientServiceTest, TransportFailuresAndUntrustedServer) {
    service_.on("GET", "/drop", kxtest::FakeReply::closeConnection());
    pf::ErrorPtr dropped;
    bool done = false;
    client_->getPath("drop", std::nullopt,
                     [&](auto, std::optional<pf::Data> data, pf::ErrorPtr error) {
                         EXPECT_FALSE(data);
                         dropped = error;
                         done = true;
                     });
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_TRUE(dropped);
    // A dropped connection gives no data and an error from the URL loading domain.
    EXPECT_EQ(dropped->domain(), "NSURLErrorDomain");

    // A CA the setting does not name is refused.
    kxtest::TestCertificateAuthority other("Other");
    ::setenv("KX_RPT_SERVICE_ANCHORS", other.derBase64().c_str(), 1);
    service_.on("GET", "/ok", kxtest::FakeReply::json("fine"));
    done = false;
    pf::ErrorPtr refused;
    client_->getPath("ok", std::nullopt, [&](auto, auto, pf::ErrorPtr error) {
        refused = error;
        done = true;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_TRUE(refused);
    EXPECT_EQ(service_.requestsTo("GET", "/ok").size(), 0u);
}

TEST_F(RPTReportHubClientServiceTest, CancelledOperationsNeverComplete) {
    // The slow route never replies, so its operation keeps running and the queued one waits behind
    // it.
    service_.on("GET", "/slow", kxtest::FakeReply::silence());
    service_.on("GET", "/queued", kxtest::FakeReply::json("q"));
    service_.on("POST", "/after", kxtest::FakeReply::json("a"));
    int slowCalls = 0, queuedCalls = 0;
    bool afterDone = false;
    client_->getPath("slow", std::nullopt, [&](auto, auto, auto) { ++slowCalls; });
    client_->getPath("queued", std::nullopt, [&](auto, auto, auto) { ++queuedCalls; });
    // Waits until the slow request has reached the service, so it is running when cancelled.
    ASSERT_TRUE(pump([&] { return service_.requestCount() >= 1; }));
    // The running one finishes at once, so the queue goes on; the matching is by URL.
    EXPECT_EQ(client_->cancelOperationsWithPath(std::string("slow"), std::nullopt), 1u);
    EXPECT_EQ(client_->cancelOperationsWithPath(std::string("queued"), std::string("GET")), 1u);
    // Completing this later POST proves the queue moved on past both cancelled operations.
    client_->postPath("after", std::nullopt, [&](auto, auto, auto) { afterDone = true; });
    ASSERT_TRUE(pump([&] { return afterDone; }));
    // Drains anything still posted to the main loop, so a late completion of a cancelled operation
    // would be counted.
    pf::RunLoop::main().runPending();
    EXPECT_EQ(slowCalls, 0);
    EXPECT_EQ(queuedCalls, 0);
    // The queued operation was cancelled before it started and never reached the service.
    EXPECT_EQ(service_.requestsTo("GET", "/queued").size(), 0u);
}

TEST_F(RPTReportHubClientServiceTest, ClientReleasedBeforeItsCompletionLands) {
    service_.on("GET", "/slow", kxtest::FakeReply::json("late").after(200ms));
    int calls = 0;
    client_->getPath("slow", std::nullopt, [&](auto, auto, auto) { ++calls; });
    ASSERT_TRUE(pump([&] { return service_.requestCount() >= 1; }));
    client_.reset();  // cancels every operation
    // Waits until the fake service is idle, so a completion the cancel failed to stop would have
    // had time to arrive.
    ASSERT_TRUE(kxtest::waitForQuiet({&service_}));
    EXPECT_EQ(calls, 0);
}

}  // namespace
