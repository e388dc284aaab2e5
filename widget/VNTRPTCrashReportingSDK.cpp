/*
 * Forwards the widget's crash-reporting calls to the shared reporter manager. The SDK's crash
 * manager is wrapped in an adapter that converts the status to the manager's unsigned type.
 */
#include "widget/VNTRPTCrashReportingSDK.h"

#include "reporting/RPTReporterManager.h"

namespace {

class CrashManagerAdapter final : public VNTCrashManagerSDK {
public:
    explicit CrashManagerAdapter(std::shared_ptr<RPTCrashManager> manager)
        : manager_(std::move(manager)) {}
    // A negative status has no unsigned value, so it is dropped, as is any status when there is no
    // manager.
    void setCrashManagerStatus(int status) override {
        if (manager_ && status >= 0)
            manager_->setCrashManagerStatus(static_cast<std::uint64_t>(status));
    }

private:
    std::shared_ptr<RPTCrashManager> manager_;
};

}  // namespace

void VNTRPTCrashReportingSDK::configureWithIdentifier(const std::string& identifier,
                                                      std::weak_ptr<VNTReportingManager>) {
    RPTReporterManager::sharedReporterManager()->configureWithIdentifier(identifier, {});
}

std::shared_ptr<VNTCrashManagerSDK> VNTRPTCrashReportingSDK::crashManager() {
    // An identifier the SDK refused leaves it without modules: the status then goes nowhere.
    return std::make_shared<CrashManagerAdapter>(
        RPTReporterManager::sharedReporterManager()->crashManager());
}

void VNTRPTCrashReportingSDK::setDisableUpdateManager(bool disableUpdateManager) {
    RPTReporterManager::sharedReporterManager()->setDisableUpdateManager(disableUpdateManager);
}

void VNTRPTCrashReportingSDK::startManager() {
    RPTReporterManager::sharedReporterManager()->startManager();
}
