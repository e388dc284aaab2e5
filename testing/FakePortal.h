#pragma once

// A fake portal for tests: the fake server over HTTPS, with a CA and a server certificate made
// at test time, plus a second, unrelated CA for wrong-root tests. While it runs, its host
// names resolve to 127.0.0.1 on its port through pf::URLSession's test resolve overrides, so
// "https://api.kxportal.test:<port>/" reaches it without DNS.
//
// Example:
//   kxtest::FakePortal portal;
//   store->addCertificate(std::string(kxtest::FakePortal::kPattern), portal.ca().derBase64());
//   requester->setUrl(portal.url("/v2/bridges"));
//
// With enableOAuth() it also stands for the portal's OAuth service: "/oauth2/token" and
// "/oauth2/refresh" answer a POST without a valid digest (RFC 2617 without qop) with 401 and a
// fresh realm and nonce, and issue tokens for a good one, rotating the refresh token on use;
// paths below "/v2/bridges/" need a valid "Bearer " token of that bridge before the script
// answers. Tokens expire or are revoked by a call, never by time.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/FakeServer.h"
#include "testing/TestCertificates.h"

namespace kxtest {

class FakePortal : public FakeServer {
public:
    // The test domain, a host below it, and the pinning pattern that matches such hosts.
    static constexpr std::string_view kDomain = "kxportal.test";
    static constexpr std::string_view kHost = "api.kxportal.test";
    static constexpr std::string_view kPattern = ".*\\.kxportal\\.test";

    struct Options {
        // The names the server certificate holds, each resolving to 127.0.0.1: a host below the
        // domain, the bare domain, a host that carries the domain in its middle, a host of
        // another domain, and the loopback address.
        std::vector<std::string> hostNames = {"api.kxportal.test", "kxportal.test",
                                              "api.kxportal.test.evil", "api.other.test",
                                              "127.0.0.1"};
        // Serve a certificate of the second CA instead of the first.
        bool signedBySecondCa = false;
    };

    FakePortal();
    explicit FakePortal(Options options);
    ~FakePortal() override;

    // The CA to pin, and the CA that no test pins.
    const TestCertificateAuthority& ca() const { return ca_; }
    const TestCertificateAuthority& secondCa() const { return secondCa_; }

    // "https://<host>:<port>" followed by the path; the host defaults to kHost.
    std::string url(std::string_view path) const { return url(kHost, path); }
    std::string url(std::string_view host, std::string_view path) const;

    // The OAuth stand-in.
    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
    };
    // Switches the stand-in on for this client id and secret.
    void enableOAuth(std::string clientId, std::string clientSecret);
    // Makes an authorisation code that the code exchange accepts once, for the bridge.
    void addAuthorizationCode(std::string code, std::string bridgeId);
    // Issues a token pair for the bridge (as the code exchange would).
    Tokens issueTokens(const std::string& bridgeId);
    // The access token then answers with the portal's "expired" fault.
    void expireAccessToken(const std::string& accessToken);
    // The access token then is unknown ({"code":109}).
    void revokeAccessToken(const std::string& accessToken);
    // The refresh token then answers 400 "Refresh Token expired".
    void expireRefreshToken(const std::string& refreshToken);
    // Answers token requests without a valid digest with this reply instead of the 401
    // challenge (none: the challenge again).
    void setChallengeOverride(std::optional<FakeReply> reply);
    // Answers token requests with a valid digest with this reply instead of new tokens.
    void setGrantOverride(std::optional<FakeReply> reply);
    // Token requests granted after a valid digest: code exchanges and refreshes.
    std::size_t codeGrants() const;
    std::size_t refreshGrants() const;
    // The realm of the challenges.
    static constexpr std::string_view kRealm = "oauth2@kxportal.test";

protected:
    std::optional<FakeReply> computeReply(const RecordedRequest& request) override;

private:
    struct AccessEntry {
        std::string bridgeId;
        bool expired = false;
    };
    struct RefreshEntry {
        std::string bridgeId;
        bool expired = false;
    };
    FakeReply challenge();                             // oauthMutex_ held
    Tokens issueLocked(const std::string& bridgeId);   // oauthMutex_ held
    bool digestValid(const RecordedRequest& request);  // oauthMutex_ held

    mutable std::mutex oauthMutex_;
    bool oauth_ = false;  // guarded by oauthMutex_, as below
    std::string clientId_;
    std::string clientSecret_;
    std::set<std::string> nonces_;              // issued, not yet used
    std::map<std::string, std::string> codes_;  // code -> bridge id
    std::map<std::string, AccessEntry> accessTokens_;
    std::map<std::string, RefreshEntry> refreshTokens_;
    std::optional<FakeReply> challengeOverride_;
    std::optional<FakeReply> grantOverride_;
    std::size_t counter_ = 0;
    std::size_t codeGrants_ = 0;
    std::size_t refreshGrants_ = 0;

    Options options_;
    TestCertificateAuthority ca_{"KX Test Root CA"};
    TestCertificateAuthority secondCa_{"KX Other Root CA"};
    std::vector<std::string> resolveEntries_;
};

}  // namespace kxtest
