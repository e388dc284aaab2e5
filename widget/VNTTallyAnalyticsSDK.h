#pragma once

// The widget's analytics interface over the analytics SDK's class operations (Tally): every
// call goes to Tally as it is; the parameters become a dictionary of strings. Main thread only.

#include <string>

#include "widget/VNTAnalyticsSDK.h"

class VNTTallyAnalyticsSDK final : public VNTAnalyticsSDK {
public:
    void setAppVersion(const std::optional<std::string>& version) override;
    void setLogLevel(int logLevel) override;
    void setDebugLogEnabled(bool enabled) override;
    void startSession(const std::string& apiKey) override;
    void logEvent(const EventName& eventName) override;
    void logEventWithParameters(const EventName& eventName, const Parameters& parameters) override;
    void logEventTimed(const EventName& eventName, bool timed) override;
    void endTimedEvent(const EventName& eventName, const Parameters& parameters) override;
};
