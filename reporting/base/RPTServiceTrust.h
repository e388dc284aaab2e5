#pragma once

// Where the reporting SDK's service is and whom it trusts. Both are settings: the environment
// (KX_RPT_SERVICE_URL, KX_RPT_SERVICE_ANCHORS) wins over the main bundle's Info values
// ("RPTServiceURL", "RPTServiceAnchorCertificates"). Without anchors the system's roots decide;
// with anchors only they do. Stateless; any thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/Certificate.h"
#include "platform/URLSession.h"

class RPTServiceTrust {
public:
    RPTServiceTrust() = delete;

    // The service's API base URL when none is configured.
    static constexpr const char* kDefaultServerURL = "https://sdk.reporthub.net/";

    // The configured https base URL ending in "/", else kDefaultServerURL.
    static std::string defaultServerURL();
    // True when an anchor setting is given (then only its certificates are trusted).
    static bool hasAnchorSetting();
    // The anchor certificates of the setting (Base64 DER, several separated by ","); empty
    // when none is set or none reads as a certificate.
    static std::vector<std::shared_ptr<const pf::Certificate>> anchorCertificates();
    // A session delegate that evaluates the server's chain against the anchors (when set).
    static std::shared_ptr<pf::URLSessionDelegate> sessionDelegate();
};
