#pragma once

// The delegate of every per-exchange URL session of KXHttpRequester: answers the server-trust
// challenge from the trusted certificate store, so that a host is trusted only through the one
// root pinned for its pattern. Owned by its session; runs on the session's delegate queue.

#include <memory>
#include <optional>
#include <string>

#include "platform/URLSession.h"
#include "sdk/Http/KXTrustedCertificateStore.h"

class KXHttpRequesterSSLDelegate : public pf::URLSessionDelegate {
public:
    KXHttpRequesterSSLDelegate(std::optional<std::string> domainName,
                               std::shared_ptr<KXTrustedCertificateStore> certificateStore);

    const std::optional<std::string>& domainName() const { return domainName_; }
    void setDomainName(std::optional<std::string> domainName) {
        domainName_ = std::move(domainName);
    }
    const std::shared_ptr<KXTrustedCertificateStore>& certificateStore() const {
        return certificateStore_;
    }
    void setCertificateStore(std::shared_ptr<KXTrustedCertificateStore> store) {
        certificateStore_ = std::move(store);
    }

    // Server trust: anchors the trust at the stored root of domainName alone and answers
    // default handling when it evaluates as valid; refuses (cancels the challenge) otherwise.
    // Other challenges get default handling.
    void didReceiveChallenge(const std::shared_ptr<pf::URLSession>& session,
                             const std::shared_ptr<pf::URLAuthenticationChallenge>& challenge,
                             pf::ChallengeCompletion completionHandler) override;

private:
    std::optional<std::string> domainName_;
    std::shared_ptr<KXTrustedCertificateStore> certificateStore_;
};
