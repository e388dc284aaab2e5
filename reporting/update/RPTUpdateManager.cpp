/*
 * Tracks which build of the app is running, fetches the list of published versions from the
 * server, decides whether a newer one is available and offers it through alerts or an update
 * screen. State is kept in user defaults (last check date, cached version list, installed UUID and
 * version ID, company name, installation date) and in a small archive file holding the accumulated
 * usage time of the current build. The constructor loads the cache and the usage data and starts
 * the usage clock. startManager then may schedule a first check and registers life-cycle observers
 * that restart usage and check again on becoming active. A check sends a GET request; handleAnswer
 * filters transport errors and connectionDidFinishLoading parses the JSON, replaces and persists
 * the list, and calls checkUpdateAvailable, whose result drives the alerts.
 */
#include "reporting/update/RPTUpdateManager.h"

#include <chrono>
#include <cmath>

#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Json.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/update/RPTUpdateSupport.h"
#include "reporting/update/RPTUpdateViewController.h"
#include "ui/Application.h"

namespace {

// Keys for the state kept in user defaults; kUsageTimeOfCurrentVersion instead names the entry
// inside the usage archive file.
constexpr const char* kDateOfLastCheck = "RPTUpdateDateOfLastCheck";
constexpr const char* kArrayOfLastCheck = "RPTUpdateArrayOfLastCheck";
constexpr const char* kInstalledUUID = "RPTUpdateInstalledUUID";
constexpr const char* kInstalledVersionID = "RPTUpdateInstalledVersionID";
constexpr const char* kCurrentCompanyName = "RPTUpdateCurrentCompanyName";
constexpr const char* kUsageTimeForUUID = "RPTUpdateUsageTimeForUUID";
constexpr const char* kDateOfVersionInstallation = "RPTUpdateDateOfVersionInstallation";
constexpr const char* kUsageTimeOfCurrentVersion = "RPTUpdateUsageTimeOfCurrentVersion";
// Tags set on the update alert; alertViewDidDismissWithButtonIndex ignores alerts carrying any
// other tag.
constexpr long kAlertTagOptional = 0;
constexpr long kAlertTagMandatory = 2;
// The platform's distant past (year 1), in seconds since 2001.
constexpr double kDistantPast = -63114076800.0;
// The usage file holds one number; anything larger is not ours.
constexpr std::uint64_t kMaxUsageFileBytes = 64 * 1024;

std::shared_ptr<pf::UserDefaults> defaults() { return pf::UserDefaults::standard(); }

// Returns the Info dictionary value for key when it is a string, so a missing or non-string entry
// reads as an empty string.
std::string mainBundleString(std::string_view key) {
    auto value = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    return value && value->string() ? *value->string() : std::string();
}

}  // namespace

// Builds the manager and adds observers for terminate and resign-active that store the usage time
// of this run. The lambdas hold only a weak pointer, so the observers never keep the manager
// alive. These two tokens are not among those cleared by unregisterObservers.
std::shared_ptr<RPTUpdateManager> RPTUpdateManager::create(std::string appIdentifier,
                                                           bool isAppStoreEnvironment) {
    auto manager = std::make_shared<RPTUpdateManager>(Passkey{}, std::move(appIdentifier),
                                                      isAppStoreEnvironment);
    std::weak_ptr<RPTUpdateManager> weak = manager;
    auto stop = [weak](const pf::Notification&) {
        if (auto self = weak.lock()) self->stopUsage();
    };
    auto& center = pf::NotificationCenter::defaultCenter();
    manager->willTerminateObserver_ =
        center.addObserver(ui::ApplicationWillTerminateNotification, nullptr, stop);
    manager->willResignActiveObserver_ =
        center.addObserver(ui::ApplicationWillResignActiveNotification, nullptr, stop);
    return manager;
}

// Member order matters here: uuid_ must be set before loadAppCache compares it with the stored
// UUID, and usageDataFile_ before loadAppVersionUsageData reads it. lastCheck_ starts in the
// distant past, so with no stored date a daily check is due at once.
RPTUpdateManager::RPTUpdateManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment)
    : RPTReporterBaseManager(std::move(appIdentifier), isAppStoreEnvironment),
      currentAppVersion_(mainBundleString("CFBundleVersion")),
      uuid_(executableUUID()),
      lastCheck_(kDistantPast) {
    if (auto stored = defaults()->objectForKey(kDateOfLastCheck); stored && stored->dateValue()) {
        setLastCheck(*stored->dateValue());
    }
    if (!RPTReporterBundle()) {
        rpt_log::plain(
            "[ReporterSDK] WARNING: ReporterSDKResources.bundle is missing, make sure "
            "it is added!");
    }
    usageDataFile_ = rpt_settingsDir() + "/RPTUpdateManager.plist";
    loadAppCache();
    loadAppVersionUsageData();
    startUsage();
}

// The request's completion holds a weak pointer and does nothing once the manager is gone;
// cancelling also stops the transfer itself.
RPTUpdateManager::~RPTUpdateManager() {
    unregisterObservers();
    if (connection_) connection_->cancel();
}

// ---- list and availability -------------------------------------------------------------

std::shared_ptr<const RPTAppVersionMetaInfo> RPTUpdateManager::newestAppVersion() const {
    // The front entry is taken as the newest; checkUpdateAvailable and hasNewerMandatoryVersion
    // both rely on the list being ordered newest first.
    return appVersions_.empty() ? nullptr : appVersions_.front();
}

// Describes the running build (placeholder name, current build number, short version if the bundle
// has one) so the list always has an entry when the server has given none.
std::shared_ptr<RPTAppVersionMetaInfo> RPTUpdateManager::placeholder() const {
    auto info = std::make_shared<RPTAppVersionMetaInfo>();
    info->name = rpt_appName(RPTReporterLocalizedString(std::string("ReportHubNamePlaceholder")));
    info->version = currentAppVersion_;
    if (auto shortVersion =
            pf::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
        shortVersion && shortVersion->string()) {
        info->shortVersion = *shortVersion->string();
    }
    return info;
}

// An empty list is replaced by the placeholder, so after construction appVersions_ is never empty.
// A change is posted on every call, even when the list is unchanged.
void RPTUpdateManager::setAppVersions(RPTAppVersionList appVersions) {
    if (appVersions.empty()) appVersions = {placeholder()};
    appVersions_ = std::move(appVersions);
    appVersionsSet_ = true;
    changes_.post(kRPTUpdateAppVersionsKey, this);
}

void RPTUpdateManager::setCheckInProgress(bool inProgress) {
    checkInProgress_ = inProgress;
    changes_.post(kRPTUpdateCheckInProgressKey, this);
}

void RPTUpdateManager::setUpdateAvailable(bool available) {
    updateAvailable_ = available;
    changes_.post(kRPTUpdateAvailableKey, this);
}

// Compares the newest build number with the running one. Newer on the server (for example "1.3"
// against "1.2") means an update; an older server entry leaves the flag as it is. On equal numbers
// the flag is cleared and the installed binary is identified below.
void RPTUpdateManager::checkUpdateAvailable() {
    auto newest = newestAppVersion();
    if (!newest) return;
    const int order = rpt_versionCompare(newest->version.value_or(""), currentAppVersion_);
    if (order == 1) {
        setUpdateAvailable(true);
        return;
    }
    if (order == -1) return;
    setUpdateAvailable(false);
    // On the first start of a new binary, the entry whose UUIDs include ours is recorded as
    // installed, with its version ID, and saved.
    if (firstStartAfterInstall_) {
        auto record = [this](const RPTAppVersionMetaInfo& installed) {
            versionUUID_ = uuid_;
            versionID_ = installed.versionID;
            saveAppCache();
        };
        if (newest->hasUUID(uuid_)) {
            record(*newest);
            return;
        }
        // Older entries with the same build number are searched; if one of them carries our UUID,
        // the newest entry is a newer binary with that same number, so it counts as an update. The
        // search stops at the first entry with a different build number.
        for (std::size_t i = 1; i < appVersions_.size(); ++i) {
            const auto& info = appVersions_[i];
            if (!info) continue;
            if (info->hasUUID(uuid_)) {
                record(*info);
                setUpdateAvailable(true);
                return;
            }
            if (rpt_versionCompare(info->version.value_or(""), currentAppVersion_) != 0) return;
        }
        return;
    }
    // For a known binary, a server version ID above the recorded one means the same build number
    // was published again, e.g. recorded 41 and newest 42.
    if (versionID_ && newest->versionID && *newest->versionID > *versionID_)
        setUpdateAvailable(true);
}

// Walks from the newest entry down and stops at the running version or anything older; true when
// any entry above it is mandatory. With entries 1.3, 1.2 (mandatory), 1.1 and running 1.1, the
// result is true.
bool RPTUpdateManager::hasNewerMandatoryVersion() const {
    bool result = false;
    for (const auto& info : appVersions_) {
        const std::string version = info->version.value_or("");
        if (version == currentAppVersion_ ||
            rpt_versionCompare(version, currentAppVersion_) == -1) {
            break;
        }
        if (info->mandatory.value_or(false)) result = true;
    }
    return result;
}

// The interval is taken as an absolute value, so a stored date in the future also counts. Daily
// checks are due once 86400 seconds have passed: 30 hours gives 1.25, so true. Any other setting
// returns false.
bool RPTUpdateManager::shouldCheckForUpdates() const {
    switch (updateSetting_) {
        case CheckStartup:
            return true;
        case CheckDaily:
            return std::fabs(lastCheck_.timeIntervalSinceDate(pf::Date::now())) / 86400.0 >= 1.0;
        default:
            return false;
    }
}

// Unchanged dates are not written; each change is flushed to the store at once.
void RPTUpdateManager::setLastCheck(pf::Date lastCheck) {
    if (lastCheck == lastCheck_) return;
    lastCheck_ = lastCheck;
    defaults()->setObject(lastCheck_, kDateOfLastCheck);
    defaults()->synchronize();
}

// ---- persistent state ------------------------------------------------------------------

void RPTUpdateManager::loadAppCache() {
    // A first start is any launch where the stored UUID is missing or differs from the running
    // binary's. versionUUID_ keeps the stored value until checkUpdateAvailable records the new
    // one.
    auto store = defaults();
    auto installedUUID = store->stringForKey(kInstalledUUID);
    firstStartAfterInstall_ = !(installedUUID && *installedUUID == uuid_);
    versionUUID_ = installedUUID;
    versionID_ = store->integerForKey(kInstalledVersionID);
    companyName_ = store->stringForKey(kCurrentCompanyName);
    std::optional<RPTAppVersionList> cached;
    if (auto data = store->dataForKey(kArrayOfLastCheck))
        cached = RPTAppVersionMetaInfo::listFromArchive(*data);
    // An empty cached list gets the placeholder like a missing one: the list is never empty.
    if (cached && !cached->empty()) {
        setAppVersions(std::move(*cached));
        // Availability is computed only from a real cached list, not from the placeholder.
        checkUpdateAvailable();
    } else {
        setAppVersions({});
    }
}

// Only fields that hold a value are written, so an unset one keeps its earlier stored value; a
// failed archive keeps the old list.
void RPTUpdateManager::saveAppCache() {
    auto store = defaults();
    if (companyName_) store->setObject(*companyName_, kCurrentCompanyName);
    if (versionUUID_) store->setObject(*versionUUID_, kInstalledUUID);
    if (versionID_) store->setObject(*versionID_, kInstalledVersionID);
    if (auto archive = RPTAppVersionMetaInfo::archivedList(appVersions_)) {
        store->setObject(*archive, kArrayOfLastCheck);
    }
    store->synchronize();
}

// ---- usage -----------------------------------------------------------------------------

void RPTUpdateManager::loadAppVersionUsageData() {
    // Usage time belongs to one binary. When the stored UUID matches, the total is read from the
    // file; an unreadable or missing file leaves it at 0.
    currentAppVersionUsageTime_ = 0;
    auto store = defaults();
    if (store->stringForKey(kUsageTimeForUUID) == uuid_) {
        if (auto bytes = pf::FileManager::readFile(usageDataFile_, nullptr, kMaxUsageFileBytes)) {
            if (auto archive = pf::KeyedUnarchiver::unarchivedValue(*bytes)) {
                if (const pf::Value* usage = archive->find(kUsageTimeOfCurrentVersion)) {
                    currentAppVersionUsageTime_ = usage->doubleValue().value_or(0);
                }
            }
        }
        return;
    }
    // A new binary: its installation time (seconds since the reference date) and UUID are stored
    // and the usage file is reset to 0.
    store->setObject(pf::Date::now().timeIntervalSinceReferenceDate(), kDateOfVersionInstallation);
    store->setObject(uuid_, kUsageTimeForUUID);
    store->synchronize();
    storeUsageTimeForCurrentVersion(0);
}

// Marks the start of a foreground period; stopUsage measures from here.
void RPTUpdateManager::startUsage() { usageStartTimestamp_ = pf::Date::now(); }

// Adds the time since the last startUsage to the running total and writes it out.
void RPTUpdateManager::stopUsage() {
    const double period = pf::Date::now().timeIntervalSinceDate(usageStartTimestamp_);
    storeUsageTimeForCurrentVersion(period + currentAppVersionUsageTime_);
}

// The in-memory total is updated even when archiving fails.
void RPTUpdateManager::storeUsageTimeForCurrentVersion(double usageTime) {
    if (auto archive = pf::KeyedArchiver::archivedDataWithRootValue(
            pf::Value::makeDictionary({{kUsageTimeOfCurrentVersion, usageTime}}))) {
        // A failed write is not reported; the time of this run is then lost.
        pf::FileManager::writeFileAtomically(usageDataFile_, *archive);
    }
    currentAppVersionUsageTime_ = usageTime;
}

// Rounds up to whole minutes, reported in seconds: 61 s gives ceil(61/60)·60 = "120". Zero or
// negative gives "0".
std::string RPTUpdateManager::currentUsageString() const {
    if (currentAppVersionUsageTime_ > 0) {
        return pf::format("%.0f", std::ceil(currentAppVersionUsageTime_ / 60.0) * 60.0);
    }
    return "0";
}

// The fixed POSIX locale keeps the date format independent of the user's settings. Without a
// stored date (0) today's date is used.
std::string RPTUpdateManager::installationDateString() const {
    static const pf::DateFormatter formatter(
        pf::DateFormatterOptions{.dateFormat = "MM/dd/yyyy", .localeIdentifier = "en_US_POSIX"});
    const double installed = defaults()->doubleForKey(kDateOfVersionInstallation).value_or(0);
    return formatter.stringFromDate(installed == 0 ? pf::Date::now() : pf::Date(installed));
}

// ---- start and life cycle --------------------------------------------------------------

void RPTUpdateManager::startManager() {
    // App store builds skip the check but still get the observers; a disabled manager returns
    // before registering any.
    if (!isAppStoreEnvironment()) {
        if (disableUpdateManager_) return;
        RPT_INFO("Starting UpdateManager");
        // The delegate overrides sendUsageData_ only when it returns a value.
        if (auto delegate = delegate_.lock()) {
            if (auto send = delegate->updateManagerShouldSendUsageData(*this))
                sendUsageData_ = *send;
        }
        const bool active =
            ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active;
        // Launched inactive, the observers still go in: they drive the later checks.
        if (checkForUpdateOnLaunch_ && shouldCheckForUpdates() && active) {
            // The first check runs after one second on the main queue, and only if the manager
            // still exists.
            pf::DispatchQueue::main()->after(std::chrono::seconds(1), [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->checkForUpdate();
            });
        }
    }
    registerObservers();
}

// The background observer is added once; registration for becoming active is left to
// RPTObserveBecomingActive, which receives both tokens.
void RPTUpdateManager::registerObservers() {
    std::weak_ptr<RPTUpdateManager> weak = weak_from_this();
    auto& center = pf::NotificationCenter::defaultCenter();
    if (!appDidEnterBackgroundObserver_) {
        appDidEnterBackgroundObserver_ =
            center.addObserver(ui::ApplicationDidEnterBackgroundNotification, nullptr,
                               [weak](const pf::Notification&) {
                                   if (auto self = weak.lock()) self->didEnterBackgroundActions();
                               });
    }
    RPTObserveBecomingActive(
        [weak] {
            if (auto self = weak.lock()) self->didBecomeActiveActions();
        },
        appDidBecomeActiveObserver_, networkDidBecomeReachableObserver_);
}

// Clears the three life-cycle tokens; the two usage observers from create are kept.
void RPTUpdateManager::unregisterObservers() {
    appDidEnterBackgroundObserver_.reset();
    appDidBecomeActiveObserver_.reset();
    networkDidBecomeReachableObserver_.reset();
}

// Records whether the app is really in the background, so didBecomeActiveActions acts only after a
// true trip to the background and not after a brief inactive spell.
void RPTUpdateManager::didEnterBackgroundActions() {
    didEnterBackgroundState_ =
        ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Background;
}

void RPTUpdateManager::didBecomeActiveActions() {
    if (disableUpdateManager_) return;
    // Set by initiateAppDownload when the system accepted the install URL; cleared before the
    // process ends.
    if (didStartUpdateProcess_) {
        didStartUpdateProcess_ = false;
        // The system installs the new build over this one: the process ends.
        if (!rpt_isPreiOS8Environment()) ui::Application::sharedApplication().terminate();
        return;
    }
    if (!didEnterBackgroundState_) return;
    didEnterBackgroundState_ = false;
    // A new foreground period starts the usage clock again.
    startUsage();
    if (checkForUpdateOnLaunch_ && shouldCheckForUpdates()) checkForUpdate();
}

// ---- checks ----------------------------------------------------------------------------

void RPTUpdateManager::checkForUpdate() {
    if (isAppStoreEnvironment() || disableUpdateManager_) return;
    // A known newer mandatory version is shown at once from the cached state, before the network
    // answer arrives.
    if (updateAvailable_ && hasNewerMandatoryVersion()) showCheckForUpdateAlert();
    checkForUpdateShowFeedback(false);
}

void RPTUpdateManager::checkForUpdateShowFeedback(bool showFeedback) {
    // checkInProgress_ stops overlapping requests. showFeedback_ decides whether errors and the
    // "no update" result appear as alerts.
    if (isAppStoreEnvironment() || checkInProgress_) return;
    showFeedback_ = showFeedback;
    setCheckInProgress(true);
    // A check that is not due ends at once, unless the update screen is visible or the setting is
    // manual (shouldCheckForUpdates is always false for manual).
    if (!currentReporterViewController_ && !shouldCheckForUpdates() &&
        updateSetting_ != CheckManually) {
        RPT_INFO("Update not needed right now");
        setCheckInProgress(false);
        return;
    }
    std::string path =
        pf::format("api/2/apps/%@?format=json&extended=true%@&sdk=%@&sdk_version=%@&uuid=%@",
                   rpt_URLEncodedString(encodedAppIdentifier()), "", "ReporterSDK", "3.6.1", uuid_);
    // Device, system, language, installation date and usage time go out only when sending usage
    // data is allowed.
    if (sendUsageData_) {
        const auto localizations = pf::Bundle::mainBundle()->preferredLocalizations();
        path += pf::format(
            "&app_version=%@&os=iOS&os_version=%@&device=%@&lang=%@&first_start_at=%@&usage_time=%"
            "@",
            rpt_URLEncodedString(mainBundleString("CFBundleVersion")),
            rpt_URLEncodedString(pf::Device::systemVersion()),
            rpt_URLEncodedString(getDevicePlatform()),
            rpt_URLEncodedString(localizations.empty() ? std::string() : localizations.front()),
            rpt_URLEncodedString(installationDateString()),
            rpt_URLEncodedString(currentUsageString()));
    }
    const std::string url = pf::format("%@%@", serverURL(), path);
    RPT_INFO("Sending api request to %@", url);
    pf::URLRequest request(pf::URL::parse(url));
    request.setHTTPMethod("GET");
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(std::chrono::seconds(10));
    request.setValue("Reporter/iOS", "User-Agent");
    request.setValue("gzip", "Accept-Encoding");
    // Each request gets a new generation; the completion drops any answer whose generation no
    // longer matches, so only the latest request is handled.
    const std::uint64_t generation = ++connectionGeneration_;
    if (request.url()) {
        connection_ = RPTStartRequest(
            request, [weak = weak_from_this(), generation](
                         std::optional<pf::Data> data,
                         std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error) {
                auto self = weak.lock();
                if (!self || generation != self->connectionGeneration_) return;  // late
                self->handleAnswer(std::move(data), std::move(response), std::move(error));
            });
    }
    // Also reached when the URL could not be parsed and no request was started.
    if (!connection_) {
        setCheckInProgress(false);
        reportErrorWithCode(RPTUpdateErrorCode::APIClientCannotCreateConnection,
                            "Url Connection could not be created.");
    }
}

void RPTUpdateManager::handleAnswer(std::optional<pf::Data> data,
                                    std::shared_ptr<const pf::HTTPURLResponse> response,
                                    pf::ErrorPtr error) {
    // The request is finished, so its handle is released before any outcome is handled.
    connection_.reset();
    if (error) {
        setCheckInProgress(false);
        reportError(error);
        return;
    }
    // Only 404 is treated as a failed status; other statuses hand their body on to parsing.
    if (response && response->statusCode() == 404) {
        setCheckInProgress(false);
        reportErrorWithCode(RPTUpdateErrorCode::APIServerReturnedInvalidStatus,
                            pf::format("Reporter API received HTTP Status Code %ld", 404L));
        return;
    }
    // A redirect is not followed: its own answer completes the request.
    connectionDidFinishLoading(data.value_or(pf::Data{}));
}

// Returns nullopt only for a body that is not UTF-8. Unreadable JSON or no usable versions array
// gives a result with hasVersions false. Invalid entries are counted and skipped; entries whose
// minimum system is newer than the device's (e.g. "9.0" against "8.4") are dropped silently.
std::optional<RPTUpdateManager::ParsedAnswer> RPTUpdateManager::parseAnswer(
    const pf::Data& body, const std::string& systemVersion) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!pf::text::isValidUtf8(text)) return std::nullopt;
    ParsedAnswer parsed;
    auto json = pf::json::read(text);
    if (!json) return parsed;
    if (const pf::Value* company = json->find("company"))
        parsed.companyName = company->stringValue();
    const pf::Value* versions = json->find("versions");
    if (!versions || !versions->isArray() || versions->count() == 0) return parsed;
    parsed.hasVersions = true;
    for (const pf::Value& entry : *versions->array()) {
        auto info = RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(entry);
        if (!info->isValid()) {
            ++parsed.invalidCount;
            continue;
        }
        // The device's system is too old for this build.
        if (info->minOSVersion && rpt_versionCompare(*info->minOSVersion, systemVersion) == 1)
            continue;
        parsed.versions.push_back(std::move(info));
    }
    return parsed;
}

// The progress flag is cleared first, so every outcome below leaves no check running.
void RPTUpdateManager::connectionDidFinishLoading(const pf::Data& body) {
    setCheckInProgress(false);
    if (body.empty()) {
        reportErrorWithCode(RPTUpdateErrorCode::APIServerReturnedEmptyResponse,
                            "Server returned an empty response.");
        showFeedback_ = false;
        return;
    }
    auto parsed = parseAnswer(body, pf::Device::systemVersion());
    if (!parsed) return;  // not UTF-8: ends silently
    RPT_INFO("Received API response: %@",
             std::string(reinterpret_cast<const char*>(body.data()), body.size()));
    // Company name and last-check date are updated even when no versions arrive; a missing company
    // clears the name.
    companyName_ = parsed->companyName;
    setLastCheck(pf::Date::now());
    if (!parsed->hasVersions) {
        RPT_WARNING("No versions available for download on ReportHub.");
        return;
    }
    auto newest = newestAppVersion();
    // Kept so a newly appeared newest version can trigger the reminder below.
    const std::string previousNewest = newest ? newest->version.value_or("") : std::string();
    // One error is reported per invalid entry.
    for (int i = 0; i < parsed->invalidCount; ++i) {
        reportErrorWithCode(RPTUpdateErrorCode::APIServerReturnedInvalidData,
                            "Invalid data received from server.");
    }
    // Replacing only a differing list avoids needless change notifications; a list filtered down
    // to nothing becomes the placeholder.
    if (!RPTAppVersionListsEqual(parsed->versions, appVersions_)) setAppVersions(parsed->versions);
    saveAppCache();
    checkUpdateAvailable();
    // The list is never empty here, so newest is never null.
    newest = newestAppVersion();
    const bool newestChanged = newest->version.value_or("") != previousNewest;

    // Builds "name Version 1.2 (34)" from short version 1.2 and build 34; without a short version
    // only "34" is shown.
    if (showFeedback_ && !updateAvailable_) {
        const std::string shortVersion = mainBundleString("CFBundleShortVersionString");
        const std::string shortPart = shortVersion.empty() ? "" : pf::format("%@ ", shortVersion);
        const std::string buildPart =
            shortPart.empty() ? currentAppVersion_ : pf::format("(%@)", currentAppVersion_);
        const std::string line = pf::format(
            "%@ %@ %@%@", newest->name.value_or(""),
            RPTReporterLocalizedString(std::string("UpdateVersion")), shortPart, buildPart);
        ui::AlertView::create(
            RPTReporterLocalizedString(std::string("UpdateNoUpdateAvailableTitle")),
            RPTReporterLocalizedFormat("UpdateNoUpdateAvailableMessage", line), {},
            RPTReporterLocalizedString(std::string("ReporterOK")), {})
            ->show();
    }
    // Shown only when no update screen is open and either reminders are always wanted, the newest
    // version changed, or a newer mandatory version exists.
    if (updateAvailable_ && !currentReporterViewController_ &&
        (alwaysShowUpdateReminder_ || newestChanged || hasNewerMandatoryVersion())) {
        showCheckForUpdateAlert();
    }
    showFeedback_ = false;
}

// Wraps the code and text into an error of the update domain and reports it.
void RPTUpdateManager::reportErrorWithCode(RPTUpdateErrorCode code, std::string description) {
    reportError(
        std::make_shared<pf::Error>(kRPTUpdateErrorDomain, static_cast<std::int64_t>(code),
                                    pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey),
                                                    pf::Value(std::move(description))}}));
}

// Always logged; an alert appears only when feedback was requested, and the flag is then cleared
// so one check shows at most one alert.
void RPTUpdateManager::reportError(const pf::ErrorPtr& error) {
    const std::string description = error ? error->localizedDescription() : std::string();
    RPT_ERROR("%@", description);
    if (!showFeedback_) return;
    ui::AlertView::create(RPTReporterLocalizedString(std::string("UpdateError")), description, {},
                          RPTReporterLocalizedString(std::string("OK")), {})
        ->show();
    showFeedback_ = false;
}

// ---- alerts, screen and installation ---------------------------------------------------

void RPTUpdateManager::showCheckForUpdateAlert() {
    // Only one update alert at a time. The mandatory alert has no cancel button and always offers
    // install; the optional one has Ignore and offers install only when showDirectInstallOption_
    // is set.
    if (isAppStoreEnvironment() || disableUpdateManager_ || updateAlertShowing_) return;
    auto newest = newestAppVersion();
    if (!newest) return;
    const std::string title = RPTReporterLocalizedString(std::string("UpdateAvailable"));
    const std::string show = RPTReporterLocalizedString(std::string("UpdateShow"));
    const std::string install = RPTReporterLocalizedString(std::string("UpdateInstall"));
    if (hasNewerMandatoryVersion()) {
        updateAlert_ = ui::AlertView::create(
            title,
            RPTReporterLocalizedFormat("UpdateAlertMandatoryTextWithAppVersion",
                                       newest->nameAndVersionString()),
            weak_from_this(), std::nullopt, {show, install});
        updateAlert_->setTag(kAlertTagMandatory);
    } else {
        std::vector<std::string> buttons{show};
        if (showDirectInstallOption_) buttons.push_back(install);
        updateAlert_ = ui::AlertView::create(
            title,
            RPTReporterLocalizedFormat("UpdateAlertTextWithAppVersion",
                                       newest->nameAndVersionString()),
            weak_from_this(), RPTReporterLocalizedString(std::string("UpdateIgnore")), buttons);
        updateAlert_->setTag(kAlertTagOptional);
    }
    updateAlert_->show();
    updateAlertShowing_ = true;
}

// The first other button opens the update screen and the next one starts installation; Ignore does
// nothing. keep holds the alert alive until this method returns.
void RPTUpdateManager::alertViewDidDismissWithButtonIndex(ui::AlertView& alertView,
                                                          long buttonIndex) {
    if (alertView.tag() != kAlertTagOptional && alertView.tag() != kAlertTagMandatory) return;
    updateAlertShowing_ = false;
    auto keep = std::exchange(updateAlert_, nullptr);
    const long firstOther = alertView.firstOtherButtonIndex();
    if (buttonIndex == firstOther) {
        showUpdateView();
    } else if (buttonIndex == firstOther + 1) {
        initiateAppDownload();
    }
}

// App store builds get a plain base controller instead of the update screen.
std::shared_ptr<RPTReporterBaseViewController> RPTUpdateManager::reporterViewController(
    bool modal) {
    if (isAppStoreEnvironment()) {
        rpt_log::plain("[ReporterSDK] This should not be called from an app store build!");
        return RPTReporterBaseViewController::initWithModalStyle(modal);
    }
    return RPTUpdateViewController::create(modal, shared_from_this());
}

// Refuses while an update screen is already visible; the screen is told whether the update is
// mandatory.
void RPTUpdateManager::showUpdateView() {
    if (isAppStoreEnvironment()) {
        rpt_log::plain("[ReporterSDK] This should not be called from an app store build!");
        return;
    }
    if (currentReporterViewController_) {
        RPT_INFO("Update view already visible, aborting");
        return;
    }
    if (isPreiOS7Environment()) setBarStyle(1);
    auto screen = reporterViewController(true);
    if (auto update = std::dynamic_pointer_cast<RPTUpdateViewController>(screen)) {
        update->setMandatoryUpdate(hasNewerMandatoryVersion());
    }
    showView(screen);
}

// Builds the manifest URL for the newest version ID (empty when there is none), embeds it
// URL-encoded in an itms-services link and asks the system to open it. A successful open sets
// didStartUpdateProcess_, so the next activation ends the process.
bool RPTUpdateManager::initiateAppDownload() {
    if (isAppStoreEnvironment()) return false;
    if (!updateAvailable_) {
        RPT_WARNING("No update available. Aborting.");
        return false;
    }
    auto newest = newestAppVersion();
    const std::string versionID =
        newest && newest->versionID ? pf::format("%lld", static_cast<long long>(*newest->versionID))
                                    : "";
    const std::string manifest = pf::format("%@api/2/apps/%@/app_versions/%@?format=plist%@",
                                            serverURL(), encodedAppIdentifier(), versionID, "");
    const std::string system = pf::format("itms-services://?action=download-manifest&url=%@",
                                          rpt_URLEncodedString(manifest));
    RPT_INFO("API Server Call: %@, calling iOS with %@", manifest, system);
    const bool opened = ui::Application::sharedApplication().openURL(system);
    RPT_INFO("System returned: %d", opened ? 1 : 0);
    didStartUpdateProcess_ = opened;
    return opened;
}
