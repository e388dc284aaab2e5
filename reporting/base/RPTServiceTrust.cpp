/*
 * Answers the service URL from settings and forwards the anchor questions to one process-wide
 * trust object built on first use.
 */
#include "reporting/base/RPTServiceTrust.h"

#include "platform/ServiceTrust.h"
#include "platform/URL.h"

namespace {

// Kept for the process's life: sessions hold its delegate.
const pf::ServiceTrust& trust() {
    // Allocated with new and never deleted, so it also outlives static destructors while sessions
    // still use its delegate.
    static const auto* shared =
        new pf::ServiceTrust("KX_RPT_SERVICE_ANCHORS", "RPTServiceAnchorCertificates");
    return *shared;
}

}  // namespace

std::string RPTServiceTrust::defaultServerURL() {
    if (auto configured = pf::serviceSetting("KX_RPT_SERVICE_URL", "RPTServiceURL")) {
        auto url = pf::URL::parse(*configured);
        // A setting that does not parse or is not https falls back to the default; a valid one
        // that lacks a trailing slash, such as one ending in "v2", gains one.
        if (url && url->scheme() == "https") {
            return configured->ends_with("/") ? *configured : *configured + "/";
        }
    }
    return kDefaultServerURL;
}

bool RPTServiceTrust::hasAnchorSetting() { return trust().hasAnchorSetting(); }

std::vector<std::shared_ptr<const pf::Certificate>> RPTServiceTrust::anchorCertificates() {
    return trust().anchorCertificates();
}

std::shared_ptr<pf::URLSessionDelegate> RPTServiceTrust::sessionDelegate() {
    return trust().sessionDelegate();
}
