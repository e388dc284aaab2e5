#pragma once

// The SDK's pinned roots: a table from host pattern (a regular expression that must match the
// whole host name, case-sensitively) to one root certificate (Base64 of its DER bytes). Shared
// through sharedInstance(); read from any thread (session delegate queues), written under a
// lock so that tests may add a root while exchanges run.
//
// Example:
//   auto der = KXTrustedCertificateStore::sharedInstance()->certificateForDomain(host);

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

class KXTrustedCertificateStore {
public:
    // The host patterns of the stored roots: every host below the portal's service domain, a
    // cloud application-hosting domain and an API-gateway domain (not the domains themselves).
    static constexpr const char* kPortalServicePattern = ".*\\.kxlighting\\.com";
    static constexpr const char* kCloudApplicationPattern = ".*\\.kxcloudapps\\.com";
    static constexpr const char* kApiGatewayPattern = ".*\\.kxapigateway\\.net";

    // The process-wide store, made once (thread-safely) with init and loadCertificates.
    static std::shared_ptr<KXTrustedCertificateStore> sharedInstance();

    // A store with an empty table.
    KXTrustedCertificateStore() = default;
    KXTrustedCertificateStore(const KXTrustedCertificateStore&) = delete;
    KXTrustedCertificateStore& operator=(const KXTrustedCertificateStore&) = delete;
    virtual ~KXTrustedCertificateStore() = default;

    // Adds the three pinned roots (VeriSign Class 3 G5, GeoTrust Global CA, Go Daddy G2),
    // replacing entries with equal patterns.
    void loadCertificates();
    // Adds the entry or replaces the one with the same pattern. Tests pin their own CA here.
    void addCertificate(std::string pattern, std::string certificateBase64);

    // Returns the DER bytes of the root stored for the first pattern (in table order) that
    // matches the whole host name; nothing for no host, no matching pattern, or a stored text
    // that is not strict Base64.
    virtual std::optional<pf::Data> certificateForDomain(
        const std::optional<std::string>& domain) const;

    std::map<std::string, std::string> certificates() const;
    void setCertificates(std::map<std::string, std::string> certificates);

    // Decodes strict Base64 (the 64-character alphabet, "=" padding only at the end, length a
    // multiple of 4, no line breaks); nothing for any other text.
    static std::optional<pf::Data> decodeBase64Strict(const std::string& text);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> certificates_;  // guarded by mutex_
};
