#pragma once

// The trust object of a TLS server, as the platform's security services hand it to a session
// delegate: the chain the peer sent (leaf first), the host name to check, and the anchors to
// evaluate against. Without anchors the system's roots count; setting anchors restricts the
// evaluation to them until setAnchorCertificatesOnly(false). Shared; thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Certificate.h"

namespace pf {

// The platform's trust results; Proceed and Unspecified mean the chain is valid.
enum class TrustResult {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

struct TrustEvaluation {
    bool evaluated = false;  // false when the evaluation itself could not run
    TrustResult result = TrustResult::Invalid;
    std::string reason;  // OpenSSL's words when the chain is refused
};

class ServerTrust {
public:
    // chain: the peer's certificates, leaf first (must not be empty); host: the name the leaf
    // must be valid for (a DNS name or an IP literal; empty skips the check).
    ServerTrust(std::vector<std::shared_ptr<const Certificate>> chain, std::string host);
    ServerTrust(const ServerTrust&) = delete;
    ServerTrust& operator=(const ServerTrust&) = delete;

    const std::vector<std::shared_ptr<const Certificate>>& certificateChain() const {
        return chain_;
    }
    const std::string& host() const { return host_; }

    // Replaces the anchors and restricts evaluation to them.
    void setAnchorCertificates(std::vector<std::shared_ptr<const Certificate>> anchors);
    // With false, the system's roots count besides the anchors.
    void setAnchorCertificatesOnly(bool anchorsOnly);

    // Checks the chain (validity dates, signatures, server purpose, host name) against the
    // anchors. An anchor need not be self-signed: the chain may end at any anchor.
    [[nodiscard]] TrustEvaluation evaluate() const;

private:
    const std::vector<std::shared_ptr<const Certificate>> chain_;
    const std::string host_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Certificate>> anchors_;  // guarded by mutex_
    bool anchorsOnly_ = false;                                 // guarded by mutex_
};

}  // namespace pf
