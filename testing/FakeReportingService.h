#pragma once

// A fake crash-reporting service for tests: the fake server over HTTPS with a CA and a server
// certificate made at test time. Its host name resolves to 127.0.0.1 on its port while it runs.
// Routes are scripted with on(); the crash and integration paths of an app are given by
// crashPath() and integrationPath(). Multipart bodies split into their parts with parts().
//
// Example:
//   kxtest::FakeReportingService service;
//   service.on("POST", service.crashPath(appId), kxtest::FakeReply::json("<ok/>", 201));
//   setenv("KX_RPT_SERVICE_URL", service.baseURL().c_str(), 1);
//   setenv("KX_RPT_SERVICE_ANCHORS", service.ca().derBase64().c_str(), 1);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/FakeFeedbackThreads.h"
#include "testing/FakeServer.h"
#include "testing/TestCertificates.h"

namespace kxtest {

// One part of a multipart form body.
struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class FakeReportingService : public FakeServer {
public:
    static constexpr std::string_view kHost = "sdk.reporthub.test";

    FakeReportingService();
    ~FakeReportingService() override;

    const TestCertificateAuthority& ca() const { return ca_; }
    // "https://sdk.reporthub.test:<port>/".
    std::string baseURL() const;
    static std::string crashPath(std::string_view appIdentifier);
    static std::string integrationPath(std::string_view appIdentifier);
    // The beta update check of an app ("?format=json&..." in the query) and the store lookup
    // ("?bundleId=...&country=..."), when the store's base URL is this service's.
    static std::string updateCheckPath(std::string_view appIdentifier);
    static std::string storeLookupPath();

    // The requests of one method and path, in order of arrival.
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;

    // The parts of a multipart body, by the boundary of the request's content type; nothing
    // when the request is no multipart form or its body does not close properly.
    static std::optional<std::vector<MultipartPart>> parts(const RecordedRequest& request);
    static std::optional<std::vector<MultipartPart>> parts(std::string_view body,
                                                           std::string_view boundary);

    // The feedback threads the service keeps (see FakeFeedbackThreads).
    FakeFeedbackThreads& feedback() { return feedback_; }
    // "/api/2/apps/<app>/feedback".
    static std::string feedbackPath(std::string_view appIdentifier);

protected:
    std::optional<FakeReply> computeReply(const RecordedRequest& request) override;

private:
    FakeFeedbackThreads feedback_;
    TestCertificateAuthority ca_{"KX Reporting Test Root CA"};
    std::string resolveEntry_;
};

}  // namespace kxtest
