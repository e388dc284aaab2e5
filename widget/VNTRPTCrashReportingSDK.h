#pragma once

// The widget's crash-reporting interface over the SDK's own entry object (RPTReporterManager):
// every call goes to the shared manager, and the crash manager's status to its crash manager.
// The widget implements none of the SDK's delegate hooks, so no delegate is handed on.
// Main thread only.

#include <memory>
#include <string>

#include "widget/VNTCrashReportingSDK.h"

class VNTRPTCrashReportingSDK final : public VNTCrashReportingSDK {
public:
    void configureWithIdentifier(const std::string& identifier,
                                 std::weak_ptr<VNTReportingManager> delegate) override;
    // Null before a configure with a valid identifier has set the modules up.
    std::shared_ptr<VNTCrashManagerSDK> crashManager() override;
    void setDisableUpdateManager(bool disableUpdateManager) override;
    void startManager() override;
};
