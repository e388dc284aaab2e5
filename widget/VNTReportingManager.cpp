#include "widget/VNTReportingManager.h"

#include <mutex>

#include "platform/Bundle.h"
#include "widget/VNTRPTCrashReportingSDK.h"
#include "widget/VNTRecordingReportingSDK.h"
#include "widget/VNTTallyAnalyticsSDK.h"
#include "widget/VNTWidgetSettings.h"

namespace {

// One mutex covers every field, so each lazy creation below happens at most once between resets.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<VNTReportingManager> instance;         // guarded by mutex
    // Kept apart from instance, so that once destroyManager has emptied instance, instance()
    // returns null instead of making a new manager.
    bool created = false;                                  // guarded by mutex: the once-only guard
    std::shared_ptr<VNTReportingCallLog> callLog;          // guarded by mutex
    std::shared_ptr<VNTCrashReportingSDK> crashReporting;  // guarded by mutex
    std::shared_ptr<VNTAnalyticsSDK> analytics;            // guarded by mutex
    bool recordingStandIns = false;  // guarded by mutex: set once tests reset the state
};

Shared& shared() {
    static Shared state;
    return state;
}

std::shared_ptr<VNTReportingCallLog> callLogLocked(Shared& state) {
    if (!state.callLog) state.callLog = std::make_shared<VNTReportingCallLog>();
    return state.callLog;
}

}  // namespace

std::shared_ptr<VNTReportingManager> VNTReportingManager::instance() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.created) {
        state.created = true;
        // Made with make_shared so that initializeManager can pass weak_from_this to the reporter.
        state.instance = std::make_shared<VNTReportingManager>();
    }
    return state.instance;
}

bool VNTReportingManager::initializeManager() {
    auto analytics = analyticsSDK();
    analytics->setAppVersion(pf::Bundle::mainBundle()->shortVersionString());
    analytics->setLogLevel(0);
    analytics->setDebugLogEnabled(false);
    const bool beta = VNTWidgetSettings::isDebugVersion();
    auto reporter = sharedReporterManager();
    reporter->configureWithIdentifier(VNTWidgetSettings::crashReportingIdentifier(beta),
                                      weak_from_this());
    analytics->startSession(VNTWidgetSettings::analyticsApiKey(beta));
    reporter->crashManager()->setCrashManagerStatus(2);
    reporter->setDisableUpdateManager(true);
    reporter->startManager();
    // Nothing here checks initialized_, so a second call repeats every SDK call above.
    initialized_ = true;
    startupLogging();
    return true;
}

bool VNTReportingManager::destroyManager() {
    auto& state = shared();
    std::shared_ptr<VNTReportingManager> dropped;
    {
        std::lock_guard lock(state.mutex);
        // Permanent until resetForTesting, because created stays true; the old manager is released
        // when dropped leaves scope, after the lock is gone.
        dropped = std::move(state.instance);  // released outside the lock
    }
    return true;
}

std::string VNTReportingManager::tallyColorNameForColor(const ui::Color&) const {
    return "Color not set";
}

void VNTReportingManager::logEvent(const EventName& eventName) {
    analyticsSDK()->logEvent(eventName);
}

void VNTReportingManager::logEventWithParameters(const EventName& eventName,
                                                 const Parameters& parameters) {
    analyticsSDK()->logEventWithParameters(eventName, parameters);
}

void VNTReportingManager::startTimedEvent(const EventName& eventName) {
    analyticsSDK()->logEventTimed(eventName, true);
}

void VNTReportingManager::endTimedEvent(const EventName& eventName, const Parameters& parameters) {
    analyticsSDK()->endTimedEvent(eventName, parameters);
}

std::shared_ptr<VNTCrashReportingSDK> VNTReportingManager::sharedReporterManager() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    // A call after setCrashReportingSDK(nullptr) also lands here and builds whichever default
    // recordingStandIns selects.
    if (!state.crashReporting) {
        // The SDK itself, unless tests reset the state: they record the calls instead.
        if (state.recordingStandIns) {
            state.crashReporting =
                std::make_shared<VNTRecordingCrashReportingSDK>(callLogLocked(state));
        } else {
            state.crashReporting = std::make_shared<VNTRPTCrashReportingSDK>();
        }
    }
    return state.crashReporting;
}

void VNTReportingManager::setCrashReportingSDK(std::shared_ptr<VNTCrashReportingSDK> sdk) {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    state.crashReporting = std::move(sdk);
}

std::shared_ptr<VNTAnalyticsSDK> VNTReportingManager::analyticsSDK() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.analytics) {
        // The SDK itself, unless tests reset the state: they record the calls instead.
        if (state.recordingStandIns) {
            state.analytics = std::make_shared<VNTRecordingAnalyticsSDK>(callLogLocked(state));
        } else {
            state.analytics = std::make_shared<VNTTallyAnalyticsSDK>();
        }
    }
    return state.analytics;
}

void VNTReportingManager::setAnalyticsSDK(std::shared_ptr<VNTAnalyticsSDK> sdk) {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    state.analytics = std::move(sdk);
}

std::shared_ptr<VNTReportingCallLog> VNTReportingManager::defaultCallLog() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    return callLogLocked(state);
}

void VNTReportingManager::resetForTesting() {
    auto& state = shared();
    // Declared before the lock_guard, so they are destroyed after it: the old manager and SDKs are
    // released only once the mutex is free.
    std::shared_ptr<VNTReportingManager> instance;
    std::shared_ptr<VNTCrashReportingSDK> crashReporting;
    std::shared_ptr<VNTAnalyticsSDK> analytics;
    std::lock_guard lock(state.mutex);
    instance = std::move(state.instance);
    crashReporting = std::move(state.crashReporting);
    analytics = std::move(state.analytics);
    state.created = false;
    state.callLog.reset();
    state.recordingStandIns = true;
}
