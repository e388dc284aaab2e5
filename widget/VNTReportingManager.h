#pragma once

// The widget's facade over the crash-reporting and analytics SDKs: starts both once per
// process with the identifiers of the build flavour and forwards usage events to analytics.
// The SDKs are reached through VNTCrashReportingSDK and VNTAnalyticsSDK; until adapters are
// installed, the defaults are recording stand-ins sharing defaultCallLog(). Process-wide
// singleton; main thread only.

#include <memory>
#include <optional>
#include <string>

#include "ui/Color.h"
#include "widget/VNTAnalyticsSDK.h"
#include "widget/VNTCrashReportingSDK.h"
#include "widget/VNTQoraManagerProtocol.h"

class VNTReportingCallLog;

class VNTReportingManager : public VNTQoraManagerProtocol,
                            public std::enable_shared_from_this<VNTReportingManager> {
public:
    using Parameters = VNTAnalyticsSDK::Parameters;
    using EventName = VNTAnalyticsSDK::EventName;

    // Returns the manager, made on the first call; none once destroyManager has run.
    static std::shared_ptr<VNTReportingManager> instance();

    VNTReportingManager() = default;
    VNTReportingManager(const VNTReportingManager&) = delete;
    VNTReportingManager& operator=(const VNTReportingManager&) = delete;

    // Starts both SDKs in the widget's order (analytics settings, crash-reporting
    // configuration, analytics session, crash manager status, update switch, start).
    bool initializeManager() override;
    // Drops the process-wide instance for good.
    bool destroyManager() override;
    bool startManager() override { return true; }

    bool isInitialized() const { return initialized_; }
    void setInitialized(bool initialized) { initialized_ = initialized; }

    void startupLogging() {}
    void updateLightReachability() {}
    void resetUserID() {}
    void updateUserID() {}
    static void logOrientation() {}
    static void logOrientationOnStartup(int /*orientation*/) {}
    static void logConnectionEstablished() {}
    std::string tallyColorNameForColor(const ui::Color& color) const;
    static std::string currentConnectionType() { return "none"; }

    static void logEvent(const EventName& eventName);
    static void logEventWithParameters(const EventName& eventName, const Parameters& parameters);
    static void startTimedEvent(const EventName& eventName);
    static void endTimedEvent(const EventName& eventName, const Parameters& parameters);

    // The SDKs in use. Installing null puts the recording stand-in back.
    static std::shared_ptr<VNTCrashReportingSDK> sharedReporterManager();
    static void setCrashReportingSDK(std::shared_ptr<VNTCrashReportingSDK> sdk);
    static std::shared_ptr<VNTAnalyticsSDK> analyticsSDK();
    static void setAnalyticsSDK(std::shared_ptr<VNTAnalyticsSDK> sdk);
    // The call log of the recording stand-ins.
    static std::shared_ptr<VNTReportingCallLog> defaultCallLog();

    // Forgets the instance, the installed SDKs and the call log (tests).
    static void resetForTesting();

private:
    bool initialized_ = false;
};
