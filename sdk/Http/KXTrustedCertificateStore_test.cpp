/*
 * Checks the shared store's three roots by SHA-256 fingerprint and subject name, the whole-name,
 * case-sensitive host matching, and, on a fresh store, entry replacement and strict Base64
 * decoding. hexColons turns a digest into the colon-separated uppercase form the expected
 * fingerprints are written in.
 */
#include "sdk/Http/KXTrustedCertificateStore.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Certificate.h"
#include "platform/Crypto.h"

namespace {

std::string hexColons(const pf::Data& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[4];
        // Two hex digits plus the terminating zero fit the four-byte buffer.
        std::snprintf(pair, sizeof pair, "%02X", byte);
        // The separator goes only between bytes, so {0x0A, 0xFF} gives "0A:FF".
        if (!text.empty()) text += ':';
        text += pair;
    }
    return text;
}

TEST(KXTrustedCertificateStoreTest, SharedStoreHoldsThePinnedRoots) {
    struct Case {
        const char* host;
        const char* commonName;
        const char* fingerprint;  // SHA-256 of the DER
    };
    const Case cases[] = {
        {"api.kxlighting.com", "VeriSign Class 3 Public Primary Certification Authority - G5",
         "9A:CF:AB:7E:43:C8:D8:80:D0:6B:26:2A:94:DE:EE:E4:B4:65:99:89:C3:D0:CA:F1:9B:AF:64:05:E4:"
         "1A:B7:DF"},
        {"app.kxcloudapps.com", "GeoTrust Global CA",
         "FF:85:6A:2D:25:1D:CD:88:D3:66:56:F4:50:12:67:98:CF:AB:AA:DE:40:79:9C:72:2D:E4:D2:B5:DB:"
         "36:A7:3A"},
        {"eu.gw.kxapigateway.net", "Go Daddy Root Certificate Authority - G2",
         "45:14:0B:32:47:EB:9C:C8:C5:B4:F0:D7:B5:30:91:F7:32:92:08:9E:6E:5A:63:E2:74:9D:D3:AC:A9:"
         "19:8E:DA"},
    };
    auto store = KXTrustedCertificateStore::sharedInstance();
    // Both calls must return the same pointer, not two stores.
    EXPECT_EQ(store, KXTrustedCertificateStore::sharedInstance());
    // The shared store lives for the whole process, so this count holds only while no other test
    // adds patterns to it.
    EXPECT_EQ(3u, store->certificates().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto der = store->certificateForDomain(std::string(c.host));
        ASSERT_TRUE(der);
        EXPECT_EQ(c.fingerprint, hexColons(pf::crypto::sha256(*der)));
        auto certificate = pf::Certificate::createWithData(*der);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(c.commonName, certificate->subjectCommonName());
    }
}

TEST(KXTrustedCertificateStoreTest, PatternsMatchWholeHostNamesBelowTheDomainOnly) {
    auto store = KXTrustedCertificateStore::sharedInstance();
    // Each host must fail: a bare domain lacks the leading dot, text after the domain or a final
    // line break defeats the \z anchor, uppercase fails the case-sensitive match, a name fused to
    // the domain has no dot, and an address or empty text matches no pattern.
    for (const char* host :
         {"kxlighting.com", "api.kxlighting.com.evil.example", "API.KXLIGHTING.COM",
          "evilkxlighting.com", "api.kxlighting.com\n", "kxapigateway.net", "192.168.1.2", ""}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(store->certificateForDomain(std::string(host)));
    }
    EXPECT_FALSE(store->certificateForDomain(std::nullopt));
    // ".*" spans dots, so a host two levels below the domain still matches.
    EXPECT_TRUE(store->certificateForDomain(std::string("a.b.kxlighting.com")));
}

TEST(KXTrustedCertificateStoreTest, EntriesAreReplacedByPatternAndDecodedStrictly) {
    // A directly constructed store starts empty, unlike the shared one.
    KXTrustedCertificateStore store;
    EXPECT_TRUE(store.certificates().empty());
    EXPECT_FALSE(store.certificateForDomain(std::string("api.kxlighting.com")));
    store.addCertificate(".*\\.example\\.org", "AQID");
    EXPECT_EQ((pf::Data{1, 2, 3}), store.certificateForDomain(std::string("a.example.org")));
    // The same pattern again replaces the entry rather than adding one, and "AQI=" decodes to 3
    // bytes less 1 for padding.
    store.addCertificate(".*\\.example\\.org", "AQI=");
    EXPECT_EQ(1u, store.certificates().size());
    EXPECT_EQ((pf::Data{1, 2}), store.certificateForDomain(std::string("a.example.org")));
    // A line break inside the stored text fails strict decoding, so the lookup gives nothing
    // although the pattern matches.
    store.addCertificate(".*\\.example\\.org", "AQ\nID");
    EXPECT_FALSE(store.certificateForDomain(std::string("a.example.org")));

    // Rejected in turn for: length 3, data after "=", "=" too early, length 5, "-" outside the
    // alphabet, length 6.
    for (const char* text : {"AQI", "AQ=I", "A===", "AQID\n", "AQ-D", "AQI==="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(KXTrustedCertificateStore::decodeBase64Strict(text));
    }
    EXPECT_EQ(pf::Data{}, KXTrustedCertificateStore::decodeBase64Strict(""));
    EXPECT_EQ((pf::Data{0xff}), KXTrustedCertificateStore::decodeBase64Strict("/w=="));
}

}  // namespace
