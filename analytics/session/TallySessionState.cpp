/*
 * Derives session lengths and offsets in milliseconds from startTime, through
 * TallyProtocolData::timeIntervalFrom, and resets the recorded data for a new start.
 */
#include "analytics/session/TallySessionState.h"

#include <unicode/uloc.h>

#include "analytics/support/TallyProtocolData.h"
#include "platform/TimeZone.h"

std::int64_t TallySessionState::sessionLength() const {
    if (!endTime) return -1;
    return TallyProtocolData::timeIntervalFrom(startTime, endTime);
}

std::int64_t TallySessionState::timeIntervalSinceSessionStart(pf::Date date) const {
    return TallyProtocolData::timeIntervalFrom(startTime, date);
}

void TallySessionState::resetRecordedData() {
    endTime.reset();
    totalPauseIntervalMillis = 0;
    sessionParams.clear();
    eventCounts.clear();
    pendingEventLog.clear();
    eventLog.clear();
    eventLogComplete = true;
    errors.clear();
    purchaseItems.clear();
    latitude = 0;
    longitude = 0;
    accuracy = 0;
    crashed = false;
    gender = -1;
    age.reset();
    pageViewCount = 0;
    // Locale and time zone are read again here, so a restarted session reports the current ones.
    locale = std::string(uloc_getDefault());
    timeZone = pf::TimeZone::systemTimeZone().name();
}
