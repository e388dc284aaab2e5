#pragma once

// The portal settings of the process: base URLs, OAuth client values, the token key and the
// digest function the embedding application hands in. One shared instance, filled by the
// application on every start and read by the portal code; every member may be called from
// any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Base URLs the settings start from; both are hosts below a pinned portal domain.
extern const char* const DEFAULT_PORTAL_URL;            // "https://api.kxlighting.com"
extern const char* const DEFAULT_PORTAL_DISCOVERY_URL;  // "https://www.kxlighting.com"

// The embedding application's digest routine: user name (the client id), password (always
// null), realm, method ("POST"), request path, nonce, output buffer and its size (33). It
// writes a NUL-terminated answer of at most 32 characters into the buffer.
using KXPortalDigestFunction = void (*)(const char* username, const char* password,
                                        const char* realm, const char* method, const char* path,
                                        const char* nonce, char* output, std::size_t outputSize);

class KXPortalConfig {
    struct Passkey {};

public:
    using Text = std::optional<std::string>;

    // Returns the settings of the process, made on first use with the two default URLs.
    static std::shared_ptr<KXPortalConfig> sharedInstance();

    explicit KXPortalConfig(Passkey);
    KXPortalConfig(const KXPortalConfig&) = delete;
    KXPortalConfig& operator=(const KXPortalConfig&) = delete;

    // Base of every portal path, without a trailing slash.
    Text portalUrl() const;
    void setPortalUrl(Text value);
    // The OAuth client id; the user name of the digest answer.
    Text portalClientId() const;
    void setPortalClientId(Text value);
    // The OAuth client secret; used only when no digest function is set.
    Text portalClientSecret() const;
    void setPortalClientSecret(Text value);
    Text portalAppId() const;
    void setPortalAppId(Text value);
    Text portalRedirectUrl() const;
    void setPortalRedirectUrl(Text value);
    // Key of the stored tokens: its UTF-8 bytes, at most 16.
    Text portalTokenEncryptionKey() const;
    void setPortalTokenEncryptionKey(Text value);
    Text portalDiscoveryUrl() const;
    void setPortalDiscoveryUrl(Text value);
    // Not owned: the function must live as long as the process uses it.
    KXPortalDigestFunction portalDigestFunctionPointer() const;
    void setPortalDigestFunctionPointer(KXPortalDigestFunction function);

    // Puts every setting back to its start value (tests).
    void resetForTesting();

private:
    mutable std::mutex mutex_;
    Text portalUrl_;  // guarded by mutex_, as is every setting below
    Text portalClientId_;
    Text portalClientSecret_;
    Text portalAppId_;
    Text portalRedirectUrl_;
    Text portalTokenEncryptionKey_;
    Text portalDiscoveryUrl_;
    KXPortalDigestFunction portalDigestFunctionPointer_ = nullptr;
};
