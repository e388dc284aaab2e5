#pragma once

// What the widget calls of the crash-reporting SDK, and nothing more: the shared manager's
// configuration, its crash manager's status, the update switch and the start. The widget reads
// no result. An adapter over the SDK's own manager implements it; tests record the calls.
// Main thread only.

#include <memory>
#include <string>

class VNTReportingManager;

class VNTCrashManagerSDK {
public:
    virtual ~VNTCrashManagerSDK() = default;
    // 0 disabled, 1 always ask, 2 send automatically.
    virtual void setCrashManagerStatus(int status) = 0;
};

class VNTCrashReportingSDK {
public:
    virtual ~VNTCrashReportingSDK() = default;
    // Keeps the app identifier and a non-owning reference to the delegate, then sets up the
    // SDK's modules.
    virtual void configureWithIdentifier(const std::string& identifier,
                                         std::weak_ptr<VNTReportingManager> delegate) = 0;
    virtual std::shared_ptr<VNTCrashManagerSDK> crashManager() = 0;
    virtual void setDisableUpdateManager(bool disableUpdateManager) = 0;
    // Starts the configured modules once (in an app extension only the crash manager).
    virtual void startManager() = 0;
};
