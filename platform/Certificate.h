#pragma once

// An X.509 certificate made from its DER bytes, as the platform's security services make one.
// Immutable; shared as a const pointer and safe to read from any thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

struct x509_st;

namespace pf {

class Certificate {
public:
    // Returns the certificate, or null when the bytes are not exactly one DER certificate.
    static std::shared_ptr<const Certificate> createWithData(const Data& der);

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate();

    // The DER bytes the certificate was made from.
    const Data& data() const { return der_; }
    // The subject's common name, if it has one.
    std::optional<std::string> subjectCommonName() const;
    // The OpenSSL object, borrowed for as long as this certificate lives.
    x509_st* x509() const { return x509_; }

private:
    Certificate(Data der, x509_st* x509) : der_(std::move(der)), x509_(x509) {}
    Data der_;
    x509_st* x509_;  // owned
};

}  // namespace pf
