/*
 * Holds the pinned roots as Base64 text keyed by host pattern, and hands out their DER bytes for a
 * host name. sharedInstance builds the process-wide store once and fills it with the three
 * built-in roots. addCertificate and setCertificates change the table under the mutex, while
 * certificateForDomain works on a copy taken under the lock, so matching and decoding run without
 * holding it. A lookup anchors each pattern to the whole host, stops at the first match in the
 * map's key order, and decodes that entry with the strict decoder, which checks the text itself
 * before handing it to OpenSSL.
 */
#include "sdk/Http/KXTrustedCertificateStore.h"

#include <openssl/evp.h>

#include <vector>

#include "platform/RegularExpression.h"

namespace {

// The pinned roots, Base64 of their DER bytes. Their SHA-256 fingerprints are checked by
// KXTrustedCertificateStore_test.cpp.
constexpr const char* kVeriSignClass3G5 =
    "MIIE0zCCA7ugAwIBAgIQGNrRniZ96LtKIVjNzGs7SjANBgkqhkiG9w0BAQUFADCByjELMAkGA1UEBhMCVVMxFzAV"
    "BgNVBAoTDlZlcmlTaWduLCBJbmMuMR8wHQYDVQQLExZWZXJpU2lnbiBUcnVzdCBOZXR3b3JrMTowOAYDVQQLEzEo"
    "YykgMjAwNiBWZXJpU2lnbiwgSW5jLiAtIEZvciBhdXRob3JpemVkIHVzZSBvbmx5MUUwQwYDVQQDEzxWZXJpU2ln"
    "biBDbGFzcyAzIFB1YmxpYyBQcmltYXJ5IENlcnRpZmljYXRpb24gQXV0aG9yaXR5IC0gRzUwHhcNMDYxMTA4MDAw"
    "MDAwWhcNMzYwNzE2MjM1OTU5WjCByjELMAkGA1UEBhMCVVMxFzAVBgNVBAoTDlZlcmlTaWduLCBJbmMuMR8wHQYD"
    "VQQLExZWZXJpU2lnbiBUcnVzdCBOZXR3b3JrMTowOAYDVQQLEzEoYykgMjAwNiBWZXJpU2lnbiwgSW5jLiAtIEZv"
    "ciBhdXRob3JpemVkIHVzZSBvbmx5MUUwQwYDVQQDEzxWZXJpU2lnbiBDbGFzcyAzIFB1YmxpYyBQcmltYXJ5IENl"
    "cnRpZmljYXRpb24gQXV0aG9yaXR5IC0gRzUwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQCvJAgIKXo1"
    "nmAMqudLO07cfLw8RRy7K+D+KQL5VwijZIUVJ/XxrcgxiV0i6CqqpkKzj/i5Vbext0uz/o9+B1fs70PbZmIVYc9g"
    "DaTY3vjgw2IIPVQT60nKWVSFJuUrjxuf6/WhkcIzSdhDY2pSS9KP6HBRTdGJaXvHcPaz3BJ023tdS1bTlr8Vd6Gw"
    "9KIl8q8ckmcY5fQGBO+QueQA5N06tRn/Arr0PO7gi+s3i+z016zy9vA9r911kTMZHRxAy3QkGSGT2RT+rCpSx4/V"
    "BEnkjWNHiDxpg8v+R70rfk/Fla4OndTRQ8Bnc+MUCH7lP59zuDMKz10/NIeWiu5T6CUVAgMBAAGjgbIwga8wDwYD"
    "VR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwbQYIKwYBBQUHAQwEYTBfoV2gWzBZMFcwVRYJaW1hZ2UvZ2lm"
    "MCEwHzAHBgUrDgMCGgQUj+XTGoasjY5rw8+AatRIGCx7GS4wJRYjaHR0cDovL2xvZ28udmVyaXNpZ24uY29tL3Zz"
    "bG9nby5naWYwHQYDVR0OBBYEFH/TZafC3ey78DAJ80M5+gKvMzEzMA0GCSqGSIb3DQEBBQUAA4IBAQCTJEowX2LP"
    "2BqYLz3q3JktvXf2pXkiOOzEp6B4Eq1iDkVwZMXnl2YtmAl+X6/WzChl8gGqCBpH3vn5fJJaCGkgDdk+bW48DW7Y"
    "5gaRQBi5+MHt39tBquCWIMnNZBU4gcmU7qKEKQsTb47bDN0lAtukixlE0kF6BWlKWE9gyn6CagsCqiUXObXbf+eE"
    "ZSqVir2G3l6BFoMtEMze/aiCKm0oHw0LxOXnGiYZ4fQRbxC1lfznQgUy286dUV4otp6F01vvpX1FQHKOtw5rDgb7"
    "MzVIcbidJ4vEZV8NhnacRHr2lVz2XTIIM6RUthg/aFzyQkqFOFSDX9HoLPKsEdao7WNq";

// Each root stays one literal with no line breaks, because decodeBase64Strict rejects any
// character outside the Base64 alphabet.
constexpr const char* kGeoTrustGlobalCA =
    "MIIDVDCCAjygAwIBAgIDAjRWMA0GCSqGSIb3DQEBBQUAMEIxCzAJBgNVBAYTAlVTMRYwFAYDVQQKEw1HZW9UcnVz"
    "dCBJbmMuMRswGQYDVQQDExJHZW9UcnVzdCBHbG9iYWwgQ0EwHhcNMDIwNTIxMDQwMDAwWhcNMjIwNTIxMDQwMDAw"
    "WjBCMQswCQYDVQQGEwJVUzEWMBQGA1UEChMNR2VvVHJ1c3QgSW5jLjEbMBkGA1UEAxMSR2VvVHJ1c3QgR2xvYmFs"
    "IENBMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA2swYYzD99BcjGlZ+W988bDjkcbd4kdS8odhM+KhD"
    "tgPpTSEHCIjaWC9mOSm9BXiLnTjoBbdqfnGk5sRgprDvgOSJKA+eJdbtg/OtppHHmMlCGDUUna2YRpIuT8rxh0PB"
    "FpVXLVDviS2Aelet8u5fa9IAjbkU+BQVNdnARqN7csiRv8lVK83Qlz6cJmTM386DGXHKTubU1XupGc1V3sjs0l44"
    "U+VcT4wt/lAjNvxm5suOpDkZALeVAjmRCw7+OC7RHQWa9k0+bw8HHa8sHo9gOeL6NlMTOdReJivbPagUvTLrGAMo"
    "UgRx5aszPeE4uwc2hGKceeoWMPRfwCvocWvk+QIDAQABo1MwUTAPBgNVHRMBAf8EBTADAQH/MB0GA1UdDgQWBBTA"
    "ephojYn7qwVkDBF9qn1luMrMTjAfBgNVHSMEGDAWgBTAephojYn7qwVkDBF9qn1luMrMTjANBgkqhkiG9w0BAQUF"
    "AAOCAQEANeMpauUvXVSOKVCUn5kaFOSPeCpilKInZ57QzxpeR+nBsqTP3UEaBU6bS+5Kb1VSsyShNwrrZHYqLizz"
    "/Tt1kL/6cdjHPTfStQWVYrmm3ok9Nns4d0iXrKYgjy6myQzCsplFAMfOEVEiIuCl6rYVSAlk6l5PdPcFPseKUgzb"
    "FbS9bZvlxrFUaKnjaZC2mqUPuLk/IH2uSrW4nOQdtqvmlKXBx4Ot2/Unhw4EbNX/3aBd7YdStysVAq45pmp06drE"
    "57xNNB6pXE0zX5IJL4hmXXeXxx12E6nV5fEWCRE11azbJHFwLJhWC9kXtNHjUStedejV0NxPNO3CBWaAocvmMw==";

constexpr const char* kGoDaddyRootG2 =
    "MIIDxTCCAq2gAwIBAgIBADANBgkqhkiG9w0BAQsFADCBgzELMAkGA1UEBhMCVVMxEDAOBgNVBAgTB0FyaXpvbmEx"
    "EzARBgNVBAcTClNjb3R0c2RhbGUxGjAYBgNVBAoTEUdvRGFkZHkuY29tLCBJbmMuMTEwLwYDVQQDEyhHbyBEYWRk"
    "eSBSb290IENlcnRpZmljYXRlIEF1dGhvcml0eSAtIEcyMB4XDTA5MDkwMTAwMDAwMFoXDTM3MTIzMTIzNTk1OVow"
    "gYMxCzAJBgNVBAYTAlVTMRAwDgYDVQQIEwdBcml6b25hMRMwEQYDVQQHEwpTY290dHNkYWxlMRowGAYDVQQKExFH"
    "b0RhZGR5LmNvbSwgSW5jLjExMC8GA1UEAxMoR28gRGFkZHkgUm9vdCBDZXJ0aWZpY2F0ZSBBdXRob3JpdHkgLSBH"
    "MjCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEBAL9xYgjx+lk09xvJGKP3gElY6SKDE6bFIEMBO4Tx5oVJ"
    "nyfq9oQbTqC023CYxzIBsQU+B07u9PpPL1kwIuerGVZr4oAH/PMWdYA5UXvl+TW2dE6pjYIT5LY/qQOD+qK+ihVq"
    "f94Lw7YZFAXK6sOoBJQ7RnwyDfMAZiLIjWltNowRGLfTshxgtDj6AozO091GB94KPutdfMh8+7ArU6SSYmlRJQVh"
    "GkSBjCypQ5Yj36w6gZoOKcUcqeldHraenjAKOc7xiID7S13MMuyFYkMlNAJWJwGRtDtwKj9useiciAF9n9T521Nt"
    "YJ2/LOdYq7hfRvzOxBsDPAnrSTFcaUaz4EcCAwEAAaNCMEAwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMC"
    "AQYwHQYDVR0OBBYEFDqahQcQZyi27/a9BUFuIMGU2g/eMA0GCSqGSIb3DQEBCwUAA4IBAQCZ21151fmXWWcDYfF+"
    "OwYxdS2hII5PZYe096acvNjpL9DbWu7PdIxztDhC2gV7+AJ1uP2lsdeu9tfeE8tTEH6KRtGX+rcuKxGrkLAngPno"
    "n1rpN5+r5N9ss4UXnT3ZJE95kTXWXwTrgIOrmgIttRD02JDHBHNA7XIloKmf7J6raBKZV8aPEjoJpL1E/QYVN8Gb"
    "5DKj7Tjo2GTzLH4U/ALqn83/B2gX2yKQOC16jdFU8WnjXzPKej17CuPKf1855eJ1usV2GDPOLPAvTK33sefOT6jE"
    "m0pUBsV/fdUID+Ic/n4XuKxe9tQWskMJDE32p2u0mYRlynqI4uJEvlz36hz1";

// True when the pattern matches the whole host name, as "SELF MATCHES %@" does.
bool matchesWhole(const std::string& pattern, const std::string& host) {
    // \A and \z anchor at the ends of the text only ("$" would also match before a final
    // line break).
    auto expression = pf::RegularExpression::create("\\A(?:" + pattern + ")\\z");
    // When create gives back nothing, the host counts as not matching. The non-capturing group
    // keeps an alternation inside the anchors: "a|b" becomes "\A(?:a|b)\z", not "\Aa|b\z", which
    // would accept any host starting with a or ending in b.
    return expression && expression->firstMatch(host).has_value();
}

}  // namespace

std::shared_ptr<KXTrustedCertificateStore> KXTrustedCertificateStore::sharedInstance() {
    // A function-local static is initialised once even under concurrent first calls, and loading
    // the roots inside the initialiser means no caller sees the store before they are in.
    static const std::shared_ptr<KXTrustedCertificateStore> instance = [] {
        auto store = std::make_shared<KXTrustedCertificateStore>();
        store->loadCertificates();
        return store;
    }();
    return instance;
}

void KXTrustedCertificateStore::loadCertificates() {
    // Each call takes the lock on its own; an equal pattern replaces what was there, so calling
    // this again adds no duplicates.
    addCertificate(kPortalServicePattern, kVeriSignClass3G5);
    addCertificate(kCloudApplicationPattern, kGeoTrustGlobalCA);
    addCertificate(kApiGatewayPattern, kGoDaddyRootG2);
}

void KXTrustedCertificateStore::addCertificate(std::string pattern, std::string certificateBase64) {
    std::lock_guard lock(mutex_);
    // operator[] inserts or overwrites, so one pattern never holds two roots.
    certificates_[std::move(pattern)] = std::move(certificateBase64);
}

std::optional<pf::Data> KXTrustedCertificateStore::certificateForDomain(
    const std::optional<std::string>& domain) const {
    // An absent host matches nothing; an empty string is still tried against every pattern.
    if (!domain) return std::nullopt;
    // Iterates a copy, so another thread may change the table meanwhile without disturbing this
    // loop. std::map orders keys by pattern text, so with overlapping patterns the
    // lexicographically smallest one decides.
    for (const auto& [pattern, certificate] : certificates()) {
        // The first matching pattern is final: if its text fails strict decoding the answer is
        // nothing, and later patterns are not tried.
        if (matchesWhole(pattern, *domain)) return decodeBase64Strict(certificate);
    }
    return std::nullopt;
}

std::map<std::string, std::string> KXTrustedCertificateStore::certificates() const {
    std::lock_guard lock(mutex_);
    // Returns by value, so no caller holds a reference into the guarded map after the lock is
    // released.
    return certificates_;
}

void KXTrustedCertificateStore::setCertificates(std::map<std::string, std::string> certificates) {
    std::lock_guard lock(mutex_);
    // Replaces the whole table, built-in roots included; an empty map leaves no host pinned.
    certificates_ = std::move(certificates);
}

std::optional<pf::Data> KXTrustedCertificateStore::decodeBase64Strict(const std::string& text) {
    // Strict Base64 comes in groups of four characters, so "AQI" (three) is rejected here before
    // any scan.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            // Padding: at most two characters, and only at the very end.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    // Every four characters decode to at most three bytes, so size / 4 * 3 is enough room; 8
    // characters give 6 bytes.
    pf::Data bytes(text.size() / 4 * 3);
    // An empty text is valid and decodes to no bytes without calling OpenSSL.
    if (text.empty()) return bytes;
    // EVP_DecodeBlock writes three bytes per group, counts padding positions as zero bytes, and
    // returns -1 on input it rejects.
    int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    // A negative result means OpenSSL rejected the text; the size check keeps the subtraction
    // below from wrapping.
    if (length < 0 || static_cast<std::size_t>(length) < padding) return std::nullopt;
    // Dropping one byte per "=" gives the real length: "/w==" decodes to 3 bytes, minus 2 for
    // padding, leaving the single byte 0xff.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}
