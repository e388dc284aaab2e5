#pragma once

// The session's user and device properties and its flags: location (reduced in precision),
// user id, gender, age, page views, and the event-logging, report and crash-reporting flags.
// Each setter logs what it set; saving is the caller's. SDK queue.

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/session/TallySessionState.h"

namespace tally::session {

void setLocation(TallySessionState& session, double latitude, double longitude,
                 float horizontalAccuracy, float verticalAccuracy);
void setUserID(TallySessionState& session, std::optional<std::string> userID);
// "m" is 1, "f" 0, anything else -1.
void setGenderAsString(TallySessionState& session, std::optional<std::string> gender);
// 1 January of this year less the years; years outside 1 ... 150 change nothing.
void setAgeInYears(TallySessionState& session, std::int32_t years);
// Counts a page view unless the last one was at most 0.3 s ago.
void maybeIncrementPageView(TallySessionState& session);

void setEventLoggingEnabled(TallySessionState& session, bool enabled);
void setSessionReportsOnCloseEnabled(TallySessionState& session, bool enabled);
void setSessionReportsOnPauseEnabled(TallySessionState& session, bool enabled);
void setCrashReportingEnabled(TallySessionState& session, bool enabled);

}  // namespace tally::session
