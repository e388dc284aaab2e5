/*
 * Adapts the analytics interface to the static Tally calls and passes each argument through
 * unchanged. The only exception is the parameter lists, which are copied into a pf::Dictionary
 * with each value wrapped in a pf::Value.
 */
#include "widget/VNTTallyAnalyticsSDK.h"

#include "analytics/Tally.h"

namespace {

// Builds a new dictionary on each call; an empty parameter list gives an empty dictionary.
pf::Dictionary dictionaryOf(const VNTAnalyticsSDK::Parameters& parameters) {
    pf::Dictionary dictionary;
    for (const auto& [key, value] : parameters) dictionary[key] = pf::Value(value);
    return dictionary;
}

}  // namespace

void VNTTallyAnalyticsSDK::setAppVersion(const std::optional<std::string>& version) {
    Tally::setAppVersion(version);
}

void VNTTallyAnalyticsSDK::setLogLevel(int logLevel) { Tally::setLogLevel(logLevel); }

void VNTTallyAnalyticsSDK::setDebugLogEnabled(bool enabled) { Tally::setDebugLogEnabled(enabled); }

void VNTTallyAnalyticsSDK::startSession(const std::string& apiKey) { Tally::startSession(apiKey); }

void VNTTallyAnalyticsSDK::logEvent(const EventName& eventName) { Tally::logEvent(eventName); }

void VNTTallyAnalyticsSDK::logEventWithParameters(const EventName& eventName,
                                                  const Parameters& parameters) {
    Tally::logEventWithParameters(eventName, dictionaryOf(parameters));
}

// The manager's startTimedEvent always passes true here.
void VNTTallyAnalyticsSDK::logEventTimed(const EventName& eventName, bool timed) {
    Tally::logEventTimed(eventName, timed);
}

void VNTTallyAnalyticsSDK::endTimedEvent(const EventName& eventName, const Parameters& parameters) {
    Tally::endTimedEvent(eventName, dictionaryOf(parameters));
}
