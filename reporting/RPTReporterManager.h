#pragma once

// The crash-reporting SDK's entry object: the host configures it with its app identifier (32
// lower-case hexadecimal digits), sets switches and starts it once. It creates the modules (here
// the crash manager), hands them the shared service client and the delegate, and in an app
// extension starts only the crash manager. One per process; main thread only.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "reporting/base/RPTReportHubClient.h"
#include "reporting/base/RPTReporterEntry.h"
#include "reporting/crash/RPTCrashManager.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "reporting/update/RPTStoreUpdateManager.h"
#include "reporting/update/RPTUpdateManager.h"

class RPTReporterManager;

// The host's optional hooks; the crash manager's hooks come with it.
class RPTReporterManagerDelegate : public RPTCrashManagerDelegate, public RPTUpdateManagerDelegate {
public:
    virtual std::optional<bool> shouldUseLiveIdentifierForReporterManager(RPTReporterManager&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> userIDForReporterManager(RPTReporterManager&,
                                                                RPTReporterBaseManager&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> userNameForReporterManager(RPTReporterManager&,
                                                                  RPTReporterBaseManager&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> userEmailForReporterManager(RPTReporterManager&,
                                                                   RPTReporterBaseManager&) {
        return std::nullopt;
    }
    // The controller the module's screens are presented on; null: the visible window's root.
    virtual std::shared_ptr<ui::ViewController> viewControllerForReporterManager(
        RPTReporterManager&, RPTReporterBaseManager&) {
        return nullptr;
    }
};

class RPTReporterManager : public RPTReporterEntry,
                           public std::enable_shared_from_this<RPTReporterManager> {
    struct Passkey {};

public:
    // The one manager, created on the first call.
    static std::shared_ptr<RPTReporterManager> sharedReporterManager();
    // Tests: the next sharedReporterManager() makes a new one.
    static void resetSharedForTesting();

    explicit RPTReporterManager(Passkey);
    RPTReporterManager(const RPTReporterManager&) = delete;
    RPTReporterManager& operator=(const RPTReporterManager&) = delete;

    void configureWithIdentifier(const std::string& appIdentifier);
    void configureWithIdentifier(const std::string& appIdentifier,
                                 std::weak_ptr<RPTReporterManagerDelegate> delegate);
    void configureWithBetaIdentifier(const std::string& betaIdentifier,
                                     const std::string& liveIdentifier,
                                     std::weak_ptr<RPTReporterManagerDelegate> delegate);
    // Starts the configured modules, once.
    void startManager();

    const std::optional<std::string>& serverURL() const { return serverURL_; }
    void setServerURL(std::optional<std::string> serverURL);
    void setDelegate(std::weak_ptr<RPTReporterManagerDelegate> delegate);
    std::weak_ptr<RPTReporterManagerDelegate> delegate() const { return delegate_; }

    bool isCrashManagerDisabled() const { return disableCrashManager_; }
    void setDisableCrashManager(bool disable) { disableCrashManager_ = disable; }
    bool isUpdateManagerDisabled() const { return disableUpdateManager_; }
    void setDisableUpdateManager(bool disable) {
        if (updateManager_) updateManager_->setDisableUpdateManager(disable);
        disableUpdateManager_ = disable;
    }
    bool isStoreUpdateManagerEnabled() const { return enableStoreUpdateManager_; }
    void setEnableStoreUpdateManager(bool enable) {
        if (storeUpdateManager_) storeUpdateManager_->setEnableStoreUpdateManager(enable);
        enableStoreUpdateManager_ = enable;
    }
    bool isFeedbackManagerDisabled() const override { return disableFeedbackManager_; }
    void setDisableFeedbackManager(bool disable);
    bool isAppStoreEnvironment() const override { return appStoreEnvironment_; }
    bool isDebugLogEnabled() const { return debugLogEnabled_; }
    void setDebugLogEnabled(bool enabled);

    // Each setter also writes the keychain ("RPTReporterMetaUserID", ...); none removes it.
    void setUserID(std::optional<std::string> userID);
    void setUserName(std::optional<std::string> userName);
    void setUserEmail(std::optional<std::string> userEmail);
    const std::optional<std::string>& userID() const { return userID_; }
    const std::optional<std::string>& userName() const { return userName_; }
    const std::optional<std::string>& userEmail() const { return userEmail_; }

    // Sends the integration ping for the identifiers (not in an App Store build).
    void testIdentifier();
    std::string version() const;
    std::string build() const;

    const std::string& appIdentifier() const { return appIdentifier_; }
    bool isValidAppIdentifier() const { return validAppIdentifier_; }
    const std::shared_ptr<RPTCrashManager>& crashManager() const { return crashManager_; }
    // The feedback module; null in an app extension.
    const std::shared_ptr<RPTFeedbackManager>& feedbackManager() const override {
        return feedbackManager_;
    }
    const std::shared_ptr<RPTUpdateManager>& updateManager() const override {
        return updateManager_;
    }
    const std::shared_ptr<RPTStoreUpdateManager>& storeUpdateManager() const {
        return storeUpdateManager_;
    }
    const std::optional<std::string>& installString() const { return installString_; }
    // The shared client, made on first use.
    std::shared_ptr<RPTReportHubClient> reportHubClient();

    std::optional<std::string> delegateUserValue(UserField field,
                                                 RPTReporterBaseManager& module) override;
    std::shared_ptr<ui::ViewController> delegateViewController(
        RPTReporterBaseManager& module) override;

    // 32 lower-case hexadecimal digits.
    static bool checkValidityOfAppIdentifier(const std::optional<std::string>& identifier);

private:
    void initializeModules();
    void setUpFeedbackManager();
    void startFeedbackManager();
    bool isSetUpOnMainThread() const;
    void logInvalidIdentifier(const std::string& name) const;
    void validateStartManagerIsInvoked();
    void invokeStartUpdateManager();
    void modifyKeychainUserValue(const std::optional<std::string>& value, const char* key);
    bool integrationFlowStartedWithTimeString(const std::string& timeString) const;
    void pingServerForIntegrationStartWorkflowWithTimeString(const std::string& timeString,
                                                             const std::string& appIdentifier);

    // Main thread only.
    std::string appIdentifier_;
    std::optional<std::string> liveIdentifier_;
    bool validAppIdentifier_ = false;
    bool startManagerIsInvoked_ = false;
    bool startUpdateManagerIsInvoked_ = false;
    bool managersInitialized_ = false;
    std::shared_ptr<RPTReportHubClient> reportHubClient_;
    bool disableCrashManager_ = false;
    bool disableUpdateManager_ = false;
    bool enableStoreUpdateManager_ = false;
    bool disableFeedbackManager_ = false;
    bool appStoreEnvironment_ = false;
    bool debugLogEnabled_ = false;
    std::weak_ptr<RPTReporterManagerDelegate> delegate_;
    std::optional<std::string> serverURL_;
    std::shared_ptr<RPTCrashManager> crashManager_;
    std::shared_ptr<RPTFeedbackManager> feedbackManager_;
    std::shared_ptr<RPTUpdateManager> updateManager_;
    std::shared_ptr<RPTStoreUpdateManager> storeUpdateManager_;
    std::optional<std::string> installString_;
    std::optional<std::string> userID_, userName_, userEmail_;
};
