/*
 * Holds the SDK's process-wide network settings and status in one leaked State, guarded by its
 * mutex, with the reachability flags kept atomic for lock-free reads. initNetworkReachability
 * wires a host monitor and an observer of reachability changes. Each change is mapped through
 * applyStatus and posted again as kTallyNetworkStatusChangedNotification. Server URLs resolve from
 * a stored override, then from an environment variable or main-bundle Info key, then a built-in
 * default. The same setting lookup supplies base64 anchor certificates, which the shared
 * TrustDelegate uses to pin TLS server chains.
 */
#include "analytics/TallyNetworkUtil.h"

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "analytics/TallyReachability.h"
#include "analytics/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/ServerTrust.h"
#include "platform/URL.h"

namespace {

constexpr const char* kAdPath = "ad.tally-analytics.net/v12/getAds.do";
constexpr const char* kAdLogPath = "adlog.tally-analytics.net/postAdLog.do";
constexpr const char* kReportPath = "data.tally-analytics.net/aas.do";
constexpr const char* kAppCloudProduction = "https://cloud.tally-analytics.net";
constexpr const char* kAppCloudStaging = "https://cloud-staging.tally-analytics.net";

struct State {
    std::mutex mutex;  // the class lock
    pf::ErrorPtr lastError;                           // guarded by mutex
    std::optional<std::string> serverURL;             // guarded by mutex
    std::string adServerUrl = std::string("https://") + kAdPath;       // guarded by mutex
    std::string adLogServerUrl = std::string("https://") + kAdLogPath;  // guarded by mutex
    std::shared_ptr<TallyReachability> hostMonitor;   // guarded by mutex
    pf::NotificationCenter::ObserverToken observer;   // guarded by mutex
    bool started = false;                             // guarded by mutex
    std::atomic<bool> notReachable{false};
    std::atomic<std::int32_t> networkStatus{0};
    std::atomic<bool> useProduction{true};
};

State& state() {
    static State* shared = new State;  // used by run-loop blocks up to exit
    return *shared;
}

std::optional<std::string> setting(const char* environmentName, const char* infoKey) {
    // The environment variable wins over the Info key. A string value is returned as is. An array
    // is joined with commas, skipping non-string items, so ["A", 5, "B"] gives "A,B"; an array
    // without strings gives an empty string, which still counts as present.
    if (auto value = pf::ProcessInfo::processInfo().environmentValue(environmentName)) {
        return value;
    }
    if (auto value = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(infoKey)) {
        if (value->string()) return *value->string();
        if (const pf::Array* items = value->array()) {
            std::string joined;
            for (const auto& item : *items) {
                if (!item.string()) continue;
                if (!joined.empty()) joined += ",";
                joined += *item.string();
            }
            return joined;
        }
    }
    return std::nullopt;
}

std::optional<pf::Data> decodeBase64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        // Whitespace is dropped first so wrapped multi-line values decode; what remains must be a
        // non-empty multiple of four characters.
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    }
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    pf::Data out(clean.size() / 4 * 3);
    // EVP_DecodeBlock writes three bytes per four characters, counting padding as zero bytes, and
    // returns -1 on a bad character. So an 8-character input ending in "=" reports 6 bytes and is
    // cut to 5, and one ending in "==" is cut to 4.
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    if (clean.ends_with("==")) size -= 2;
    else if (clean.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

void applyStatus(std::int32_t status) {
    auto& s = state();
    // Status 0 marks the network unreachable. A status of 1 maps to 2 and 2 maps to 3, while any
    // other value maps to 0 and leaves the network marked reachable.
    s.notReachable = status == 0;
    s.networkStatus = status == 1 ? 2 : status == 2 ? 3 : 0;
}

// Evaluates every server's chain: against the setting's anchors alone, or the system's roots.
// A proposed credential is never taken on its own word.
class TrustDelegate : public pf::URLSessionDelegate {
public:
    void didReceiveChallenge(const std::shared_ptr<pf::URLSession>&,
                             const std::shared_ptr<pf::URLAuthenticationChallenge>& challenge,
                             pf::ChallengeCompletion completionHandler) override {
        using Disposition = pf::URLSessionAuthChallengeDisposition;
        const auto& trust = challenge->serverTrust();
        // Without an anchor setting, or for a challenge other than server trust, the system's
        // default handling applies.
        if (!TallyNetworkUtil::hasAnchorSetting() ||
            challenge->authenticationMethod() != pf::kURLAuthenticationMethodServerTrust) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        auto anchors = TallyNetworkUtil::anchorCertificates();
        // A setting that yields no usable certificate cancels the challenge instead of falling
        // back to the system's roots; an array setting with no strings lands here too.
        if (anchors.empty() || !trust) {
            challenge->cancel();
            completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
            return;
        }
        trust->setAnchorCertificates(std::move(anchors));
        // Anchors-only makes the evaluation ignore the system's roots, so only a chain ending at a
        // configured anchor passes.
        trust->setAnchorCertificatesOnly(true);
        const pf::TrustEvaluation evaluation = trust->evaluate();
        // Proceed and Unspecified both count as success. Any other result, or an evaluation that
        // did not complete, cancels the challenge.
        if (evaluation.evaluated && (evaluation.result == pf::TrustResult::Proceed ||
                                     evaluation.result == pf::TrustResult::Unspecified)) {
            completionHandler(Disposition::PerformDefaultHandling, nullptr);
            return;
        }
        challenge->cancel();
        completionHandler(Disposition::CancelAuthenticationChallenge, nullptr);
    }
};

// "https://<rest>" or "http://<rest>" of a URL without its scheme.
std::string withScheme(bool secure, const char* rest) {
    return std::string(secure ? "https://" : "http://") + rest;
}

}  // namespace

std::shared_ptr<TallyNetworkUtil> TallyNetworkUtil::instance() {
    // A function-local static, built once on the first call and shared after that.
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

// True when the reachability flag is down, or when the last recorded error is in
// kNetworkErrorDomain as setNetworkLikelyNotReachable records. Storing any other error, or none,
// clears the second case.
bool TallyNetworkUtil::isNetworkLikelyNotReachable() {
    auto error = lastNetworkOperationError();
    return !isNetworkReachable() || (error && error->domain() == kNetworkErrorDomain);
}

void TallyNetworkUtil::initNetworkReachability() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Repeat calls return here until resetForTesting clears started.
    if (s.started) return;
    // The observer is registered before the host monitor starts, so a change the monitor reports
    // after starting reaches updateNetworkStatus.
    s.observer = pf::NotificationCenter::defaultCenter().addObserver(
        kTallyReachabilityChangedNotification, nullptr,
        [](const pf::Notification& note) { updateNetworkStatus(note); });
    s.hostMonitor = TallyReachability::tallyReachabilityWithHostName(kServiceHostName);
    if (s.hostMonitor) s.hostMonitor->tallyStartNotifier();
    auto internet = TallyReachability::tallyReachabilityForInternetConnection();
    // The initial status comes from a separate internet-connection monitor; if none can be made, 0
    // marks the network unreachable.
    const std::int32_t status = internet ? internet->tallyCurrentReachabilityStatus() : 0;
    TallyUtil::logf(2, "initial network status [%d] ========= ", status);
    applyStatus(status);
    s.started = true;
}

void TallyNetworkUtil::updateNetworkStatus(const pf::Notification& notification) {
    // Only monitors post this notification, from their own callback, so the object is a live
    // TallyReachability.
    const auto* monitor = static_cast<const TallyReachability*>(notification.object);
    if (!monitor) return;
    {
        // Reading and applying the status under the lock keeps two updates from interleaving. The
        // follow-up post happens after the lock is released.
        std::lock_guard lock(state().mutex);
        const std::int32_t status = monitor->tallyCurrentReachabilityStatus();
        TallyUtil::logf(2, "updated network status [%d] ======== ", status);
        applyStatus(status);
    }
    // The address of this static serves as a fixed non-null object for the posted notification.
    static const int kClassObject = 0;
    pf::NotificationCenter::defaultCenter().post(kTallyNetworkStatusChangedNotification,
                                                 &kClassObject);
}

bool TallyNetworkUtil::isNetworkReachable() { return !state().notReachable; }

std::int32_t TallyNetworkUtil::networkStatus() { return state().networkStatus; }

std::string TallyNetworkUtil::serverURL() {
    {
        std::lock_guard lock(state().mutex);
        // An override set by setServerURL or setSecureTransportEnabledDeprecated is returned
        // unchecked, even when it is http.
        if (state().serverURL) return *state().serverURL;
    }
    if (auto configured = setting("KX_TALLY_SERVICE_URL", "TallyServiceURL")) {
        auto url = pf::URL::parse(*configured);
        // A configured URL is used only if it parses with the https scheme. An http value, or one
        // that fails to parse, falls back to kDefaultServerURL.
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
    state().serverURL = withScheme(enabled, kReportPath);
    state().adServerUrl = withScheme(enabled, kAdPath);
    state().adLogServerUrl = withScheme(enabled, kAdLogPath);
}

void TallyNetworkUtil::setAppCloudServerToStaging(bool staging) {
    // Atomic only, with no lock; appCloudServerUrl reads it the same way.
    state().useProduction = !staging;
}

std::string TallyNetworkUtil::appCloudServerUrl() {
    return state().useProduction ? kAppCloudProduction : kAppCloudStaging;
}

bool TallyNetworkUtil::hasAnchorSetting() {
    return setting("KX_TALLY_SERVICE_ANCHORS", "TallyServiceAnchorCertificates").has_value();
}

std::vector<std::shared_ptr<const pf::Certificate>> TallyNetworkUtil::anchorCertificates() {
    std::vector<std::shared_ptr<const pf::Certificate>> anchors;
    auto configured = setting("KX_TALLY_SERVICE_ANCHORS", "TallyServiceAnchorCertificates");
    if (!configured) return anchors;
    std::string_view rest = *configured;
    // Splits on commas, and a trailing comma simply ends the loop. An empty item, bad base64, or
    // bytes that are not a certificate are skipped without error.
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (auto der = decodeBase64(item)) {
            if (auto certificate = pf::Certificate::createWithData(*der)) {
                anchors.push_back(std::move(certificate));
            }
        }
    }
    return anchors;
}

std::shared_ptr<pf::URLSessionDelegate> TallyNetworkUtil::sessionDelegate() {
    // One delegate object is shared by every caller. It holds no state and reads the anchor
    // setting again on each challenge.
    static const auto delegate = std::make_shared<TrustDelegate>();
    return delegate;
}

void TallyNetworkUtil::resetForTesting() {
    std::shared_ptr<TallyReachability> monitor;
    pf::NotificationCenter::ObserverToken observer;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Monitor and observer move into locals declared before the lock, so they are released
        // only after the mutex is unlocked.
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
