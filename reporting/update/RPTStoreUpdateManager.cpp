/*
 * Runs the store update check: started in an App Store build with the manager enabled, it reacts
 * to the app becoming active and, once the daily or weekly interval has passed, sends a GET lookup
 * for the bundle identifier and country. The JSON answer is reduced to the first result's version
 * and page URL. That version is compared with a baseline kept in user defaults per executable UUID
 * and with a version marked as ignored. A newer version goes to the delegate, then either to an
 * alert whose buttons ignore it, remind later or open the page, or straight to the ignored mark.
 */
#include "reporting/update/RPTStoreUpdateManager.h"

#include <chrono>
#include <cmath>

#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Json.h"
#include "platform/ProcessInfo.h"
#include "platform/URL.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/update/RPTUpdateSupport.h"
#include "ui/Application.h"

namespace {

// These user-defaults keys hold the last check date, the baseline store version, the executable
// UUID that baseline belongs to, and the version not to report again.
constexpr const char* kDateOfLastCheck = "RPTStoreUpdateDateOfLastCheck";
constexpr const char* kLastStoreVersion = "RPTStoreUpdateLastStoreVersion";
constexpr const char* kLastUUID = "RPTStoreUpdateLastUUID";
constexpr const char* kIgnoredVersion = "RPTStoreUpdateIgnoredVersion";
constexpr double kDistantPast = -63114076800.0;

bool isHttpsURL(const std::string& text) {
    auto url = pf::URL::parse(text);
    return url && url->scheme() == "https";
}

// The region of a locale identifier ("de_CH", "en-US", "zh_Hant_TW"): the last part of two
// letters or three digits after the language.
std::optional<std::string> regionOf(const std::string& locale) {
    std::optional<std::string> region;
    std::size_t start = 0;
    bool first = true;
    while (start <= locale.size()) {
        std::size_t end = locale.find_first_of("_-@.", start);
        const std::string part =
            locale.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The first part, the language, is skipped. A later part of two characters, or of three
        // starting with a digit, is taken, the last such part wins, and scanning stops at '@' or
        // '.'. So "zh_Hant_TW" gives TW, "es-419" gives 419, "en_US.UTF-8" gives US and "en" gives
        // none.
        if (!first && (part.size() == 2 ||
                       (part.size() == 3 && std::isdigit(static_cast<unsigned char>(part[0]))))) {
            region = part;
        }
        first = false;
        if (end == std::string::npos || locale[end] == '@' || locale[end] == '.') break;
        start = end + 1;
    }
    return region;
}

}  // namespace

std::string RPTStoreUpdateManager::storeLookupBaseURL() {
    std::optional<std::string> configured =
        pf::ProcessInfo::processInfo().environmentValue("KX_RPT_STORE_URL");
    if (!configured) {
        if (auto value =
                pf::Bundle::mainBundle()->objectForInfoDictionaryKey("RPTStoreLookupURL")) {
            configured = value->stringValue();
        }
    }
    // Only https: what the answer says decides what the app opens.
    if (!configured || !isHttpsURL(*configured)) return kDefaultStoreURL;
    if (!configured->ends_with("/")) *configured += "/";
    return *configured;
}

// The constructor needs a Passkey that only this class can make, so every manager lives in a
// shared_ptr and the weak_from_this captures below work.
std::shared_ptr<RPTStoreUpdateManager> RPTStoreUpdateManager::create(std::string appIdentifier,
                                                                     bool isAppStoreEnvironment) {
    return std::make_shared<RPTStoreUpdateManager>(Passkey{}, std::move(appIdentifier),
                                                   isAppStoreEnvironment);
}

RPTStoreUpdateManager::RPTStoreUpdateManager(Passkey, std::string appIdentifier,
                                             bool isAppStoreEnvironment)
    : RPTReporterBaseManager(std::move(appIdentifier), isAppStoreEnvironment),
      currentUUID_(executableUUID()),
      lastCheck_(kDistantPast),
      userDefaults_(pf::UserDefaults::standard()) {
    const auto languages = pf::Device::profile().preferredLanguages;
    if (!languages.empty()) currentLocale_ = languages.front();
    if (!RPTReporterBundle()) {
        rpt_log::plain(
            "[ReporterSDK] WARNING: ReporterSDKResources.bundle is missing, built in UI "
            "is deactivated!");
    }
}

RPTStoreUpdateManager::~RPTStoreUpdateManager() {
    unregisterObservers();
    if (request_) request_->cancel();
}

bool RPTStoreUpdateManager::shouldCancelProcessing() const {
    return !isAppStoreEnvironment() || !enableStoreUpdateManager_;
}

void RPTStoreUpdateManager::startManager() {
    if (shouldCancelProcessing()) return;
    RPT_INFO("Start UpdateManager");
    auto stored = userDefaults_->objectForKey(kDateOfLastCheck);
    // Without a stored date, lastCheck_ goes back to kDistantPast so the first interval check
    // passes.
    lastCheck_ = stored && stored->dateValue() ? *stored->dateValue() : pf::Date(kDistantPast);
    registerObservers();
    if (ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active) {
        didBecomeActiveActions();
    }
}

void RPTStoreUpdateManager::registerObservers() {
    std::weak_ptr<RPTStoreUpdateManager> weak = weak_from_this();
    RPTObserveBecomingActive(
        [weak] {
            if (auto self = weak.lock()) self->didBecomeActiveActions();
        },
        appDidBecomeActiveObserver_, networkDidBecomeReachableObserver_);
}

void RPTStoreUpdateManager::unregisterObservers() {
    appDidBecomeActiveObserver_.reset();
    networkDidBecomeReachableObserver_.reset();
}

void RPTStoreUpdateManager::didBecomeActiveActions() {
    if (shouldCancelProcessing() || !checkForUpdateOnLaunch_ || !shouldAutoCheckForUpdates())
        return;
    // The check runs a second later as an automatic one, so checkForUpdateManual tests the
    // interval again; a manager destroyed meanwhile skips it.
    pf::DispatchQueue::main()->after(std::chrono::seconds(1), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkForUpdateDelayed();
    });
}

bool RPTStoreUpdateManager::shouldAutoCheckForUpdates() const {
    // The gap is taken as an absolute value, so a last check in the future also counts. With the
    // weekly setting, 6 days gives false and 7 days true; any setting other than daily or weekly
    // never checks automatically.
    const double days = std::fabs(pf::Date::now().timeIntervalSinceDate(lastCheck_)) / 86400.0;
    if (updateSetting_ == CheckDaily) return days >= 1.0;
    if (updateSetting_ == CheckWeekly) return days >= 7.0;
    return false;
}

void RPTStoreUpdateManager::setLastCheck(pf::Date lastCheck) {
    if (lastCheck == lastCheck_) return;
    lastCheck_ = lastCheck;
    userDefaults_->setObject(lastCheck_, kDateOfLastCheck);
    userDefaults_->synchronize();
}

void RPTStoreUpdateManager::checkForUpdateManual(bool manual) {
    if (shouldCancelProcessing() || checkInProgress_) return;
    // The flag is set before the early returns, so a second call meanwhile returns at once; every
    // path that starts no request clears it again.
    checkInProgress_ = true;
    if (!manual && !shouldAutoCheckForUpdates()) {
        RPT_INFO("Update check not needed right now");
        checkInProgress_ = false;
        return;
    }
    // An explicit country code wins over the locale's region, and a locale without a region ends
    // the check before any request.
    std::optional<std::string> country = countryCode_ ? countryCode_ : regionOf(currentLocale_);
    if (!country) {
        RPT_ERROR("Locale returned nil, can't determine the store to use!");
        checkInProgress_ = false;
        return;
    }
    const std::string countryPart = pf::format("&country=%@", rpt_URLEncodedString(*country));
    const std::string bundleIdentifier =
        pf::Bundle::mainBundle()->bundleIdentifier().value_or(std::string());
    const std::string url =
        storeLookupBaseURL() +
        pf::format("lookup?bundleId=%@%@", rpt_URLEncodedString(bundleIdentifier), countryPart);
    RPT_INFO("Sending request to %@", url);
    pf::URLRequest request(pf::URL::parse(url));
    request.setHTTPMethod("GET");
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(std::chrono::seconds(10));
    request.setValue("gzip", "Accept-Encoding");
    if (request.url()) {
        request_ = RPTStartRequest(
            request, [weak = weak_from_this()](std::optional<pf::Data> data,
                                               std::shared_ptr<const pf::HTTPURLResponse>,
                                               pf::ErrorPtr error) {
                auto self = weak.lock();
                if (!self) return;
                // The request and the flag are cleared before the answer is evaluated, so a check
                // started from the delegate or the alert is not refused.
                self->request_.reset();
                self->checkInProgress_ = false;
                if (error) {
                    self->reportError(error);
                    return;
                }
                // An empty body is not evaluated, so the last check date stays unchanged.
                if (!data || data->empty()) return;
                std::string text(data->begin(), data->end());
                RPT_INFO("Received API response: %@", text);
                self->processStoreResponseWithString(text);
            });
    }
    // When the URL did not parse, no request exists and the flag is cleared here; otherwise no
    // later check could start.
    if (!request_) checkInProgress_ = false;
}

RPTStoreUpdateManager::StoreAnswer RPTStoreUpdateManager::answerFromJSON(const pf::Value& json) {
    StoreAnswer answer;
    const pf::Value* results = json.find("results");
    // A missing or empty results array leaves hasResults false. Only the first element is read,
    // and fields missing from it stay empty.
    if (!results || !results->isArray() || results->count() == 0) return answer;
    answer.hasResults = true;
    const pf::Value* first = results->at(0);
    if (const pf::Value* version = first->find("version")) answer.version = version->stringValue();
    if (const pf::Value* url = first->find("trackViewUrl"))
        answer.trackViewUrl = url->stringValue();
    return answer;
}

std::optional<RPTStoreUpdateManager::StoreAnswer> RPTStoreUpdateManager::parseStoreAnswer(
    std::string_view text) {
    auto json = pf::json::read(text);
    if (!json) return std::nullopt;
    return answerFromJSON(*json);
}

bool RPTStoreUpdateManager::processStoreResponseWithString(
    const std::optional<std::string>& responseString) {
    if (!responseString) return false;
    pf::ErrorPtr error;
    auto json = pf::json::read(*responseString, &error);
    // A body that is not JSON returns before the date is set, while any JSON, even without
    // results, counts as a check.
    if (!json) {
        RPT_ERROR("Invalid JSON string. %@", error ? error->description() : std::string());
        return false;
    }
    setLastCheck(pf::Date::now());
    updateAvailable_ = hasNewVersion(*json);
    RPT_INFO("Update available: %i", updateAvailable_ ? 1 : 0);
    if (lastCheckFailed_) {
        RPT_ERROR("Last check failed");
        return false;
    }
    if (updateAvailable_) {
        if (auto delegate = delegate_.lock()) {
            delegate->detectedUpdateFromStoreUpdateManager(*this, newStoreVersion_.value_or(""),
                                                           appStoreURLString_.value_or(""));
        }
        if (updateUIEnabled_ && RPTReporterBundle()) {
            showUpdateAlert();
        } else {
            // Reported once: the same version counts as seen.
            storeIgnoredVersion();
        }
    }
    return true;
}

std::optional<std::string> RPTStoreUpdateManager::ignoredVersion() const {
    return userDefaults_->stringForKey(kIgnoredVersion);
}

void RPTStoreUpdateManager::storeIgnoredVersion() {
    if (!newStoreVersion_) return;
    userDefaults_->setObject(*newStoreVersion_, kIgnoredVersion);
    userDefaults_->synchronize();
}

std::optional<std::string> RPTStoreUpdateManager::lastStoreVersion() {
    auto version = userDefaults_->stringForKey(kLastStoreVersion);
    auto uuid = userDefaults_->stringForKey(kLastUUID);
    // A missing or empty stored UUID keeps the stored version; only a different one clears it.
    if (uuid && !uuid->empty() && *uuid != currentUUID_) {
        // The app was updated: the recorded version belongs to the old executable.
        userDefaults_->setObject(currentUUID_, kLastUUID);
        userDefaults_->removeObjectForKey(kLastStoreVersion);
        userDefaults_->synchronize();
        return std::nullopt;
    }
    return version;
}

bool RPTStoreUpdateManager::hasNewVersion(const pf::Value& dictionary) {
    // The flag stays set unless the answer has results, and processStoreResponseWithString reads
    // it right after.
    lastCheckFailed_ = true;
    const auto last = lastStoreVersion();
    const StoreAnswer answer = answerFromJSON(dictionary);
    if (!answer.hasResults) return false;
    lastCheckFailed_ = false;
    newStoreVersion_ = answer.version;
    appStoreURLString_ = answer.trackViewUrl;
    const auto ignored = ignoredVersion();
    if (ignored) RPT_INFO("Ignored version: %@", *ignored);
    // Version and page are kept even when one is missing, but both are needed to report an update.
    if (!newStoreVersion_ || !appStoreURLString_) return false;
    if (newStoreVersion_ == ignored) return false;
    // A newer answer does not move the baseline, so with baseline 2.0 an answer of 2.1 is reported
    // at each check until it is ignored. Only a compare result of 1 counts as newer.
    if (last) {
        RPT_INFO("Compare new version string %@ with %@", *newStoreVersion_, *last);
        return rpt_versionCompare(*newStoreVersion_, *last) == 1;
    }
    // With no baseline, the answer becomes this executable's baseline and nothing is reported, so
    // the first answer after install or update never alerts.
    userDefaults_->setObject(currentUUID_, kLastUUID);
    userDefaults_->setObject(*newStoreVersion_, kLastStoreVersion);
    userDefaults_->synchronize();
    return false;
}

void RPTStoreUpdateManager::showUpdateAlert() {
    // While an alert is up, a further update is not shown.
    if (updateAlertShowing_) return;
    const std::string versionText =
        pf::format("%@ %@", RPTReporterLocalizedString(std::string("UpdateVersion")),
                   newStoreVersion_.value_or(""));
    // The cancel button ignores the version; of the other buttons, the first reminds later and the
    // second opens the page.
    alert_ = ui::AlertView::create(
        RPTReporterLocalizedString(std::string("UpdateAvailable")),
        RPTReporterLocalizedFormat("UpdateAlertTextWithAppVersion", versionText), weak_from_this(),
        RPTReporterLocalizedString(std::string("UpdateIgnore")),
        {RPTReporterLocalizedString(std::string("UpdateRemindMe")),
         RPTReporterLocalizedString(std::string("UpdateShow"))});
    alert_->show();
    updateAlertShowing_ = true;
}

void RPTStoreUpdateManager::alertViewDidDismissWithButtonIndex(ui::AlertView& alertView,
                                                               long buttonIndex) {
    updateAlertShowing_ = false;
    // The local keeps the alert alive for the rest of this handler even though the member is
    // cleared.
    auto keep = std::exchange(alert_, nullptr);
    if (buttonIndex == alertView.cancelButtonIndex()) {
        storeIgnoredVersion();
        return;
    }
    const long firstOther = alertView.firstOtherButtonIndex();
    if (buttonIndex != firstOther + 1) return;  // remind me: nothing
    storeIgnoredVersion();
    // Only an https page is opened: the answer comes from outside.
    if (!appStoreURLString_ || !isHttpsURL(*appStoreURLString_)) {
        RPT_WARNING(
            "The app store page couldn't be opened, since we did not get a valid URL from "
            "the store API.");
        return;
    }
    ui::Application::sharedApplication().openURL(*appStoreURLString_);
}

void RPTStoreUpdateManager::reportError(const pf::ErrorPtr& error) {
    RPT_ERROR("%@", error ? error->description() : std::string());
    lastCheckFailed_ = true;
}
