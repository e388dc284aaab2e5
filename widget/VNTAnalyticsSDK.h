#pragma once

// What the widget calls of the usage-analytics SDK, and nothing more: app version, log
// switches, the session and events. The widget reads no result. An adapter over the SDK
// implements it; tests record the calls. Main thread only.

#include <map>
#include <optional>
#include <string>

class VNTAnalyticsSDK {
public:
    using Parameters = std::map<std::string, std::string>;
    // An event may come without a name; it is passed on unchanged.
    using EventName = std::optional<std::string>;

    virtual ~VNTAnalyticsSDK() = default;
    virtual void setAppVersion(const std::optional<std::string>& version) = 0;
    virtual void setLogLevel(int logLevel) = 0;
    virtual void setDebugLogEnabled(bool enabled) = 0;
    // Only the first call counts.
    virtual void startSession(const std::string& apiKey) = 0;
    virtual void logEvent(const EventName& eventName) = 0;
    virtual void logEventWithParameters(const EventName& eventName,
                                        const Parameters& parameters) = 0;
    virtual void logEventTimed(const EventName& eventName, bool timed) = 0;
    virtual void endTimedEvent(const EventName& eventName, const Parameters& parameters) = 0;
};
