/*
 * Setters for the user-facing session properties: location, user ID, gender, age, page views and
 * four feature flags. Each writes into the session state and logs the result. Coordinates pass
 * through precision reduction, and age becomes a birth-year date. Page views are spaced using the
 * last page-view date kept in the shared settings rather than in the session.
 */
#include "analytics/session/TallySessionProperties.h"

#include <cmath>
#include <string_view>

#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyUtil.h"
#include "platform/DateFormatter.h"
#include "platform/Format.h"

namespace tally::session {

namespace {

// Stores a flag and logs the line that names it.
void setFlag(bool& flag, bool enabled, std::string_view line) {
    // The line is a format whose one %d receives the flag.
    flag = enabled;
    TallyUtil::logf(2, line, enabled);
}

}  // namespace

void setLocation(TallySessionState& session, double latitude, double longitude,
                 float horizontalAccuracy, float verticalAccuracy) {
    session.latitude = TallyUtil::reduceLocationPrecision(latitude);
    session.longitude = TallyUtil::reduceLocationPrecision(longitude);
    // Accuracy is the mean of the absolute horizontal and vertical values, reduced like the
    // coordinates. Example: -10 and 30 give (10 + 30) * 0.5 = 20 before reduction.
    session.accuracy = static_cast<float>(
        TallyUtil::reduceLocationPrecision((std::fabs(static_cast<double>(horizontalAccuracy)) +
                                            std::fabs(static_cast<double>(verticalAccuracy))) *
                                           0.5));
    TallyUtil::logf(2, "TallySession: New location set with lat[%f] long[%f] accuracy[%f]",
                    session.latitude, session.longitude, static_cast<double>(session.accuracy));
}

void setUserID(TallySessionState& session, std::optional<std::string> userID) {
    TallyUtil::logf(2, "TallySession: Set userID[%@]", userID);
    // The log shows the value as given, before makeValid adjusts it.
    session.userID = std::move(userID);
    TallyUtil::makeValid(session.userID);
}

void setGenderAsString(TallySessionState& session, std::optional<std::string> gender) {
    // Only exactly "m" and "f" map to 1 and 0. Any other text, such as "M", or no value gives -1.
    if (gender == "m") {
        session.gender = 1;
    } else if (gender == "f") {
        session.gender = 0;
    } else {
        session.gender = -1;
    }
    TallyUtil::logf(2, "TallySession: given gender [%@], _gender = [%d]", gender, session.gender);
}

void setAgeInYears(TallySessionState& session, std::int32_t years) {
    // Ages outside 1 to 150 are ignored and leave the previous age.
    if (years < 1 || years > 150) return;
    pf::DateFormatter formatter({.dateFormat = "yyyy", .localeIdentifier = "en_US_POSIX"});
    const std::string thisYear = formatter.stringFromDate(pf::Date::now());
    std::int32_t year = 0;
    // Any non-digit in the year text stops without setting an age.
    for (char c : thisYear) {
        if (c < '0' || c > '9') return;
        year = year * 10 + (c - '0');
    }
    // Example: in year Y with 30 years, the age is the date the "yyyy" formatter parses from Y -
    // 30.
    session.age = formatter.dateFromString(pf::format("%d", year - years));
    TallyUtil::logf(2, "TallySession: set age to [%@]", tallyDateDescription(session.age));
}

void maybeIncrementPageView(TallySessionState& session) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    const pf::Date now = pf::Date::now();
    const auto last = settings->lastPageViewDate();
    // A call within 0.3 of the last counted view, or one with a last date still ahead, is dropped
    // and does not move that date. The first call ever always counts.
    if (last && now.timeIntervalSinceDate(*last) <= 0.3) return;
    ++session.pageViewCount;
    settings->setLastPageViewDate(now);
}

void setEventLoggingEnabled(TallySessionState& session, bool enabled) {
    setFlag(session.eventLoggingEnabled, enabled, "TallySession: Event logging enabled[%d]");
}

void setSessionReportsOnCloseEnabled(TallySessionState& session, bool enabled) {
    setFlag(session.sessionReportsOnCloseEnabled, enabled,
            "TallySession: Session reports on close enabled[%d]");
}

void setSessionReportsOnPauseEnabled(TallySessionState& session, bool enabled) {
    setFlag(session.sessionReportsOnPauseEnabled, enabled,
            "TallySession: Session reports on pause enabled[%d]");
}

void setCrashReportingEnabled(TallySessionState& session, bool enabled) {
    setFlag(session.crashReportingEnabled, enabled, "TallySession: Crash reporting enabled[%d]");
}

}  // namespace tally::session
