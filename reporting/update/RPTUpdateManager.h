#pragma once

// The module for builds distributed outside the public store: it asks the crash-reporting
// service for the app's builds, keeps the list in the standard defaults, decides whether a
// newer build than the running one exists, tells the user with an alert, shows the update
// screen and hands the installation of the newest build to the system. It also records the
// running build's foreground time and first start and may send both with the check. Created
// by the entry object (never started in an App Store build or an app extension); shared; main
// thread only. "checkInProgress", "updateAvailable" and "appVersions" are posted on changes().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "reporting/base/RPTReporterBaseViewController.h"
#include "reporting/update/RPTAppVersionMetaInfo.h"
#include "ui/AlertView.h"

class RPTUpdateManager;
class RPTUpdateViewController;

// Error domain and codes of the update check.
inline constexpr const char* kRPTUpdateErrorDomain = "RPTUpdaterErrorDomain";
enum class RPTUpdateErrorCode : std::int64_t {
    APIServerReturnedInvalidStatus = 1,
    APIServerReturnedInvalidData = 2,
    APIServerReturnedEmptyResponse = 3,
    APIClientCannotCreateConnection = 5,
};

// Names of the change notifications on RPTUpdateManager::changes().
inline constexpr const char* kRPTUpdateCheckInProgressKey = "checkInProgress";
inline constexpr const char* kRPTUpdateAvailableKey = "updateAvailable";
inline constexpr const char* kRPTUpdateAppVersionsKey = "appVersions";

// The host's optional hooks of the update module.
class RPTUpdateManagerDelegate {
public:
    virtual ~RPTUpdateManagerDelegate() = default;
    // Whether the check carries usage data; asked once at start.
    virtual std::optional<bool> updateManagerShouldSendUsageData(RPTUpdateManager&) {
        return std::nullopt;
    }
    // Declared for the host; screens are placed by the module base's showView.
    virtual std::shared_ptr<ui::ViewController> viewControllerForUpdateManager(RPTUpdateManager&) {
        return nullptr;
    }
};

class RPTUpdateManager : public RPTReporterBaseManager,
                         public ui::AlertViewDelegate,
                         public std::enable_shared_from_this<RPTUpdateManager> {
    struct Passkey {};

public:
    // The automatic check interval.
    enum UpdateSetting : std::uint64_t { CheckStartup = 0, CheckDaily = 1, CheckManually = 2 };

    static std::shared_ptr<RPTUpdateManager> create(std::string appIdentifier,
                                                    bool isAppStoreEnvironment);
    RPTUpdateManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment);
    ~RPTUpdateManager() override;

    // Asks the delegate about usage data, checks at launch when due and registers the
    // life-cycle observers (also when the app is not active at launch).
    void startManager() override;
    // Re-shows a pending mandatory alert, then a quiet check.
    void checkForUpdate();
    // One request to the service unless one runs; showFeedback reports the outcome in alerts.
    void checkForUpdateShowFeedback(bool showFeedback);
    // Presents the update screen (not in an App Store build, not twice).
    void showUpdateView();
    // A new update screen (a plain base screen in an App Store build).
    std::shared_ptr<RPTReporterBaseViewController> reporterViewController(bool modal);
    void showCheckForUpdateAlert();
    // Hands the newest build's install manifest to the system; true when it took it.
    bool initiateAppDownload();

    std::shared_ptr<const RPTAppVersionMetaInfo> newestAppVersion() const;
    bool hasNewerMandatoryVersion() const;
    void checkUpdateAvailable();
    const std::string& currentAppVersion() const { return currentAppVersion_; }

    void loadAppCache();
    void saveAppCache();

    const RPTAppVersionList& appVersions() const { return appVersions_; }
    // Stores the list; an empty one becomes the placeholder of this app's running build.
    void setAppVersions(RPTAppVersionList appVersions);
    pf::Date lastCheck() const { return lastCheck_; }
    void setLastCheck(pf::Date lastCheck);

    void reportError(const pf::ErrorPtr& error) override;

    void registerObservers();
    void unregisterObservers();
    void didBecomeActiveActions();
    void didEnterBackgroundActions();

    // Usage tracking of the running build.
    void loadAppVersionUsageData();
    void startUsage();
    void stopUsage();
    void storeUsageTimeForCurrentVersion(double usageTime);
    std::string currentUsageString() const;
    std::string installationDateString() const;
    double currentAppVersionUsageTime() const { return currentAppVersionUsageTime_; }

    void alertViewDidDismissWithButtonIndex(ui::AlertView& alertView, long buttonIndex) override;

    // Properties.
    bool isCheckForUpdateOnLaunch() const { return checkForUpdateOnLaunch_; }
    void setCheckForUpdateOnLaunch(bool check) { checkForUpdateOnLaunch_ = check; }
    bool alwaysShowUpdateReminder() const { return alwaysShowUpdateReminder_; }
    void setAlwaysShowUpdateReminder(bool show) { alwaysShowUpdateReminder_ = show; }
    bool isShowingDirectInstallOption() const { return showDirectInstallOption_; }
    void setShowDirectInstallOption(bool show) { showDirectInstallOption_ = show; }
    bool isUpdateAvailable() const { return updateAvailable_; }
    bool isCheckInProgress() const { return checkInProgress_; }
    bool isUpdateManagerDisabled() const { return disableUpdateManager_; }
    void setDisableUpdateManager(bool disable) { disableUpdateManager_ = disable; }
    std::uint64_t updateSetting() const { return updateSetting_; }
    void setUpdateSetting(std::uint64_t setting) { updateSetting_ = setting; }
    void setDelegate(std::weak_ptr<RPTUpdateManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::optional<std::string>& companyName() const { return companyName_; }
    bool isSendingUsageData() const { return sendUsageData_; }
    const std::shared_ptr<RPTUpdateViewController>& currentReporterViewController() const {
        return currentReporterViewController_;
    }
    void setCurrentReporterViewController(std::shared_ptr<RPTUpdateViewController> controller) {
        currentReporterViewController_ = std::move(controller);
    }

    // Change notifications of the observable properties (delivered synchronously).
    pf::NotificationCenter& changes() { return changes_; }

    // The builds of one answer body: its company, the valid builds that run on the system
    // version (in the answer's order) and how many builds were invalid; nothing when the body
    // is not UTF-8. Pure; used by the answer processing and the fuzz target.
    struct ParsedAnswer {
        std::optional<std::string> companyName;
        bool hasVersions = false;
        RPTAppVersionList versions;
        int invalidCount = 0;
    };
    static std::optional<ParsedAnswer> parseAnswer(const pf::Data& body,
                                                   const std::string& systemVersion);

private:
    bool shouldCheckForUpdates() const;
    void setCheckInProgress(bool inProgress);
    void setUpdateAvailable(bool available);
    void reportErrorWithCode(RPTUpdateErrorCode code, std::string description);
    void handleAnswer(std::optional<pf::Data> data,
                      std::shared_ptr<const pf::HTTPURLResponse> response, pf::ErrorPtr error);
    void connectionDidFinishLoading(const pf::Data& body);
    std::shared_ptr<RPTAppVersionMetaInfo> placeholder() const;

    // Main thread only.
    std::string currentAppVersion_;
    std::shared_ptr<RPTUpdateViewController> currentReporterViewController_;
    bool showFeedback_ = false;
    bool updateAlertShowing_ = false;
    bool sendUsageData_ = true;
    std::string usageDataFile_;
    pf::NotificationCenter::ObserverToken appDidBecomeActiveObserver_;
    pf::NotificationCenter::ObserverToken appDidEnterBackgroundObserver_;
    pf::NotificationCenter::ObserverToken networkDidBecomeReachableObserver_;
    pf::NotificationCenter::ObserverToken willTerminateObserver_;
    pf::NotificationCenter::ObserverToken willResignActiveObserver_;
    bool didStartUpdateProcess_ = false;
    bool didEnterBackgroundState_ = false;
    bool firstStartAfterInstall_ = false;
    std::optional<std::int64_t> versionID_;
    std::optional<std::string> versionUUID_;
    std::string uuid_;
    bool checkForUpdateOnLaunch_ = true;
    bool alwaysShowUpdateReminder_ = true;
    bool showDirectInstallOption_ = false;
    bool updateAvailable_ = false;
    bool checkInProgress_ = false;
    bool disableUpdateManager_ = false;
    std::uint64_t updateSetting_ = CheckStartup;
    std::weak_ptr<RPTUpdateManagerDelegate> delegate_;
    pf::Date lastCheck_;
    RPTAppVersionList appVersions_;
    bool appVersionsSet_ = false;
    double currentAppVersionUsageTime_ = 0;
    std::shared_ptr<pf::URLSessionDataTask> connection_;
    std::uint64_t connectionGeneration_ = 0;
    pf::Date usageStartTimestamp_;
    std::optional<std::string> companyName_;
    std::shared_ptr<ui::AlertView> updateAlert_;
    pf::NotificationCenter changes_;
};
