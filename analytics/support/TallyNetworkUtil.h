#pragma once

// The analytics SDK's process-wide network state: reachable or not and how (from a
// reachability monitor started once on the calling run loop), the service URLs, the error of
// the last request, and whom the SDK trusts for TLS. The report URL and the trust anchors are
// settings: the environment (KX_TALLY_SERVICE_URL, KX_TALLY_SERVICE_ANCHORS) wins over the
// main bundle's Info values ("TallyServiceURL", "TallyServiceAnchorCertificates"); without
// anchors the system's roots decide, with anchors only they do. Any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Certificate.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"

inline constexpr const char* kTallyNetworkStatusChangedNotification =
    "TallyNetworkStatusChangedNotification";

class TallyNetworkUtil {
    struct Passkey {};

public:
    static constexpr const char* kDefaultServerURL = "https://data.tally-analytics.net/aas.do";
    static constexpr const char* kServiceHostName = "data.tally-analytics.net";
    // Domain of the error setNetworkLikelyNotReachable leaves.
    static constexpr const char* kNetworkErrorDomain = "kCFErrorDomainCFNetwork";

    explicit TallyNetworkUtil(Passkey) {}
    static std::shared_ptr<TallyNetworkUtil> instance();

    static void setLastNetworkOperationError(pf::ErrorPtr error);
    static pf::ErrorPtr lastNetworkOperationError();
    static void setNetworkLikelyNotReachable();
    static bool isNetworkLikelyNotReachable();

    // Starts the monitor of the service's host on the current run loop and reads the initial
    // status (nothing is posted). Once per process.
    static void initNetworkReachability();
    // Applies the status of the monitor that posted the change, then posts
    // "TallyNetworkStatusChangedNotification".
    static void updateNetworkStatus(const pf::Notification& notification);
    static bool isNetworkReachable();
    // 0 no network, 2 Wi-Fi, 3 cellular.
    static std::int32_t networkStatus();

    // The report URL: the one set, else the setting (https only), else the default.
    static std::string serverURL();
    static void setServerURL(const std::optional<std::string>& url);
    static std::string adServerUrl();
    static void setAdServerUrl(const std::string& url);
    static std::string adLogServerUrl();
    static void setAdLogServerUrl(const std::string& url);
    // All three URLs to their https (YES) or plain http (NO) forms.
    static void setSecureTransportEnabledDeprecated(bool enabled);
    static void setAppCloudServerToStaging(bool staging);
    static std::string appCloudServerUrl();

    // The anchors of the setting (Base64 DER, several separated by ","); empty when unset.
    static bool hasAnchorSetting();
    static std::vector<std::shared_ptr<const pf::Certificate>> anchorCertificates();
    // The session delegate every request uses: it evaluates the server's chain (host
    // included) against the anchors, or leaves it to the system's roots.
    static std::shared_ptr<pf::URLSessionDelegate> sessionDelegate();

    // Forgets the monitor, the state and the URLs set (tests).
    static void resetForTesting();
};
