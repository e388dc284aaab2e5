/*
 * Holds the SDK's shared entry object and drives its modules. Configuring picks the app
 * identifier, checks it, and on the main thread creates the crash, update, store-update and
 * feedback modules once. startManager then starts the enabled modules, some after a delay on the
 * main queue. The delegate, server URL and debug flag are forwarded to modules that exist. User
 * values are stored in the keychain. Configure must come before startManager, and setting the
 * delegate after the start is reported as an error. An integration ping to the service is sent
 * only outside the App Store.
 */
#include "reporting/RPTReporterManager.h"

#include <chrono>
#include <cstring>

#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/TimeZone.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTKeychainUtils.h"
#include "reporting/base/RPTLog.h"
#include "reporting/base/RPTServiceTrust.h"

namespace {

// The library's version record, kept in a section of its own: format 1, version, build.
struct LibraryInfo {
    std::uint8_t format;
    char version[16];
    char build[16];
};
// All three members are byte-sized, so the record has no padding: 1 + 16 + 16 = 33 bytes.
static_assert(sizeof(LibraryInfo) == 33);
// gnu::used keeps the record in the binary even though only version() and build() read it.
[[gnu::used, gnu::section("rpt_library_info")]] const LibraryInfo kLibraryInfo = {1, "3.6.1", "34"};

}  // namespace

// sharedOrMake returns the existing instance or builds one, and sets created only when it built
// one. So the start reminder is queued once per instance.
std::shared_ptr<RPTReporterManager> RPTReporterManager::sharedReporterManager() {
    bool created = false;
    // The entry object is the only kind that makes itself there.
    auto manager = std::static_pointer_cast<RPTReporterManager>(
        sharedOrMake([] { return std::make_shared<RPTReporterManager>(Passkey{}); }, created));
    if (created) {
        // After the current turn of the main loop: a host that configures and starts in the
        // same turn never hears the reminder.
        std::weak_ptr<RPTReporterManager> weak = manager;
        // The capture is weak, so an instance forgotten before the queued task runs is not kept
        // alive and gets no check.
        pf::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->validateStartManagerIsInvoked();
        });
    }
    return manager;
}

// The shared instance is dropped and debug logging is switched off, so the next test starts from a
// fresh, quiet object.
void RPTReporterManager::resetSharedForTesting() {
    forgetShared();
    rpt_log::setDebugLogActive(false);
}

// The anonymous install id and the App Store flag are read once here. Everything else consults the
// stored flag.
RPTReporterManager::RPTReporterManager(Passkey) {
    installString_ = rpt_appAnonID();
    appStoreEnvironment_ = rpt_isAppStoreEnvironment();
    rpt_log::setDebugLogActive(false);
}

void RPTReporterManager::validateStartManagerIsInvoked() {
    // The reminder is logged only for a valid identifier, outside the App Store, when startManager
    // has not run by then.
    if (validAppIdentifier_ && !appStoreEnvironment_ && !startManagerIsInvoked_) {
        rpt_log::plain(
            "[ReporterSDK] ERROR: You did not call [[RPTReporterManager sharedReporterManager] "
            "startManager] to startup the ReporterSDK! Please do so after setting up all "
            "properties. The SDK is NOT running.");
    }
}

bool RPTReporterManager::checkValidityOfAppIdentifier(
    const std::optional<std::string>& identifier) {
    // A valid identifier has exactly 32 characters, each a lower-case hexadecimal digit. A missing
    // value fails, and so does any upper-case digit.
    if (!identifier || identifier->size() != 32) return false;
    return identifier->find_first_not_of("0123456789abcdef") == std::string::npos;
}

void RPTReporterManager::logInvalidIdentifier(const std::string& name) const {
    // Nothing is logged in the App Store. Any name other than liveIdentifier gets the error text,
    // with the name placed at %@.
    if (appStoreEnvironment_) return;
    if (name == "liveIdentifier") {
        rpt_log::plain(
            "[ReporterSDK] WARNING: The liveIdentifier is invalid! The SDK will be disabled when "
            "deployed to the App Store without setting a valid app identifier!");
    } else {
        rpt_log::plain(pf::format(
            "[ReporterSDK] ERROR: The %@ is invalid! Please use the ReportHub app identifier you "
            "find on the apps website on ReportHub! The SDK is disabled!",
            name));
    }
}

// This overload keeps whatever delegate was set before. Only the identifier changes before the
// modules are set up.
void RPTReporterManager::configureWithIdentifier(const std::string& appIdentifier) {
    appIdentifier_ = appIdentifier;
    initializeModules();
}

void RPTReporterManager::configureWithIdentifier(
    const std::string& appIdentifier, std::weak_ptr<RPTReporterManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
    appIdentifier_ = appIdentifier;
    initializeModules();
}

void RPTReporterManager::configureWithBetaIdentifier(
    const std::string& betaIdentifier, const std::string& liveIdentifier,
    std::weak_ptr<RPTReporterManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
    if (!checkValidityOfAppIdentifier(liveIdentifier)) {
        logInvalidIdentifier("liveIdentifier");
        liveIdentifier_ = liveIdentifier;
    }
    // The App Store flag chooses by default. A delegate that returns a value overrides it. For
    // example, outside the App Store a delegate answering true selects the live identifier.
    bool useLive = appStoreEnvironment_;
    if (auto d = delegate_.lock()) {
        if (auto answer = d->shouldUseLiveIdentifierForReporterManager(*this)) useLive = *answer;
    }
    appIdentifier_ = useLive ? liveIdentifier : betaIdentifier;
    initializeModules();
}

bool RPTReporterManager::isSetUpOnMainThread() const {
    // Outside the main thread the call fails. The error is logged only outside the App Store.
    if (pf::RunLoop::isMainThread()) return true;
    if (!appStoreEnvironment_)
        rpt_log::plain("ERROR: ReporterSDK has to be setup on the main thread!");
    return false;
}

void RPTReporterManager::initializeModules() {
    // Only a completed setup sets this flag. A call that stopped on the thread check or an invalid
    // identifier can therefore be repeated.
    if (managersInitialized_) {
        rpt_log::plain(
            "[ReporterSDK] Warning: The SDK should only be initialized once! This call is "
            "ignored.");
        return;
    }
    // Validity is recorded before the thread check, so startManager's gate follows the most recent
    // identifier even when setup stops here.
    validAppIdentifier_ = checkValidityOfAppIdentifier(appIdentifier_);
    if (!isSetUpOnMainThread()) return;
    // A new setup needs its own startManager call.
    startManagerIsInvoked_ = false;
    if (!validAppIdentifier_) {
        logInvalidIdentifier("app identifier");
        return;
    }
    RPT_INFO("Setup CrashManager");
    crashManager_ = RPTCrashManager::create(appIdentifier_, appStoreEnvironment_);
    // The crash module shares the manager's single service client, created on first use.
    crashManager_->setReportHubClient(reportHubClient());
    crashManager_->setDelegate(delegate_);
    RPT_INFO("Setup UpdateManager");
    updateManager_ = RPTUpdateManager::create(appIdentifier_, appStoreEnvironment_);
    updateManager_->setDelegate(delegate_);
    RPT_INFO("Setup StoreUpdateManager");
    storeUpdateManager_ = RPTStoreUpdateManager::create(appIdentifier_, appStoreEnvironment_);
    // The store-update and update modules get the disable flags the manager holds at this moment.
    storeUpdateManager_->setEnableStoreUpdateManager(enableStoreUpdateManager_);
    updateManager_->setDisableUpdateManager(disableUpdateManager_);
    setUpFeedbackManager();
    if (!appStoreEnvironment_) {
        // If the main bundle's Info dictionary holds an integration start time from the last 10
        // minutes, the integration ping is sent with that time.
        if (auto timestamp = pf::Bundle::mainBundle()->objectForInfoDictionaryKey(
                "RPTIntegrationFlowStartTimestamp");
            timestamp && timestamp->string() &&
            integrationFlowStartedWithTimeString(*timestamp->string())) {
            pingServerForIntegrationStartWorkflowWithTimeString(*timestamp->string(),
                                                                appIdentifier_);
        }
    }
    managersInitialized_ = true;
}

void RPTReporterManager::startManager() {
    // With an invalid identifier, startManager does nothing and logs nothing.
    if (!validAppIdentifier_) return;
    if (startManagerIsInvoked_) {
        rpt_log::plain(
            "[ReporterSDK] Warning: startManager should only be invoked once! This call is "
            "ignored.");
        return;
    }
    // The start flag is set only after the thread check passes. A call from another thread
    // therefore leaves startManager callable again.
    if (!isSetUpOnMainThread()) return;
    RPT_INFO("Starting ReporterManager");
    startManagerIsInvoked_ = true;
    if (!disableCrashManager_ && crashManager_) {
        RPT_INFO("Start CrashManager");
        // The server URL is handed over just before the start, so a URL set after configuring
        // still reaches the module.
        if (serverURL_) crashManager_->setServerURL(*serverURL_);
        crashManager_->startManager();
    }
    // In an app extension only the crash manager runs; the other modules belong to the app.
    if (rpt_isRunningInAppExtension()) return;
    if (enableStoreUpdateManager_ && storeUpdateManager_) {
        RPT_INFO("Start StoreUpdateManager");
        if (serverURL_) storeUpdateManager_->setServerURL(*serverURL_);
        // The module starts 500 ms later through a weak reference. A module released by then is
        // skipped.
        pf::DispatchQueue::main()->after(std::chrono::milliseconds(500),
                                         [module = std::weak_ptr(storeUpdateManager_)] {
                                             if (auto m = module.lock()) m->startManager();
                                         });
    }
    startFeedbackManager();
    // The update module is never started in the App Store or when it is disabled.
    if (!appStoreEnvironment_ && !disableUpdateManager_) invokeStartUpdateManager();
}

void RPTReporterManager::invokeStartUpdateManager() {
    // The flag makes the update module start once, whatever the number of calls.
    if (startUpdateManagerIsInvoked_ || !updateManager_) return;
    startUpdateManagerIsInvoked_ = true;
    RPT_INFO("Start UpdateManager");
    if (serverURL_) updateManager_->setServerURL(*serverURL_);
    pf::DispatchQueue::main()->after(std::chrono::milliseconds(500),
                                     [module = std::weak_ptr(updateManager_)] {
                                         if (auto m = module.lock()) m->startManager();
                                     });
}

void RPTReporterManager::setServerURL(std::optional<std::string> serverURL) {
    // A URL without a trailing slash gets one. An unchanged value then compares equal and returns
    // early.
    if (serverURL && !serverURL->ends_with("/")) serverURL = pf::format("%@/", *serverURL);
    if (serverURL == serverURL_) return;
    serverURL_ = std::move(serverURL);
    if (reportHubClient_) {
        // An existing client is rebased. An absent URL falls back to the service's default.
        reportHubClient_->setBaseURL(serverURL_.value_or(RPTServiceTrust::defaultServerURL()));
    }
}

void RPTReporterManager::setDelegate(std::weak_ptr<RPTReporterManagerDelegate> delegate) {
    // Setting the delegate late is logged outside the App Store, but the new delegate is still
    // applied.
    if (!appStoreEnvironment_ && startManagerIsInvoked_) {
        rpt_log::plain(
            "[ReporterSDK] ERROR: The `delegate` property has to be set before calling "
            "[[RPTReporterManager sharedReporterManager] startManager] !");
    }
    // The locked targets are compared, so the same object, or two expired references, changes
    // nothing.
    if (delegate.lock() == delegate_.lock()) return;
    delegate_ = std::move(delegate);
    if (crashManager_) crashManager_->setDelegate(delegate_);
    if (feedbackManager_) {
        // The feedback module receives the delegate only if it also implements the feedback
        // delegate interface. Otherwise it receives a null delegate.
        feedbackManager_->setDelegate(
            std::dynamic_pointer_cast<RPTFeedbackManagerDelegate>(delegate_.lock()));
    }
    if (updateManager_) updateManager_->setDelegate(delegate_);
}

std::optional<std::string> RPTReporterManager::delegateUserValue(UserField field,
                                                                 RPTReporterBaseManager& module) {
    auto delegate = delegate_.lock();
    if (!delegate) return std::nullopt;
    // Each field asks the matching delegate method. The trailing nullopt covers a value outside
    // the three cases.
    switch (field) {
        case UserField::ID:
            return delegate->userIDForReporterManager(*this, module);
        case UserField::Name:
            return delegate->userNameForReporterManager(*this, module);
        case UserField::Email:
            return delegate->userEmailForReporterManager(*this, module);
    }
    return std::nullopt;
}

std::shared_ptr<ui::ViewController> RPTReporterManager::delegateViewController(
    RPTReporterBaseManager& module) {
    auto delegate = delegate_.lock();
    return delegate ? delegate->viewControllerForReporterManager(*this, module) : nullptr;
}

void RPTReporterManager::setDisableFeedbackManager(bool disable) {
    if (feedbackManager_) feedbackManager_->setDisableFeedbackManager(disable);
    // The flag is stored even without a module, and startFeedbackManager reads it later.
    disableFeedbackManager_ = disable;
}

void RPTReporterManager::setUpFeedbackManager() {
    // The feedback module belongs to the app; an extension never has one.
    if (rpt_isRunningInAppExtension()) return;
    RPT_INFO("Setup FeedbackManager");
    feedbackManager_ = RPTFeedbackManager::create(appIdentifier_, appStoreEnvironment_);
    feedbackManager_->setDelegate(
        std::dynamic_pointer_cast<RPTFeedbackManagerDelegate>(delegate_.lock()));
}

void RPTReporterManager::startFeedbackManager() {
    if (disableFeedbackManager_ || !feedbackManager_) return;
    RPT_INFO("Start FeedbackManager");
    if (serverURL_) feedbackManager_->setServerURL(*serverURL_);
    std::weak_ptr<RPTFeedbackManager> weak = feedbackManager_;
    // The feedback module starts 1 s later. The weak capture skips it if it has been released by
    // then.
    pf::DispatchQueue::main()->after(std::chrono::seconds(1), [weak] {
        if (auto manager = weak.lock()) manager->startManager();
    });
}

void RPTReporterManager::setDebugLogEnabled(bool enabled) {
    debugLogEnabled_ = enabled;
    // The requested value is kept, but the log becomes active only outside the App Store.
    rpt_log::setDebugLogActive(enabled && !appStoreEnvironment_);
}

void RPTReporterManager::modifyKeychainUserValue(const std::optional<std::string>& value,
                                                 const char* key) {
    const std::string service = rpt_keychainReporterSDKServiceName();
    pf::ErrorPtr error;
    // A present value is stored for this device only, readable while the device is unlocked. A
    // storing failure is logged with the error's description.
    if (value) {
        if (!RPTKeychainUtils::storeUsername(std::string(key), value, service, true,
                                             kRPTAccessibleWhenUnlockedThisDeviceOnly, &error)) {
            RPT_ERROR("Couldn't %@ key %@ in the keychain. %@", "update", key,
                      error ? error->description() : std::string());
        }
        return;
    }
    // An absent value deletes the item only if one can be read. Clearing a value that was never
    // stored logs nothing.
    if (!RPTKeychainUtils::getPasswordForUsername(std::string(key), service, &error)) return;
    if (!RPTKeychainUtils::deleteItemForUsername(std::string(key), service, &error)) {
        RPT_ERROR("Couldn't %@ key %@ in the keychain. %@", "delete", key,
                  error ? error->description() : std::string());
    }
}

void RPTReporterManager::setUserID(std::optional<std::string> userID) {
    // Each user setter keeps the value in memory and mirrors it to the keychain under a fixed
    // account.
    userID_ = std::move(userID);
    modifyKeychainUserValue(userID_, "RPTReporterMetaUserID");
}

void RPTReporterManager::setUserName(std::optional<std::string> userName) {
    userName_ = std::move(userName);
    modifyKeychainUserValue(userName_, "RPTReporterMetaUserName");
}

void RPTReporterManager::setUserEmail(std::optional<std::string> userEmail) {
    userEmail_ = std::move(userEmail);
    modifyKeychainUserValue(userEmail_, "RPTReporterMetaUserEmail");
}

std::shared_ptr<RPTReportHubClient> RPTReporterManager::reportHubClient() {
    // The client is created on first use with the current server URL or the default. Later URL
    // changes rebase it in setServerURL.
    if (!reportHubClient_) {
        reportHubClient_ = RPTReportHubClient::initWithBaseURL(
            serverURL_.value_or(RPTServiceTrust::defaultServerURL()));
    }
    return reportHubClient_;
}

void RPTReporterManager::testIdentifier() {
    if (appIdentifier_.empty() || appStoreEnvironment_) return;
    // The current time is written as whole seconds since 1970, with no fraction.
    const std::string now = pf::format("%.0f", pf::Date::now().timeIntervalSince1970());
    pingServerForIntegrationStartWorkflowWithTimeString(now, appIdentifier_);
    // The live identifier is pinged only when one was stored.
    if (liveIdentifier_) pingServerForIntegrationStartWorkflowWithTimeString(now, *liveIdentifier_);
}

std::string RPTReporterManager::version() const {
    // strnlen stops at 16 bytes, so a field that fills all 16 bytes without a NUL is still read
    // within bounds.
    return std::string(kLibraryInfo.version,
                       strnlen(kLibraryInfo.version, sizeof kLibraryInfo.version));
}

std::string RPTReporterManager::build() const {
    return std::string(kLibraryInfo.build, strnlen(kLibraryInfo.build, sizeof kLibraryInfo.build));
}

bool RPTReporterManager::integrationFlowStartedWithTimeString(const std::string& timeString) const {
    // The unquoted Z reads a numeric zone offset. The POSIX locale keeps the parse independent of
    // user settings.
    pf::DateFormatter formatter({.dateFormat = "yyyy-MM-dd'T'HH:mm:ssZ",
                                 .localeIdentifier = "en_US_POSIX",
                                 .timeZone = pf::TimeZone::utc()});
    auto date = formatter.dateFromString(timeString);
    // The result is true only for a parsed time later than 600 seconds ago. An unparsable string,
    // or a time further back, gives false.
    return date && *date > pf::Date::now().byAddingTimeInterval(-600);
}

void RPTReporterManager::pingServerForIntegrationStartWorkflowWithTimeString(
    const std::string& timeString, const std::string& appIdentifier) {
    // No ping is ever sent in the App Store.
    if (appStoreEnvironment_) return;
    const std::string path =
        pf::format("api/3/apps/%@/integration", rpt_encodeAppIdentifier(appIdentifier));
    RPT_INFO("Sending integration workflow ping to %@", path);
    reportHubClient()->postPath(
        path,
        RPTReportHubClient::Parameters{
            {"timestamp", timeString},
            {"sdk", "ReporterSDK"},
            {"sdk_version", "3.6.1"},
            {"bundle_version", pf::Bundle::mainBundle()->buildVersion().value_or("")}},
        [](std::shared_ptr<RPTHTTPOperation> operation, std::optional<pf::Data>, pf::ErrorPtr) {
            // A missing operation or response counts as status 0 and is logged as an unknown
            // error.
            const std::int64_t status =
                operation && operation->response() ? operation->response()->statusCode() : 0;
            switch (status) {
                case 200:
                    RPT_INFO("Ping accepted. Server already knows.");
                    break;
                case 201:
                    RPT_INFO("Ping accepted.");
                    break;
                case 400:
                    RPT_ERROR("App ID not found");
                    break;
                default:
                    RPT_ERROR("Unknown error");
                    break;
            }
        });
}
