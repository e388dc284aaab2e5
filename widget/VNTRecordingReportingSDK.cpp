#include "widget/VNTRecordingReportingSDK.h"

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string nameText(const VNTAnalyticsSDK::EventName& name) {
    return name ? *name : std::string("(no name)");
}

std::string parametersText(const VNTAnalyticsSDK::Parameters& parameters) {
    std::string text = "{";
    // Pairs appear in the container's iteration order, joined by commas. For example, a=1 and b=2
    // give {a=1, b=2}, and an empty container gives {}.
    for (const auto& [key, value] : parameters) {
        if (text.size() > 1) text += ", ";
        text += key + "=" + value;
    }
    return text + "}";
}

class RecordingCrashManager final : public VNTCrashManagerSDK {
public:
    explicit RecordingCrashManager(std::shared_ptr<VNTReportingCallLog> log)
        : log_(std::move(log)) {}
    void setCrashManagerStatus(int status) override {
        log_->record("RPTCrashManager setCrashManagerStatus: " + std::to_string(status));
    }

private:
    std::shared_ptr<VNTReportingCallLog> log_;
};

}  // namespace

void VNTReportingCallLog::record(std::string call) {
    calls_.push_back(std::move(call));
    // The observer gets the stored copy, because the argument has been moved into the vector.
    if (observer_) observer_(calls_.back());
}

VNTRecordingCrashReportingSDK::VNTRecordingCrashReportingSDK(
    std::shared_ptr<VNTReportingCallLog> log)
    : log_(std::move(log)), crashManager_(std::make_shared<RecordingCrashManager>(log_)) {}

void VNTRecordingCrashReportingSDK::configureWithIdentifier(
    const std::string& identifier, std::weak_ptr<VNTReportingManager> delegate) {
    identifier_ = identifier;
    delegate_ = std::move(delegate);
    log_->record("RPTReporterManager configureWithIdentifier: " + identifier);
}

std::shared_ptr<VNTCrashManagerSDK> VNTRecordingCrashReportingSDK::crashManager() {
    return crashManager_;
}

void VNTRecordingCrashReportingSDK::setDisableUpdateManager(bool disableUpdateManager) {
    log_->record(std::string("RPTReporterManager setDisableUpdateManager: ") +
                 yesNo(disableUpdateManager));
}

void VNTRecordingCrashReportingSDK::startManager() {
    log_->record("RPTReporterManager startManager");
}

void VNTRecordingAnalyticsSDK::setAppVersion(const std::optional<std::string>& version) {
    log_->record("Tally setAppVersion: " + version.value_or("(none)"));
}

void VNTRecordingAnalyticsSDK::setLogLevel(int logLevel) {
    log_->record("Tally setLogLevel: " + std::to_string(logLevel));
}

void VNTRecordingAnalyticsSDK::setDebugLogEnabled(bool enabled) {
    log_->record(std::string("Tally setDebugLogEnabled: ") + yesNo(enabled));
}

void VNTRecordingAnalyticsSDK::startSession(const std::string& apiKey) {
    // A repeated start is still logged, marked as ignored, and leaves the flag set; nothing here
    // clears it.
    if (sessionStarted_) {
        log_->record("Tally startSession: " + apiKey + " (ignored: session already started)");
        return;
    }
    sessionStarted_ = true;
    log_->record("Tally startSession: " + apiKey);
}

void VNTRecordingAnalyticsSDK::logEvent(const EventName& eventName) {
    log_->record("Tally logEvent: " + nameText(eventName));
}

void VNTRecordingAnalyticsSDK::logEventWithParameters(const EventName& eventName,
                                                      const Parameters& parameters) {
    log_->record("Tally logEvent:withParameters: " + nameText(eventName) + " " +
                 parametersText(parameters));
}

void VNTRecordingAnalyticsSDK::logEventTimed(const EventName& eventName, bool timed) {
    log_->record("Tally logEvent:timed: " + nameText(eventName) + " " + yesNo(timed));
}

void VNTRecordingAnalyticsSDK::endTimedEvent(const EventName& eventName,
                                             const Parameters& parameters) {
    log_->record("Tally endTimedEvent:withParameters: " + nameText(eventName) + " " +
                 parametersText(parameters));
}
