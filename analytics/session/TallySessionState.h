#pragma once

// What one analytics session records: the context that the session's topic functions
// (recording, properties, archive, report, sending) are handed whole. TallySession owns one
// and touches it on the SDK queue only; the topic functions keep no reference to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/session/ITallySession.h"
#include "analytics/session/TallyError.h"
#include "analytics/session/TallyEvent.h"
#include "platform/Date.h"
#include "platform/Value.h"

struct TallySessionState {
    // The archive version written, and the only non-zero one read.
    static constexpr std::int32_t kSerializationVersion = 5;

    bool crashed = false;
    bool eventLogComplete = true;
    bool eventLoggingEnabled = false;
    bool sessionReportsOnCloseEnabled = false;
    bool sessionReportsOnPauseEnabled = false;
    bool crashReportingEnabled = false;
    float accuracy = 0;
    std::int32_t pageViewCount = 0;
    std::int32_t totalErrorCount = 0;
    std::int32_t gender = -1;
    mutable std::int32_t serializationVersion = 0;  // set to 5 by encoding
    std::optional<pf::Data> crashReportData;
    std::optional<pf::Date> startTime;
    std::optional<std::string> apiKey;
    pf::Dictionary sessionParams;
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> appVersion;
    std::optional<pf::Date> endTime;
    pf::Array purchaseItems;
    std::optional<pf::Date> resumeTime;
    std::optional<pf::Date> pauseTime;
    std::int64_t totalPauseIntervalMillis = 0;
    ITallySession::EventCounts eventCounts;
    ITallySession::EventLog pendingEventLog;
    ITallySession::EventLog eventLog;
    std::vector<std::shared_ptr<TallyError>> errors;
    std::optional<std::string> locale;
    std::optional<std::string> timeZone;
    std::optional<std::string> userID;
    std::optional<pf::Date> age;

    bool isPaused() const { return pauseTime.has_value(); }
    // Milliseconds from start to end; -1 without an end.
    std::int64_t sessionLength() const;
    std::int64_t timeIntervalSinceSessionStart(pf::Date date) const;
    // Clears what was recorded for a fresh start, with the locale and zone of now. The flags,
    // key, version, start, pause and resume times and the total error count stay.
    void resetRecordedData();
};
