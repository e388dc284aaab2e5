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

private:
    Options options_;
    TestCertificateAuthority ca_{"KX Test Root CA"};
    TestCertificateAuthority secondCa_{"KX Other Root CA"};
    std::vector<std::string> resolveEntries_;
};

}  // namespace kxtest
