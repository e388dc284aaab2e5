/*
 * Maps a session's state to and from its keyed archive, with one key per recorded field.
 * decodeState fills the state field by field and answers false as soon as a value has the wrong
 * kind. Missing scalar keys fall back to zero or false, and missing optional ones stay empty.
 * encodeState writes the same keys and leaves out empty optionals, so a read gives them back as
 * empty. Both functions must spell each key the same way, including "pauseIntervalMillis" for
 * totalPauseIntervalMillis, or values written by one are lost to the other.
 */
#include "analytics/session/TallySessionArchive.h"

#include "analytics/support/TallyUtil.h"

namespace tally::session {

bool decodeState(pf::KeyedUnarchiver& coder, std::int32_t version, TallySessionState& session) {
    // The version is kept as given, so a state read from an older archive reports that version
    // until encodeState stamps the current one.
    session.serializationVersion = version;
    session.startTime = coder.decodeDateForKey("startTime");
    session.endTime = coder.decodeDateForKey("endTime");
    session.pauseTime = coder.decodeDateForKey("pauseTime");
    session.totalPauseIntervalMillis = coder.decodeInt64ForKey("pauseIntervalMillis").value_or(0);
    // A value of the wrong kind fails the whole decode, while a missing key leaves the state's
    // params as they were.
    if (auto params = coder.decodeValueForKey("sessionParams")) {
        if (!params->dictionary()) return false;
        session.sessionParams = *params->dictionary();
    }
    // Every count must be an integer or the decode fails, possibly after earlier names were
    // already copied. Example: {"login": 3} sets eventCounts["login"] to 3.
    if (auto counts = coder.decodeValueForKey("eventCounts")) {
        if (!counts->dictionary()) return false;
        for (const auto& [name, count] : *counts->dictionary()) {
            auto number = count.integerValue();
            if (!number) return false;
            session.eventCounts[name] = TallyUtil::int32FromNSInteger(*number);
        }
    }
    // A missing or unreadable array leaves the state's list as it was rather than failing here;
    // any coder failure still shows in the final check.
    auto pending =
        coder.decodeArrayOfObjectsOfClass<TallyEvent>(TallyEvent::kClassName, "pendingEventLog");
    if (pending) session.pendingEventLog = std::move(*pending);
    auto log = coder.decodeArrayOfObjectsOfClass<TallyEvent>(TallyEvent::kClassName, "eventLog");
    if (log) session.eventLog = std::move(*log);
    session.eventLogComplete = coder.decodeBoolForKey("eventLogComplete").value_or(false);
    auto errors = coder.decodeArrayOfObjectsOfClass<TallyError>(TallyError::kClassName, "errors");
    if (errors) session.errors = std::move(*errors);
    session.totalErrorCount = coder.decodeInt32ForKey("totalErrorCount").value_or(0);
    if (auto purchases = coder.decodeValueForKey("purchaseItems")) {
        if (!purchases->array()) return false;
        session.purchaseItems = *purchases->array();
    }
    session.latitude = coder.decodeDoubleForKey("latitude").value_or(0);
    session.longitude = coder.decodeDoubleForKey("longitude").value_or(0);
    // Accuracy is archived as a double and narrowed back to float here.
    session.accuracy = static_cast<float>(coder.decodeDoubleForKey("accuracy").value_or(0));
    session.crashed = coder.decodeBoolForKey("crashed").value_or(false);
    session.crashReportData = coder.decodeDataForKey("crashReportData");
    session.apiKey = coder.decodeStringForKey("apiKey");
    session.appVersion = coder.decodeStringForKey("appVersion");
    session.userID = coder.decodeStringForKey("userID");
    session.pageViewCount = coder.decodeInt32ForKey("pageViewCount").value_or(0);
    session.locale = coder.decodeStringForKey("locale");
    session.timeZone = coder.decodeStringForKey("timeZone");
    session.age = coder.decodeDateForKey("age");
    session.gender = coder.decodeInt32ForKey("gender").value_or(0);
    // Defaults only cover absent keys. The coder's failure flag decides the result, so a damaged
    // archive answers false even after every field was assigned.
    return !coder.failed();
}

void encodeState(const TallySessionState& session, pf::KeyedArchiver& coder) {
    session.serializationVersion = TallySessionState::kSerializationVersion;
    coder.encodeInt32(session.serializationVersion, "serializationVersion");
    if (session.startTime) coder.encodeDate(*session.startTime, "startTime");
    if (session.endTime) coder.encodeDate(*session.endTime, "endTime");
    if (session.pauseTime) coder.encodeDate(*session.pauseTime, "pauseTime");
    coder.encodeInt64(session.totalPauseIntervalMillis, "pauseIntervalMillis");
    coder.encodeValue(session.sessionParams, "sessionParams");
    // Counts are written as a dictionary of number values, which is the shape decodeState checks
    // with integerValue.
    pf::Dictionary counts;
    for (const auto& [name, count] : session.eventCounts) counts.emplace(name, pf::Value(count));
    coder.encodeValue(pf::Value(std::move(counts)), "eventCounts");
    coder.encodeArrayOfObjects(session.pendingEventLog, "pendingEventLog");
    coder.encodeArrayOfObjects(session.eventLog, "eventLog");
    coder.encodeBool(session.eventLogComplete, "eventLogComplete");
    coder.encodeArrayOfObjects(session.errors, "errors");
    coder.encodeInt32(session.totalErrorCount, "totalErrorCount");
    coder.encodeValue(session.purchaseItems, "purchaseItems");
    coder.encodeDouble(session.latitude, "latitude");
    coder.encodeDouble(session.longitude, "longitude");
    coder.encodeDouble(session.accuracy, "accuracy");
    coder.encodeBool(session.crashed, "crashed");
    // Optionals are written only when set. decodeState reads an absent key as empty, so the round
    // trip keeps them empty.
    if (session.crashReportData) coder.encodeData(*session.crashReportData, "crashReportData");
    if (session.apiKey) coder.encodeString(*session.apiKey, "apiKey");
    if (session.appVersion) coder.encodeString(*session.appVersion, "appVersion");
    if (session.userID) coder.encodeString(*session.userID, "userID");
    coder.encodeInt32(session.pageViewCount, "pageViewCount");
    if (session.locale) coder.encodeString(*session.locale, "locale");
    if (session.timeZone) coder.encodeString(*session.timeZone, "timeZone");
    if (session.age) coder.encodeDate(*session.age, "age");
    coder.encodeInt32(session.gender, "gender");
}

}  // namespace tally::session
