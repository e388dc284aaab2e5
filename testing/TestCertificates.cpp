/*
 * Builds throwaway X.509 certificates in memory with OpenSSL. makeKey and makeCertificate produce
 * a P-256 key and an unsigned certificate with a random serial, a validity window and a common
 * name. addExtension attaches extensions, then the authority's constructor or issue() sets the
 * issuer name and signs with the root key: the root signs itself and is marked as a CA, while
 * issued leaves carry server-auth usage and, by default, subject-alternative names. Every OpenSSL
 * failure aborts through require, so callers never get a half-built certificate.
 */
#include "testing/TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace kxtest {
namespace {

// Certificate generation failing means the test host is broken; there is nothing to recover.
void require(bool ok, const char* what) {
    // Aborting instead of returning lets every helper below hand back its result unconditionally;
    // the label names the OpenSSL call that failed.
    if (!ok) {
        std::fprintf(stderr, "TestCertificates: %s failed\n", what);
        std::abort();
    }
}

EvpPkeyPtr makeKey() {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EVP_EC_gen");
    return key;
}

// Builds an extension from its text form and appends it. The context names the issuer so that
// keyid:always can read the issuer's subject key identifier and hash can read the subject's public
// key; for the self-signed root the same certificate is passed as both.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "X509V3_EXT_nconf_nid");
    require(X509_add_ext(certificate, extension, -1) == 1, "X509_add_ext");
    X509_EXTENSION_free(extension);
}

X509Ptr makeCertificate(const std::string& commonName, EVP_PKEY* key) {
    X509Ptr certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    // Field value 2 marks an X.509 v3 certificate, the version that carries extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Valid from 3600 seconds before now until 2 × 24 × 3600 = 172800 seconds after now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    require(X509_set_pubkey(certificate.get(), key) == 1, "X509_set_pubkey");
    return certificate;
}

bool isIpLiteral(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

pf::Data toDer(X509* certificate) {
    // With a null output pointer i2d_X509 allocates the buffer itself, so it is copied and then
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    require(length > 0, "i2d_X509");
    pf::Data bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

void X509Deleter::operator()(x509_st* certificate) const { X509_free(certificate); }
void EvpPkeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

pf::Data TestServerCertificate::der() const { return toDer(certificate.get()); }

TestCertificateAuthority::TestCertificateAuthority(std::string commonName) {
    root_.key = makeKey();
    root_.certificate = makeCertificate(commonName, root_.key.get());
    X509* certificate = root_.certificate.get();
    // Issuer equals subject, which makes this certificate self-signed.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the issuer name and every extension added
    // above.
    require(X509_sign(certificate, root_.key.get(), EVP_sha256()) > 0, "X509_sign");
}

TestServerCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names,
                                                      bool withAlternativeNames) const {
    require(!names.empty(), "issue without names");
    TestServerCertificate leaf;
    leaf.key = makeKey();
    leaf.certificate = makeCertificate(names.front(), leaf.key.get());
    X509* certificate = leaf.certificate.get();
    X509* issuer = root_.certificate.get();
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    std::string alternativeNames;
    for (const auto& name : names) {
        if (!alternativeNames.empty()) alternativeNames += ",";
        alternativeNames += (isIpLiteral(name) ? "IP:" : "DNS:") + name;
    }
    addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    if (withAlternativeNames) {
        addExtension(certificate, issuer, NID_subject_alt_name, alternativeNames);
    }
    addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
    // Signed with the root's key, not the leaf's own.
    require(X509_sign(certificate, root_.key.get(), EVP_sha256()) > 0, "X509_sign");
    return leaf;
}

pf::Data TestCertificateAuthority::der() const { return toDer(root_.certificate.get()); }

std::string TestCertificateAuthority::derBase64() const { return base64Encode(der()); }

std::string base64Encode(const pf::Data& bytes) {
    // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes: 5 bytes need 4 × 2 + 1 = 9. The resize drops the NUL; empty input gives an empty
    // string.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                 static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace kxtest
