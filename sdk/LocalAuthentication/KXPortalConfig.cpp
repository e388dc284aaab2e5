/*
 * Holds the process-wide portal settings behind one mutex. A function-local static makes the
 * single shared instance on first use, and its constructor fills in the start values through
 * resetForTesting. Each getter and setter takes the same lock for one read or one write of one
 * member. Getters return the optional by value, so a caller never keeps a reference into the
 * guarded state.
 */
#include "sdk/LocalAuthentication/KXPortalConfig.h"

#include <utility>

const char* const DEFAULT_PORTAL_URL = "https://api.kxlighting.com";
const char* const DEFAULT_PORTAL_DISCOVERY_URL = "https://www.kxlighting.com";

std::shared_ptr<KXPortalConfig> KXPortalConfig::sharedInstance() {
    // The language initialises a function-local static once, even when several threads call at the
    // same time, so every call returns the same pointer.
    static const std::shared_ptr<KXPortalConfig> instance =
        std::make_shared<KXPortalConfig>(Passkey{});
    return instance;
}

// Passkey is private to the class, so only sharedInstance can name it, while make_shared can still
// reach this public constructor.
KXPortalConfig::KXPortalConfig(Passkey) { resetForTesting(); }

// Sets both URLs back to their defaults and empties every other setting. Clearing the digest
// function makes the digest response fall back to the client secret.
void KXPortalConfig::resetForTesting() {
    std::lock_guard lock(mutex_);
    portalUrl_ = DEFAULT_PORTAL_URL;
    portalClientId_.reset();
    portalClientSecret_.reset();
    portalAppId_.reset();
    portalRedirectUrl_.reset();
    portalTokenEncryptionKey_.reset();
    portalDiscoveryUrl_ = DEFAULT_PORTAL_DISCOVERY_URL;
    portalDigestFunctionPointer_ = nullptr;
}

// Defines one locked getter and one locked setter for each Text member. The setter moves the new
// value in, so passing an empty optional clears the setting.
#define KX_PORTAL_SETTING(getter, setter, member)         \
    KXPortalConfig::Text KXPortalConfig::getter() const { \
        std::lock_guard lock(mutex_);                     \
        return member;                                    \
    }                                                     \
    void KXPortalConfig::setter(Text value) {             \
        std::lock_guard lock(mutex_);                     \
        member = std::move(value);                        \
    }

KX_PORTAL_SETTING(portalUrl, setPortalUrl, portalUrl_)
KX_PORTAL_SETTING(portalClientId, setPortalClientId, portalClientId_)
KX_PORTAL_SETTING(portalClientSecret, setPortalClientSecret, portalClientSecret_)
KX_PORTAL_SETTING(portalAppId, setPortalAppId, portalAppId_)
KX_PORTAL_SETTING(portalRedirectUrl, setPortalRedirectUrl, portalRedirectUrl_)
KX_PORTAL_SETTING(portalTokenEncryptionKey, setPortalTokenEncryptionKey, portalTokenEncryptionKey_)
KX_PORTAL_SETTING(portalDiscoveryUrl, setPortalDiscoveryUrl, portalDiscoveryUrl_)

#undef KX_PORTAL_SETTING

KXPortalDigestFunction KXPortalConfig::portalDigestFunctionPointer() const {
    std::lock_guard lock(mutex_);
    return portalDigestFunctionPointer_;
}

void KXPortalConfig::setPortalDigestFunctionPointer(KXPortalDigestFunction function) {
    std::lock_guard lock(mutex_);
    portalDigestFunctionPointer_ = function;
}
