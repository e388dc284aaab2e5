/*
 * Keeps the SDK's network state in one process-wide State that is never freed, behind static
 * methods; the object from instance() carries no data. Reachability values are atomics written
 * from initNetworkReachability and from the monitor's change notifications and read without the
 * lock, while the URLs, the last error and the monitor sit under the mutex. Until
 * initNetworkReachability runs, the network counts as reachable with status 0.
 */
#include "analytics/support/TallyNetworkUtil.h"

#include <atomic>
#include <mutex>

#include "analytics/support/TallyReachability.h"
#include "analytics/support/TallyUtil.h"
#include "platform/ServiceTrust.h"
#include "platform/URL.h"

namespace {

constexpr const char* kAdPath = "ad.tally-analytics.net/v12/getAds.do";
constexpr const char* kAdLogPath = "adlog.tally-analytics.net/postAdLog.do";
constexpr const char* kReportPath = "data.tally-analytics.net/aas.do";
constexpr const char* kAppCloudProduction = "https://cloud.tally-analytics.net";
constexpr const char* kAppCloudStaging = "https://cloud-staging.tally-analytics.net";

struct State {
    std::mutex mutex;                                                   // the class lock
    pf::ErrorPtr lastError;                                             // guarded by mutex
    std::optional<std::string> serverURL;                               // guarded by mutex
    std::string adServerUrl = std::string("https://") + kAdPath;        // guarded by mutex
    std::string adLogServerUrl = std::string("https://") + kAdLogPath;  // guarded by mutex
    std::shared_ptr<TallyReachability> hostMonitor;                     // guarded by mutex
    pf::NotificationCenter::ObserverToken observer;                     // guarded by mutex
    bool started = false;                                               // guarded by mutex
    // These three are read without the mutex, which is why they are atomics rather than guarded
    // fields.
    std::atomic<bool> notReachable{false};
    std::atomic<std::int32_t> networkStatus{0};
    std::atomic<bool> useProduction{true};
};

// Every server's chain is evaluated: against the setting's anchors alone, or the system's roots;
// a proposed credential is never taken on its own word. Kept for the process's life.
const pf::ServiceTrust& trust() {
    static const auto* shared =
        new pf::ServiceTrust("KX_TALLY_SERVICE_ANCHORS", "TallyServiceAnchorCertificates");
    return *shared;
}

State& state() {
    static State* shared = new State;  // used by run-loop blocks up to exit
    return *shared;
}

// Maps a monitor status to the stored pair: 0 means unreachable with status 0, 1 gives 2 (Wi-Fi),
// 2 gives 3 (cellular), and any other value leaves the network reachable but with status 0.
void applyStatus(std::int32_t status) {
    auto& s = state();
    s.notReachable = status == 0;
    s.networkStatus = status == 1 ? 2 : status == 2 ? 3 : 0;
}

// "https://<rest>" or "http://<rest>" of a URL without its scheme.
std::string withScheme(bool secure, const char* rest) {
    return std::string(secure ? "https://" : "http://") + rest;
}

}  // namespace

std::shared_ptr<TallyNetworkUtil> TallyNetworkUtil::instance() {
    // Every method is static over state(), so this one instance exists only for callers that want
    // an object.
    static const auto shared = std::make_shared<TallyNetworkUtil>(Passkey{});
    return shared;
}

void TallyNetworkUtil::setLastNetworkOperationError(pf::ErrorPtr error) {
    std::lock_guard lock(state().mutex);
    state().lastError = std::move(error);
}

pf::ErrorPtr TallyNetworkUtil::lastNetworkOperationError() {
    std::lock_guard lock(state().mutex);
    return state().lastError;
}

void TallyNetworkUtil::setNetworkLikelyNotReachable() {
    setLastNetworkOperationError(std::make_shared<pf::Error>(kNetworkErrorDomain, 1));
}

bool TallyNetworkUtil::isNetworkLikelyNotReachable() {
    auto error = lastNetworkOperationError();
    // Likely unreachable when the monitor says so or when the last error has the network domain,
    // whatever its code; storing another error or null clears the second case.
    return !isNetworkReachable() || (error && error->domain() == kNetworkErrorDomain);
}

void TallyNetworkUtil::initNetworkReachability() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second call returns at once, so only one observer and one host monitor exist until
    // resetForTesting.
    if (s.started) return;
    s.observer = pf::NotificationCenter::defaultCenter().addObserver(
        kTallyReachabilityChangedNotification, nullptr,
        [](const pf::Notification& note) { updateNetworkStatus(note); });
    // If the host monitor cannot be made, no change notifications arrive, yet started is still
    // set.
    s.hostMonitor = TallyReachability::tallyReachabilityWithHostName(kServiceHostName);
    if (s.hostMonitor) s.hostMonitor->tallyStartNotifier();
    auto internet = TallyReachability::tallyReachabilityForInternetConnection();
    // The internet-connection monitor serves this one read and is then dropped; without it the
    // status is 0, so the network counts as unreachable.
    const std::int32_t status = internet ? internet->tallyCurrentReachabilityStatus() : 0;
    TallyUtil::logf(2, "initial network status [%d] ========= ", status);
    applyStatus(status);
    s.started = true;
}

void TallyNetworkUtil::updateNetworkStatus(const pf::Notification& notification) {
    // Only monitors post this notification, from their own callback, so the object is a live
    // TallyReachability.
    const auto* monitor = static_cast<const TallyReachability*>(notification.object);
    // A notification without an object is ignored.
    if (!monitor) return;
    {
        std::lock_guard lock(state().mutex);
        const std::int32_t status = monitor->tallyCurrentReachabilityStatus();
        TallyUtil::logf(2, "updated network status [%d] ======== ", status);
        applyStatus(status);
    }
    // The post happens after the lock is released, since observers may call back into methods that
    // take the non-recursive mutex; the address of this static gives a stable non-null sender.
    static const int kClassObject = 0;
    pf::NotificationCenter::defaultCenter().post(kTallyNetworkStatusChangedNotification,
                                                 &kClassObject);
}

bool TallyNetworkUtil::isNetworkReachable() { return !state().notReachable; }

std::int32_t TallyNetworkUtil::networkStatus() { return state().networkStatus; }

std::string TallyNetworkUtil::serverURL() {
    {
        std::lock_guard lock(state().mutex);
        // A URL set through setServerURL or setSecureTransportEnabledDeprecated is returned as is,
        // without the https check the setting gets.
        if (state().serverURL) return *state().serverURL;
    }
    if (auto configured = pf::serviceSetting("KX_TALLY_SERVICE_URL", "TallyServiceURL")) {
        auto url = pf::URL::parse(*configured);
        if (url && url->scheme() == "https") return *configured;
    }
    return kDefaultServerURL;
}

void TallyNetworkUtil::setServerURL(const std::optional<std::string>& url) {
    std::lock_guard lock(state().mutex);
    state().serverURL = url;
}

std::string TallyNetworkUtil::adServerUrl() {
    std::lock_guard lock(state().mutex);
    return state().adServerUrl;
}

void TallyNetworkUtil::setAdServerUrl(const std::string& url) {
    std::lock_guard lock(state().mutex);
    state().adServerUrl = url;
}

std::string TallyNetworkUtil::adLogServerUrl() {
    std::lock_guard lock(state().mutex);
    return state().adLogServerUrl;
}

void TallyNetworkUtil::setAdLogServerUrl(const std::string& url) {
    std::lock_guard lock(state().mutex);
    state().adLogServerUrl = url;
}

void TallyNetworkUtil::setSecureTransportEnabledDeprecated(bool enabled) {
    std::lock_guard lock(state().mutex);
    // From here on the stored report URL wins in serverURL over the setting.
    state().serverURL = withScheme(enabled, kReportPath);
    state().adServerUrl = withScheme(enabled, kAdPath);
    state().adLogServerUrl = withScheme(enabled, kAdLogPath);
}

void TallyNetworkUtil::setAppCloudServerToStaging(bool staging) {
    // Atomic, so no lock is taken; appCloudServerUrl reads it without one as well.
    state().useProduction = !staging;
}

std::string TallyNetworkUtil::appCloudServerUrl() {
    return state().useProduction ? kAppCloudProduction : kAppCloudStaging;
}

bool TallyNetworkUtil::hasAnchorSetting() { return trust().hasAnchorSetting(); }

std::vector<std::shared_ptr<const pf::Certificate>> TallyNetworkUtil::anchorCertificates() {
    return trust().anchorCertificates();
}

std::shared_ptr<pf::URLSessionDelegate> TallyNetworkUtil::sessionDelegate() {
    return trust().sessionDelegate();
}

void TallyNetworkUtil::resetForTesting() {
    // The monitor and observer token are moved into these locals, so whatever their destructors do
    // runs after the inner block has released the lock.
    std::shared_ptr<TallyReachability> monitor;
    pf::NotificationCenter::ObserverToken observer;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        monitor = std::move(s.hostMonitor);
        observer = std::move(s.observer);
        s.lastError.reset();
        s.serverURL.reset();
        s.adServerUrl = std::string("https://") + kAdPath;
        s.adLogServerUrl = std::string("https://") + kAdLogPath;
        s.started = false;
        s.notReachable = false;
        s.networkStatus = 0;
        s.useProduction = true;
    }
}
