/*
 * Records events, errors and purchases into one session state within the SDK's fixed limits. An
 * event passes checkEvent first (name and parameter count), then takeEvent builds it and either
 * holds it in pendingEventLog while the session is paused or hands it to putEventIntoLog. That
 * function raises the name's count and appends the event to eventLog while room remains and
 * logging is on. Held events reach a log later through mergePendingEventLog,
 * mergeValidPendingEventLog or carryPendingEvents, and each of them goes through putEventIntoLog,
 * so the same limits apply. Every refusal of an event clears eventLogComplete, which the session
 * record carries as a flag.
 */
#include "analytics/session/TallySessionRecording.h"

#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyException.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Format.h"

namespace tally::session {

std::optional<std::int32_t> checkEvent(TallySessionState& session,
                                       const std::optional<std::string>& name,
                                       const std::optional<pf::Dictionary>& parameters) {
    if (TallyUtil::logLevel() >= 2) {  // the copy for the line only when it is written
        // Absent parameters are logged as a default pf::Value.
        TallyUtil::logf(
            2, "TallySession: Attempting to record Event eventName[%@] with parameters[%@]", name,
            parameters ? pf::Value(*parameters) : pf::Value());
    }
    // A missing name and an empty one are refused alike with status 0, and eventLogComplete is
    // cleared so the record shows that events were lost.
    if (!name || name->empty()) {
        session.eventLogComplete = false;
        TallyUtil::logf(1, "TallySession: Not logging Event eventName[%@] due to invalid eventName",
                        name);
        return 0;
    }
    // Exactly MAX_EVENT_PARAMETERS parameters is still accepted and one more is refused with 3;
    // absent parameters always pass.
    if (parameters && parameters->size() > static_cast<std::size_t>(MAX_EVENT_PARAMETERS)) {
        session.eventLogComplete = false;
        TallyUtil::logf(1,
                        "TallySession: Not logging Event eventName[%@] because event has more than "
                        "%d parameters (max allowed parameters).",
                        name, MAX_EVENT_PARAMETERS);
        return 3;
    }
    // No value means the caller may go on to takeEvent with the checked name.
    return std::nullopt;
}

std::int32_t takeEvent(TallySessionState& session, const std::string& name,
                       std::optional<pf::Dictionary> parameters, bool timed) {
    // The event is shared, so the same object moves from pendingEventLog to a log, and an end set
    // later is seen wherever it is held.
    auto event = std::make_shared<TallyEvent>(name, timed, std::move(parameters));
    // While paused the event is neither counted nor logged; it is counted only when a merge passes
    // it through putEventIntoLog, so status 5 says nothing about the limits.
    if (session.isPaused()) {
        session.pendingEventLog.push_back(event);
        TallyUtil::logf(2, "TallySession: Event log for eventName[%@] put to pending", name);
        return 5;
    }
    return putEventIntoLog(session, event);
}

std::int32_t putEventIntoLog(TallySessionState& session, const std::shared_ptr<TallyEvent>& event) {
    const std::string& name = event->name();
    auto counted = session.eventCounts.find(name);
    // A new name is refused once the table holds MAX_EVENT_COUNTS names, while names already in it
    // keep counting, so the table never grows past the limit.
    if (counted == session.eventCounts.end() &&
        session.eventCounts.size() >= static_cast<std::size_t>(MAX_EVENT_COUNTS)) {
        session.eventLogComplete = false;
        return 4;
    }
    // For example, a name counted 2 times becomes 3, and a new name starts at 1.
    const std::int32_t count =
        counted == session.eventCounts.end() ? 1 : static_cast<std::int32_t>(counted->second + 1);
    session.eventCounts[name] = count;
    TallyUtil::logf(2, "TallySession: Event count for eventName[%@] updated to count[%d]", name,
                    count);
    // The count has already risen here, so with the log at MAX_EVENT_LOG_COUNT or logging off the
    // answer is 4 but the name is still counted.
    if (session.eventLog.size() < static_cast<std::size_t>(MAX_EVENT_LOG_COUNT) &&
        session.eventLoggingEnabled) {
        session.eventLog.push_back(event);
        if (TallyUtil::logLevel() >= 2) {
            TallyUtil::logf(
                2, "TallySession: Recording event eventName[%@] with parameters[%@] complete", name,
                pf::Value(event->parameters()));
        }
        return 1;
    }
    session.eventLogComplete = false;
    return 4;
}

bool endTimedEvent(TallySessionState& session, const std::string& name,
                   const std::optional<pf::Dictionary>& parameters) {
    const pf::Date now = pf::Date::now();
    const std::string wanted = TallyUtil::validString(name);  // as the event keeps its name
    // The log is searched before the held events, and only the first running timed event of the
    // name ends; a second one of the same name keeps running.
    for (const auto* log : {&session.eventLog, &session.pendingEventLog}) {
        for (const auto& event : *log) {
            if (event->timed() && !event->ended() && event->name() == wanted) {
                event->setEnded(now);
                // The ending call's parameters, absent ones included, go to the event's
                // updateParameters.
                event->updateParameters(parameters);
                TallyUtil::logf(2, "TallySession: event named[%@] ended at %@", name,
                                tallyDateDescription(now));
                return true;
            }
        }
    }
    return false;
}

void endTimedEvents(TallySessionState& session) {
    TallyUtil::logf(2, "TallySession: ending all unterminated timed events with _endTime[%@]...",
                    tallyDateDescription(session.endTime));
    for (const auto* log : {&session.eventLog, &session.pendingEventLog}) {
        for (const auto& event : *log) {
            // Events ended automatically before are ended again, so each call moves their end to
            // the current endTime; events ended through endTimedEvent are left alone.
            if ((event->timed() && !event->ended()) || event->automaticallyEnded()) {
                event->setEnded(session.endTime);
                event->setAutomaticallyEnded(true);
                TallyUtil::logf(2, "TallySession: forcefully terminated event named[%@]",
                                event->name());
            }
        }
    }
    TallyUtil::log(2, "TallySession: ...finished ending un-ended timed events.");
}

void mergePendingEventLog(TallySessionState& session) {
    // Each held event meets the normal limits, and any event refused there is dropped, because the
    // held list is cleared afterwards regardless.
    for (const auto& event : session.pendingEventLog) putEventIntoLog(session, event);
    session.pendingEventLog.clear();
}

void mergeValidPendingEventLog(TallySessionState& session) {
    // Without a resume time no held event is known to belong here: all go to the next session.
    if (!session.resumeTime) return;
    // Events that started at or after the resume time, or have no start, stay held in their
    // original order.
    ITallySession::EventLog later;
    for (const auto& event : session.pendingEventLog) {
        // The comparison is strict: an event started exactly at the resume time stays held.
        if (event->started() && *event->started() < *session.resumeTime) {
            putEventIntoLog(session, event);
        } else {
            later.push_back(event);
        }
    }
    session.pendingEventLog = std::move(later);
}

void carryPendingEvents(TallySessionState& from, TallySessionState& to) {
    for (const auto& event : from.pendingEventLog) {
        event->updateID();
        putEventIntoLog(to, event);
        // The start is only moved earlier when `to` already has one; a session without a start
        // time keeps none.
        if (to.startTime && event->started() && *to.startTime > *event->started()) {
            to.startTime = event->started();
        }
    }
    // Events refused by the limits of `to` are lost too, since the held list of `from` is emptied.
    from.pendingEventLog.clear();
}

std::string exceptionText(const TallyException* exception) {
    return exception ? pf::format("%@: %@", exception->name(), exception->reason()) : "nil";
}

std::string errorText(const pf::Error* error) {
    if (!error) return "nil";
    // The second part comes from the NSLocalizedFailureReason entry of userInfo and reads "(null)"
    // without it.
    auto reason = error->userInfo().find("NSLocalizedFailureReason");
    return pf::format(
        "%@: %@", error->localizedDescription(),
        reason != error->userInfo().end() ? reason->second.description() : std::string("(null)"));
}

void recordError(TallySessionState& session, const std::optional<std::string>& errorId,
                 const std::optional<std::string>& message,
                 const std::optional<std::string>& exceptionString, std::int32_t errorType,
                 const pf::Data& liveReport) {
    // The total counts every error, including the ones not kept, so it can exceed the number of
    // error records.
    ++session.totalErrorCount;
    if (session.errors.size() >= static_cast<std::size_t>(MAX_ERRORS)) {
        TallyUtil::logf(2, "TallySession: Error id[%@] not recorded", errorId);
        return;
    }
    // With crash reporting off, the error is still kept, but with empty report data.
    pf::Data report = session.crashReportingEnabled ? liveReport : pf::Data{};
    auto error = TallyError::errorWithString(errorId, message, exceptionString, errorType,
                                             std::move(report));
    session.errors.push_back(error);
    TallyUtil::logf(2, "TallySession: Error id[%d] updated", error->errorID());
}

bool recordPurchaseItem(TallySessionState& session, const std::optional<pf::Value>& item) {
    // A null Value counts as no item.
    if (!item || item->isNull()) return false;
    session.purchaseItems.push_back(*item);
    // makeValid works on the stored copy, not on the caller's item.
    TallyUtil::makeValid(session.purchaseItems.back());
    return true;
}

}  // namespace tally::session
