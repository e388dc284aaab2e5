#pragma once

// A web service's settings and the trust in its server, shared by the SDKs that talk to one.
// A setting is read from the environment first (deployments, tests), then from the main bundle's
// Info value (an array of strings joins with ","). Trust anchors are a setting of Base64 DER
// certificates separated by ",": without it the system's roots decide; with it only its
// certificates do, and a setting that names no readable certificate trusts nobody.
// Stateless apart from the settings it reads; any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Certificate.h"
#include "platform/URLSession.h"

namespace pf {

std::optional<std::string> serviceSetting(const char* environmentName, const char* infoKey);

class ServiceTrust {
public:
    // The names of the anchor setting; both must outlive the object (string literals).
    ServiceTrust(const char* anchorsEnvironmentName, const char* anchorsInfoKey);
    ServiceTrust(const ServiceTrust&) = delete;  // its delegate points back at it
    ServiceTrust& operator=(const ServiceTrust&) = delete;

    bool hasAnchorSetting() const;
    // The setting's certificates; empty when it is not set or none reads as a certificate.
    std::vector<std::shared_ptr<const Certificate>> anchorCertificates() const;
    // A session delegate evaluating the server's chain against the anchors when they are set.
    std::shared_ptr<URLSessionDelegate> sessionDelegate() const;

private:
    const char* environmentName_;
    const char* infoKey_;
    std::shared_ptr<URLSessionDelegate> delegate_;
};

}  // namespace pf
