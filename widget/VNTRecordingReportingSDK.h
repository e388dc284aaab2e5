#pragma once

// Stand-ins for the two reporting SDKs that record every call, in order, in one shared call
// log (the host prints it; tests read it). The analytics stand-in counts only the first
// session start, as the SDK does. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widget/VNTAnalyticsSDK.h"
#include "widget/VNTCrashReportingSDK.h"

class VNTReportingCallLog {
public:
    // Appends one call in its text form ("Tally logEvent: Widget_LongPressed").
    void record(std::string call);
    const std::vector<std::string>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    // Called with each call as it is recorded.
    void setObserver(std::function<void(const std::string& call)> observer) {
        observer_ = std::move(observer);
    }

private:
    std::vector<std::string> calls_;
    std::function<void(const std::string& call)> observer_;
};

class VNTRecordingCrashReportingSDK final : public VNTCrashReportingSDK {
public:
    explicit VNTRecordingCrashReportingSDK(std::shared_ptr<VNTReportingCallLog> log);

    void configureWithIdentifier(const std::string& identifier,
                                 std::weak_ptr<VNTReportingManager> delegate) override;
    std::shared_ptr<VNTCrashManagerSDK> crashManager() override;
    void setDisableUpdateManager(bool disableUpdateManager) override;
    void startManager() override;

    const std::string& identifier() const { return identifier_; }
    std::weak_ptr<VNTReportingManager> delegate() const { return delegate_; }

private:
    std::shared_ptr<VNTReportingCallLog> log_;
    std::shared_ptr<VNTCrashManagerSDK> crashManager_;
    std::string identifier_;
    std::weak_ptr<VNTReportingManager> delegate_;
};

class VNTRecordingAnalyticsSDK final : public VNTAnalyticsSDK {
public:
    explicit VNTRecordingAnalyticsSDK(std::shared_ptr<VNTReportingCallLog> log)
        : log_(std::move(log)) {}

    void setAppVersion(const std::optional<std::string>& version) override;
    void setLogLevel(int logLevel) override;
    void setDebugLogEnabled(bool enabled) override;
    void startSession(const std::string& apiKey) override;
    void logEvent(const EventName& eventName) override;
    void logEventWithParameters(const EventName& eventName, const Parameters& parameters) override;
    void logEventTimed(const EventName& eventName, bool timed) override;
    void endTimedEvent(const EventName& eventName, const Parameters& parameters) override;

    bool sessionStarted() const { return sessionStarted_; }

private:
    std::shared_ptr<VNTReportingCallLog> log_;
    bool sessionStarted_ = false;
};
