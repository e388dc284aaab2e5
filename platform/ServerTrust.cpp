/*
 * Checks a TLS server's certificate chain with OpenSSL. The two setters only change the anchors
 * and the anchors-only flag under the mutex. evaluate copies both under that lock, builds a store
 * from the anchors and, when allowed, the system's default roots, and passes the rest of the chain
 * as untrusted intermediates. It sets the server purpose and the IP or host check, then maps
 * OpenSSL's verdict onto a TrustEvaluation. The chain and host are const, so they are read without
 * the lock.
 */
#include "platform/ServerTrust.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <utility>

namespace pf {
namespace {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackDeleter {
    // The stack borrows its certificates: free the stack only.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

ServerTrust::ServerTrust(std::vector<std::shared_ptr<const Certificate>> chain, std::string host)
    : chain_(std::move(chain)), host_(std::move(host)) {}

void ServerTrust::setAnchorCertificates(std::vector<std::shared_ptr<const Certificate>> anchors) {
    std::lock_guard lock(mutex_);
    anchors_ = std::move(anchors);
    // Setting anchors always turns anchors-only on, so system roots count again only after a later
    // setAnchorCertificatesOnly(false).
    anchorsOnly_ = true;
}

void ServerTrust::setAnchorCertificatesOnly(bool anchorsOnly) {
    std::lock_guard lock(mutex_);
    anchorsOnly_ = anchorsOnly;
}

TrustEvaluation ServerTrust::evaluate() const {
    // Copies are taken under the lock so that verification runs unlocked and sees one consistent
    // pair even while a setter runs.
    std::vector<std::shared_ptr<const Certificate>> anchors;
    bool anchorsOnly;
    {
        std::lock_guard lock(mutex_);
        anchors = anchors_;
        anchorsOnly = anchorsOnly_;
    }
    TrustEvaluation evaluation;
    // An empty chain or a null leaf leaves evaluated false and the result Invalid.
    if (chain_.empty() || !chain_.front()) return evaluation;

    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    if (!store || !context || !untrusted) return evaluation;
    for (const auto& anchor : anchors) {
        if (anchor) X509_STORE_add_cert(store.get(), anchor->x509());
    }
    // System roots load when there are no anchors or anchors-only is off. Anchors set with
    // anchors-only on verify against those anchors alone.
    if (anchors.empty() || !anchorsOnly) X509_STORE_set_default_paths(store.get());
    // Starts at 1: index 0 is the leaf, which is passed on its own as the certificate to verify.
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        if (chain_[i]) sk_X509_push(untrusted.get(), chain_[i]->x509());
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), chain_.front()->x509(), untrusted.get()) !=
        1) {
        return evaluation;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // An anchor is trusted as it is, like the platform's anchors: it need not be a root.
    if (!anchors.empty()) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (!host_.empty()) {
        if (isIpLiteral(host_)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
        } else {
            // Subject alternative names only: a common name that looks like a host name is no
            // claim to that host (CAs stopped vouching for it that way).
            X509_VERIFY_PARAM_set_hostflags(
                param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
        }
    }
    int verified = X509_verify_cert(context.get());
    // Failed verification can leave entries on this thread's OpenSSL error queue; clearing it
    // keeps them out of later, unrelated OpenSSL calls.
    ERR_clear_error();
    evaluation.evaluated = true;
    if (verified == 1) {
        // Success maps to Unspecified, which the header counts as valid. Any failure is
        // recoverable and carries OpenSSL's description of the store context's error.
        evaluation.result = TrustResult::Unspecified;
    } else {
        evaluation.result = TrustResult::RecoverableTrustFailure;
        evaluation.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    }
    return evaluation;
}

}  // namespace pf
