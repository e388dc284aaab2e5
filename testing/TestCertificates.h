#pragma once

// Certificates made at test time with OpenSSL: a certificate authority (an EC P-256 key and a
// self-signed CA certificate, valid from an hour ago for two days) that issues server
// certificates with subject-alternative names. Nothing is read from or written to disk.
// Identity objects; read from any thread once built.
//
// Example:
//   kxtest::TestCertificateAuthority ca("KX Test Root");
//   kxtest::TestServerCertificate leaf = ca.issue({"api.kxportal.test", "127.0.0.1"});

#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"

struct x509_st;
struct evp_pkey_st;

namespace kxtest {

struct X509Deleter {
    void operator()(x509_st* certificate) const;
};
struct EvpPkeyDeleter {
    void operator()(evp_pkey_st* key) const;
};
using X509Ptr = std::unique_ptr<x509_st, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<evp_pkey_st, EvpPkeyDeleter>;

// A certificate with its private key.
struct TestServerCertificate {
    X509Ptr certificate;
    EvpPkeyPtr key;
    // The certificate's DER bytes.
    pf::Data der() const;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(std::string commonName);
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // Issues a server certificate for the names: IP literals become IP entries, everything else
    // DNS entries of the subject-alternative names; the first name is also the common name.
    // Without alternative names the common name alone names the host (an old-style
    // certificate).
    TestServerCertificate issue(const std::vector<std::string>& names,
                                bool withAlternativeNames = true) const;

    // The CA certificate as DER bytes, and as Base64 text without line breaks.
    pf::Data der() const;
    std::string derBase64() const;
    x509_st* x509() const { return root_.certificate.get(); }

private:
    TestServerCertificate root_;
};

// Base64 of bytes, without line breaks.
std::string base64Encode(const pf::Data& bytes);

}  // namespace kxtest
