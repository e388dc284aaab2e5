#include "testing/FakePortal.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/URLSession.h"

namespace kxtest {

FakePortal::FakePortal() : FakePortal(Options{}) {}

FakePortal::FakePortal(Options options) : options_(std::move(options)) {
    const TestCertificateAuthority& issuer = options_.signedBySecondCa ? secondCa_ : ca_;
    TestServerCertificate leaf = issuer.issue(options_.hostNames);
    // The server takes its own references to the certificate and key.
    auto server = std::make_unique<httplib::SSLServer>(leaf.certificate.get(), leaf.key.get());
    if (!server->is_valid()) {
        std::fprintf(stderr, "FakePortal: TLS server setup failed\n");
        std::abort();
    }
    start(std::move(server));
    for (const auto& host : options_.hostNames) {
        std::string entry = host + ":" + std::to_string(port()) + ":127.0.0.1";
        pf::URLSession::addResolveOverride(entry);
        resolveEntries_.push_back(std::move(entry));
    }
}

FakePortal::~FakePortal() {
    stop();
    for (const auto& entry : resolveEntries_) pf::URLSession::removeResolveOverride(entry);
}

std::string FakePortal::url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}

}  // namespace kxtest
