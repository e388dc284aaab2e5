#pragma once

// The module that, for an app from the public store, asks the store's lookup service which
// version it offers, decides whether that is newer than the one the user runs, tells a
// delegate and offers the store page in an alert. Works only in an App Store build and when
// the host enabled it; created by the entry object, never started in an app extension.
// Shared; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Bundle.h"
#include "platform/Date.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "ui/AlertView.h"

class RPTStoreUpdateManager;

// Told of each update a check finds.
class RPTStoreUpdateManagerDelegate {
public:
    virtual ~RPTStoreUpdateManagerDelegate() = default;
    virtual void detectedUpdateFromStoreUpdateManager(RPTStoreUpdateManager& /*manager*/,
                                                      const std::string& /*newVersion*/,
                                                      const std::string& /*storeURL*/) {}
};

class RPTStoreUpdateManager : public RPTReporterBaseManager,
                              public ui::AlertViewDelegate,
                              public std::enable_shared_from_this<RPTStoreUpdateManager> {
    struct Passkey {};

public:
    // The automatic check interval: daily, weekly, or (any other value) never.
    enum UpdateSetting : std::int64_t { CheckDaily = 0, CheckWeekly = 1, CheckManually = 2 };

    // The lookup service's base URL when none is configured (a placeholder: the host names
    // its store in KX_RPT_STORE_URL or the Info value "RPTStoreLookupURL", https only).
    static constexpr const char* kDefaultStoreURL = "https://store-lookup.invalid/";
    static std::string storeLookupBaseURL();

    static std::shared_ptr<RPTStoreUpdateManager> create(std::string appIdentifier,
                                                         bool isAppStoreEnvironment);
    RPTStoreUpdateManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment);
    ~RPTStoreUpdateManager() override;

    void startManager() override;
    // A manual check, and an automatic one (only when the interval has passed).
    void checkForUpdate() { checkForUpdateManual(true); }
    void checkForUpdateDelayed() { checkForUpdateManual(false); }
    void checkForUpdateManual(bool manual);
    // Evaluates a lookup answer; true when it was usable.
    bool processStoreResponseWithString(const std::optional<std::string>& responseString);
    bool hasNewVersion(const pf::Value& dictionary);
    // The store version recorded for this executable; none after the executable changed.
    std::optional<std::string> lastStoreVersion();
    bool shouldAutoCheckForUpdates() const;
    bool shouldCancelProcessing() const;
    void didBecomeActiveActions();
    void registerObservers();
    void unregisterObservers();
    void showUpdateAlert();
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alertView, long buttonIndex) override;
    void reportError(const pf::ErrorPtr& error) override;

    // The store's answer reduced to what is read: "results" was a non-empty array, and its
    // first element's "version" and "trackViewUrl" texts. Nothing for a body that is not JSON.
    struct StoreAnswer {
        bool hasResults = false;
        std::optional<std::string> version;
        std::optional<std::string> trackViewUrl;
    };
    static std::optional<StoreAnswer> parseStoreAnswer(std::string_view text);
    static StoreAnswer answerFromJSON(const pf::Value& json);

    // Properties.
    std::int64_t updateSetting() const { return updateSetting_; }
    void setUpdateSetting(std::int64_t setting) { updateSetting_ = setting; }
    const std::optional<std::string>& countryCode() const { return countryCode_; }
    void setCountryCode(std::optional<std::string> code) { countryCode_ = std::move(code); }
    bool isCheckingForUpdateOnLaunch() const { return checkForUpdateOnLaunch_; }
    void setCheckForUpdateOnLaunch(bool check) { checkForUpdateOnLaunch_ = check; }
    bool isUpdateUIEnabled() const { return updateUIEnabled_; }
    void setUpdateUIEnabled(bool enabled) { updateUIEnabled_ = enabled; }
    void setDelegate(std::weak_ptr<RPTStoreUpdateManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    bool isUpdateAvailable() const { return updateAvailable_; }
    bool isCheckInProgress() const { return checkInProgress_; }
    pf::Date lastCheck() const { return lastCheck_; }
    void setLastCheck(pf::Date lastCheck);
    bool isStoreUpdateManagerEnabled() const { return enableStoreUpdateManager_; }
    void setEnableStoreUpdateManager(bool enable) { enableStoreUpdateManager_ = enable; }
    // The locale as an identifier ("de_CH", "en-US"); its region is the store's country.
    const std::string& currentLocale() const { return currentLocale_; }
    void setCurrentLocale(std::string locale) { currentLocale_ = std::move(locale); }
    std::shared_ptr<pf::UserDefaults> userDefaults() const { return userDefaults_; }
    void setUserDefaults(std::shared_ptr<pf::UserDefaults> defaults) {
        userDefaults_ = std::move(defaults);
    }
    bool lastCheckFailed() const { return lastCheckFailed_; }

private:
    std::optional<std::string> ignoredVersion() const;
    void storeIgnoredVersion();

    // Main thread only.
    std::optional<std::string> newStoreVersion_;
    std::optional<std::string> appStoreURLString_;
    std::string currentUUID_;
    bool updateAlertShowing_ = false;
    bool lastCheckFailed_ = false;
    pf::NotificationCenter::ObserverToken appDidBecomeActiveObserver_;
    pf::NotificationCenter::ObserverToken networkDidBecomeReachableObserver_;
    bool checkForUpdateOnLaunch_ = true;
    bool updateUIEnabled_ = true;
    bool updateAvailable_ = false;
    bool checkInProgress_ = false;
    bool enableStoreUpdateManager_ = false;
    std::int64_t updateSetting_ = CheckWeekly;
    std::optional<std::string> countryCode_;
    std::weak_ptr<RPTStoreUpdateManagerDelegate> delegate_;
    pf::Date lastCheck_;
    std::string currentLocale_;
    std::shared_ptr<pf::UserDefaults> userDefaults_;
    std::shared_ptr<pf::URLSessionDataTask> request_;
    std::shared_ptr<ui::AlertView> alert_;
};
