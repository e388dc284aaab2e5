#pragma once

// The reporting SDK's crash module, the one that runs in an app extension: it sets up crash
// capture once per process, turns a capture left by a crashed run into a stored report (files
// in the settings directory and keychain items), may record an app-kill report, and 0.5 s
// after start (and after becoming active or reachable) sends the pending reports one at a time.
// Shared, created by the entry object; main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashcapture/CECrashReport.h"
#include "crashcapture/CECrashReporter.h"
#include "platform/NotificationCenter.h"
#include "platform/URLRequest.h"
#include "reporting/base/RPTReportHubClient.h"
#include "reporting/base/RPTReporterAttachment.h"
#include "reporting/base/RPTReporterBaseManager.h"
#include "reporting/crash/RPTCrashDetails.h"
#include "ui/AlertView.h"

class RPTCrashManager;

// Statuses of the crash manager (stored under "RPTCrashManagerStatus").
enum : std::uint64_t {
    RPTCrashManagerStatusDisabled = 0,
    RPTCrashManagerStatusAlwaysAsk = 1,
    RPTCrashManagerStatusAutoSend = 2,
};

// The error domain of upload failures, and its codes.
inline constexpr const char* kRPTCrashErrorDomain = "RPTCrashReporterErrorDomain";
inline constexpr std::int64_t kRPTCrashAPIAppVersionRejected = 1;
inline constexpr std::int64_t kRPTCrashAPIReceivedEmptyResponse = 2;
inline constexpr std::int64_t kRPTCrashAPIErrorWithStatusCode = 3;

// Posted when the network becomes reachable again; the crash manager then sends.
inline constexpr const char* kRPTReporterNetworkDidBecomeReachable =
    "RPTReporterNetworkDidBecomeReachable";
inline constexpr const char* kRPTApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Code the host runs in the crashing process after the report is written.
struct RPTCrashManagerCallbacks {
    void* context = nullptr;
    void (*handleSignal)(void* context) = nullptr;
};

// The host's optional hooks; every method has a default that does nothing (or answers
// nothing, meaning "not implemented").
class RPTCrashManagerDelegate {
public:
    virtual ~RPTCrashManagerDelegate() = default;
    virtual std::optional<std::string> applicationLogForCrashManager(RPTCrashManager&) {
        return std::nullopt;
    }
    virtual std::shared_ptr<RPTReporterAttachment> attachmentForCrashManager(RPTCrashManager&) {
        return nullptr;
    }
    virtual std::optional<std::string> userNameForCrashManager(RPTCrashManager&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> userEmailForCrashManager(RPTCrashManager&) {
        return std::nullopt;
    }
    virtual void crashManagerWillShowSubmitCrashReportAlert(RPTCrashManager&) {}
    virtual void crashManagerWillCancelSendingCrashReport(RPTCrashManager&) {}
    virtual void crashManagerWillSendCrashReportsAlways(RPTCrashManager&) {}
    virtual void crashManagerWillSendCrashReport(RPTCrashManager&) {}
    virtual void crashManagerDidFailWithError(RPTCrashManager&, const pf::ErrorPtr&) {}
    virtual void crashManagerDidFinishSendingCrashReport(RPTCrashManager&) {}
    virtual std::optional<bool> considerAppNotTerminatedCleanlyReportForCrashManager(
        RPTCrashManager&) {
        return std::nullopt;
    }
};

class RPTCrashManager : public RPTReporterBaseManager,
                        public ui::AlertViewDelegate,
                        public std::enable_shared_from_this<RPTCrashManager> {
    struct Passkey {};

public:
    static std::shared_ptr<RPTCrashManager> create(std::string appIdentifier,
                                                   bool isAppStoreEnvironment);
    RPTCrashManager(Passkey, std::string appIdentifier, bool isAppStoreEnvironment);
    ~RPTCrashManager() override;

    // Status (also written to the standard defaults).
    std::uint64_t crashManagerStatus() const { return crashManagerStatus_; }
    void setCrashManagerStatus(std::uint64_t status);

    // Sets capture up (once per process), converts a pending capture, and schedules sending.
    void startManager() override;

    void setCrashCallbacks(const RPTCrashManagerCallbacks* callbacks);
    void setAlertViewHandler(std::function<void()> handler) {
        alertViewHandler_ = std::move(handler);
    }
    // The user's answer: 0 do not send, 1 send, 2 always send; false for any other.
    bool handleUserInput(std::int64_t input, const std::optional<RPTCrashMetaData>& metaData);
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alertView, long buttonIndex) override;

    // True when a tracer is attached to this process (TracerPid), asked once per process.
    static bool isDebuggerAttached();
    void generateTestCrash();

    std::string userIDForCrashReport() const;
    std::string userNameForCrashReport() const;
    std::string userEmailForCrashReport() const;
    std::string deviceArchitecture() const;
    std::optional<std::string> osBuild() const;

    void setDelegate(std::weak_ptr<RPTCrashManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    void setReportHubClient(std::shared_ptr<RPTReportHubClient> client) {
        reportHubClient_ = std::move(client);
    }
    const std::shared_ptr<RPTReportHubClient>& reportHubClient() const { return reportHubClient_; }
    bool isMachExceptionHandlerEnabled() const { return enableMachExceptionHandler_; }
    void setEnableMachExceptionHandler(bool enable) { enableMachExceptionHandler_ = enable; }
    bool isOnDeviceSymbolicationEnabled() const { return enableOnDeviceSymbolication_; }
    void setEnableOnDeviceSymbolication(bool enable) { enableOnDeviceSymbolication_ = enable; }
    bool isAppNotTerminatingCleanlyDetectionEnabled() const {
        return enableAppNotTerminatingCleanlyDetection_;
    }
    void setEnableAppNotTerminatingCleanlyDetection(bool enable) {
        enableAppNotTerminatingCleanlyDetection_ = enable;
    }
    bool shouldShowAlwaysButton() const { return showAlwaysButton_; }
    void setShowAlwaysButton(bool show) { showAlwaysButton_ = show; }
    bool didCrashInLastSession() const { return didCrashInLastSession_; }
    bool didReceiveMemoryWarningInLastSession() const {
        return didReceiveMemoryWarningInLastSession_;
    }
    const std::shared_ptr<const RPTCrashDetails>& lastSessionCrashDetails() const {
        return lastSessionCrashDetails_;
    }
    double timeintervalCrashInLastSessionOccured() const {
        return timeintervalCrashInLastSessionOccured_;
    }
    const std::string& crashesDir() const { return crashesDir_; }
    const std::shared_ptr<RPTCECrashReporter>& ceCrashReporter() const { return ceCrashReporter_; }
    std::terminate_handler exceptionHandler() const { return exceptionHandler_; }

    // The report store.
    void handleCrashReport();
    void storeMetaDataForCrashReportFilename(const std::string& filename);
    bool persistAttachment(const RPTReporterAttachment& attachment, const std::string& path);
    std::shared_ptr<RPTReporterAttachment> attachmentForCrashReport(const std::string& path) const;
    void persistUserProvidedMetaData(const std::optional<RPTCrashMetaData>& metaData);
    bool hasPendingCrashReport();
    std::optional<std::string> firstNotApprovedCrashReport() const;
    void saveSettings();
    void loadSettings();
    void cleanCrashReportWithFilename(const std::optional<std::string>& path);
    void cleanCrashReports();
    void leavingAppSafely();
    void appEnteredForeground();
    void createCrashReportForAppKill();
    // The name N of a new report: the seconds since the reference date, or the next number
    // that no stored report, companion file or keychain item uses yet.
    std::string newReportName() const;
    static std::string extractAppUUIDs(const RPTCECrashReport& report);

    // Readers of the store's own files, which a torn write may leave in any state: garbage
    // reads as nothing (or, for the meta file, an empty log).
    struct AppKillRecord {
        std::string incidentIdentifier, appVersion, bundleIdentifier, osVersion, deviceModel,
            binaryUUIDs, text;
    };
    static std::optional<std::map<std::string, bool>> approvedReportsFromSettings(
        const pf::Data& data);
    static std::string applicationLogFromMeta(const pf::Data& data);
    static std::optional<AppKillRecord> appKillRecordFromData(const pf::Data& data);
    const std::vector<std::string>& crashFiles() const { return crashFiles_; }
    const std::map<std::string, bool>& approvedCrashReports() const {
        return approvedCrashReports_;
    }

    // The upload.
    void sendNextCrashReport();
    pf::URLRequest requestWithXML(const std::string& xml,
                                  const std::shared_ptr<RPTReporterAttachment>& attachment) const;
    void sendCrashReportWithFilename(const std::string& path, const std::string& xml,
                                     const std::shared_ptr<RPTReporterAttachment>& attachment);

    // Delayed processing: a burst of triggers runs one pass 0.5 s after the last.
    void triggerDelayedProcessing();
    void invokeDelayedProcessing();

    // Tests: whether capture set-up enables the engine (the default) and forgetting that set-up
    // ran in this process.
    static void setCaptureEnabledForTesting(bool enabled);
    static void resetProcessStateForTesting();

private:
    void registerObservers();
    void unregisterObservers();
    void setupCapture();
    void showCrashQuestion();
    // Builds and sends the report at path; false when it could not be read or decoded and was
    // dropped.
    bool sendCrashReportAtPath(const std::string& path);
    void processCompletion(const std::string& path,
                           const std::shared_ptr<RPTHTTPOperation>& operation,
                           const std::optional<pf::Data>& data, const pf::ErrorPtr& error);
    void reportUploadError(const pf::ErrorPtr& error);
    std::shared_ptr<RPTCrashManagerDelegate> delegate() const { return delegate_.lock(); }

    // All main thread.
    std::map<std::string, bool> approvedCrashReports_;
    std::vector<std::string> crashFiles_;
    std::string lastCrashFilename_;
    std::string settingsFile_;
    std::string analyzerInProgressFile_;
    const void* crashCallBacks_ = nullptr;
    bool sendingInProgress_ = false;
    bool isSetup_ = false;
    bool didLogLowMemoryWarning_ = false;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    bool enableMachExceptionHandler_ = false;
    bool enableOnDeviceSymbolication_ = false;
    bool enableAppNotTerminatingCleanlyDetection_ = false;
    bool showAlwaysButton_ = true;
    bool didCrashInLastSession_ = false;
    bool didReceiveMemoryWarningInLastSession_ = false;
    std::uint64_t crashManagerStatus_ = RPTCrashManagerStatusAlwaysAsk;
    std::shared_ptr<const RPTCrashDetails> lastSessionCrashDetails_;
    double timeintervalCrashInLastSessionOccured_ = -1;
    std::weak_ptr<RPTCrashManagerDelegate> delegate_;
    std::shared_ptr<RPTReportHubClient> reportHubClient_;
    std::terminate_handler exceptionHandler_ = nullptr;
    std::shared_ptr<RPTCECrashReporter> ceCrashReporter_;
    std::function<void()> alertViewHandler_;
    std::string crashesDir_;
    std::uint64_t delayedGeneration_ = 0;
    std::shared_ptr<ui::AlertView> alert_;
};
