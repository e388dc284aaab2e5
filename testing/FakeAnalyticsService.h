#pragma once

// A fake analytics collection service for tests: the fake server over HTTPS with a CA and a
// server certificate made at test time; its host name resolves to 127.0.0.1 on its port while
// it runs. Reports are POSTed to reportPath(); answers are scripted with on() (answer() builds
// the service's cookie chunk). decodeReport() reads a whole binary session report (header,
// identifiers, device properties, launch options, origin sets, session records with their
// events and errors, cookies) and checks its CRC-32.
//
// Example:
//   kxtest::FakeAnalyticsService service;
//   service.on("POST", service.reportPath(), kxtest::FakeAnalyticsService::answer({{"k", "v"}}));
//   setenv("KX_TALLY_SERVICE_URL", service.reportURL().c_str(), 1);
//   setenv("KX_TALLY_SERVICE_ANCHORS", service.ca().derBase64().c_str(), 1);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/FakeServer.h"
#include "testing/TestCertificates.h"

namespace kxtest {

struct TallyReportProperty {
    std::string key;
    std::string value;
    std::uint8_t state = 0;  // 0 untracked, 1 new or changed, 2 unchanged
};

struct TallyReportEvent {
    std::uint16_t id = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::int64_t startOffset = 0;
    std::int64_t duration = 0;
};

struct TallyReportError {
    std::uint16_t id = 0;
    std::int64_t timestamp = 0;
    std::string errorId;
    std::string message;
    std::string exception;
    std::uint8_t type = 0;
    std::optional<std::string> report;  // the crash or live report bytes
};

struct TallyReportSession {
    std::uint16_t version = 0;
    std::string appVersion;
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::int64_t pausedTime = 0;
    std::vector<TallyReportProperty> properties;
    std::string locale;
    std::string timeZone;
    std::uint8_t networkStatus = 0;
    std::uint8_t orientation = 0;
    std::string userId;
    double latitude = 0;
    double longitude = 0;
    float accuracy = 0;
    std::int32_t pageViews = 0;
    std::uint8_t flagA = 0;
    std::uint8_t flagB = 0;
    std::uint8_t gender = 0;
    std::optional<std::int64_t> age;
    std::vector<std::pair<std::string, std::int32_t>> eventCounts;
    std::vector<TallyReportEvent> events;
    bool eventLogComplete = false;
    std::int32_t totalErrors = 0;
    std::vector<TallyReportError> errors;
};

struct TallyReport {
    std::uint16_t format = 0;
    std::uint16_t platform = 0;
    std::uint16_t agentVersion = 0;
    std::int64_t reportTime = 0;
    std::string apiKey;
    std::string appVersion;
    std::vector<std::pair<std::uint16_t, std::string>> identifiers;  // type, value bytes
    bool everDelivered = false;
    bool adTracking = false;
    std::int64_t firstUse = 0;
    std::int64_t sessionStart = 0;
    std::vector<TallyReportProperty> deviceProperties;
    std::vector<std::pair<std::string, std::vector<std::string>>> launchOptions;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        originSets;
    std::string bundleIdentifier;
    std::vector<TallyReportSession> sessions;
    std::vector<std::pair<std::string, std::string>> cookies;
    std::uint32_t checksum = 0;
    bool checksumValid = false;
};

class FakeAnalyticsService : public FakeServer {
public:
    static constexpr std::string_view kHost = "collect.tally.test";
    static constexpr std::string_view kReportPath = "/aas.do";

    FakeAnalyticsService();
    ~FakeAnalyticsService() override;

    const TestCertificateAuthority& ca() const { return ca_; }
    static std::string reportPath() { return std::string(kReportPath); }
    // "https://collect.tally.test:<port>/aas.do".
    std::string reportURL() const;
    // The reports POSTed so far, in order of arrival.
    std::vector<RecordedRequest> reportRequests() const;

    // 200 with the service's answer chunk (0x011E) carrying the cookies.
    static FakeReply answer(const std::vector<std::pair<std::string, std::string>>& cookies);
    // The answer chunk's bytes (cookies as given; tests build broken ones from it).
    static std::string answerBody(const std::vector<std::pair<std::string, std::string>>& cookies);

    // Reads a whole report; nothing (and the reason) when the bytes end early, hold more
    // after the checksum, or a field cannot be read. A wrong checksum still decodes, with
    // checksumValid false.
    static std::optional<TallyReport> decodeReport(std::string_view bytes,
                                                   std::string* reason = nullptr);
    // CRC-32 (IEEE 802.3) of the bytes.
    static std::uint32_t crc32(std::string_view bytes);

private:
    TestCertificateAuthority ca_{"KX Analytics Test Root CA"};
    std::string resolveEntry_;
};

}  // namespace kxtest
