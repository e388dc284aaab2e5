/*
 * Decides the trust challenge of one exchange. Other challenges get default handling. A
 * server-trust challenge passes only if the store yields a root for the delegate's domain, that
 * root parses as a certificate, and the platform evaluates the server's chain as valid with that
 * root as its only anchor.
 */
#include "sdk/Http/KXHttpRequesterSSLDelegate.h"

#include <utility>

KXHttpRequesterSSLDelegate::KXHttpRequesterSSLDelegate(
    std::optional<std::string> domainName,
    std::shared_ptr<KXTrustedCertificateStore> certificateStore)
    : domainName_(std::move(domainName)), certificateStore_(std::move(certificateStore)) {}

void KXHttpRequesterSSLDelegate::didReceiveChallenge(
    const std::shared_ptr<pf::URLSession>&,
    const std::shared_ptr<pf::URLAuthenticationChallenge>& challenge,
    pf::ChallengeCompletion completionHandler) {
    using Disposition = pf::URLSessionAuthChallengeDisposition;
    if (challenge->authenticationMethod() != pf::kURLAuthenticationMethodServerTrust) {
        completionHandler(Disposition::PerformDefaultHandling, nullptr);
        return;
    }
    auto refuse = [&] {
        challenge->cancel();
        completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
    };
    const auto& trust = challenge->serverTrust();
    // A missing trust, store or stored root, or a root that fails to parse, refuses by cancelling
    // the challenge and then answering with cancellation.
    if (!trust || !certificateStore_) return refuse();
    auto der = certificateStore_->certificateForDomain(domainName_);
    if (!der) return refuse();
    auto root = pf::Certificate::createWithData(*der);
    if (!root) return refuse();
    // The pinned root alone: the system's roots no longer count.
    trust->setAnchorCertificates({root});
    trust->setAnchorCertificatesOnly(true);
    pf::TrustEvaluation evaluation = trust->evaluate();
    // Proceed and Unspecified both count as valid; any other result, or no evaluation at all,
    // refuses.
    if (evaluation.evaluated && (evaluation.result == pf::TrustResult::Proceed ||
                                 evaluation.result == pf::TrustResult::Unspecified)) {
        completionHandler(Disposition::PerformDefaultHandling, nullptr);
        return;
    }
    refuse();
}
