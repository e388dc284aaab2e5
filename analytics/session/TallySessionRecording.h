#pragma once

// Recording into a session within the SDK's limits: events (counted, logged, or held while
// paused), timed events' ends, the held events' merge, errors and purchases. Each function
// changes only the session handed to it; saving and publishing the sizes is the caller's.
// SDK queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/session/TallySessionState.h"
#include "platform/Error.h"
#include "platform/Value.h"

class TallyException;

namespace tally::session {

// Events, in two stages: `checkEvent` logs the attempt and answers the status of a refusal
// (0 invalid name, 3 too many parameters), none when the event may be made; `takeEvent` makes
// it and holds it while paused (5) or puts it into the log.
std::optional<std::int32_t> checkEvent(TallySessionState& session,
                                       const std::optional<std::string>& name,
                                       const std::optional<pf::Dictionary>& parameters);
std::int32_t takeEvent(TallySessionState& session, const std::string& name,
                       std::optional<pf::Dictionary> parameters, bool timed);
// 1 logged, 4 count table or log full (the count of a counted name still goes up).
std::int32_t putEventIntoLog(TallySessionState& session, const std::shared_ptr<TallyEvent>& event);
// Ends the first running timed event of the name (log, then held events); false when none.
bool endTimedEvent(TallySessionState& session, const std::string& name,
                   const std::optional<pf::Dictionary>& parameters);
// Ends every running timed event, and moves every automatic end, to the session's end.
void endTimedEvents(TallySessionState& session);
void mergePendingEventLog(TallySessionState& session);
// Merges the held events that started before the resume time; none without one.
void mergeValidPendingEventLog(TallySessionState& session);
// Moves the held events of `from` into the log of `to` with new ids; `to` starts no later than
// the earliest of them.
void carryPendingEvents(TallySessionState& from, TallySessionState& to);

// "name: reason" of an exception, "description: failure reason" of an error; "nil" for none.
std::string exceptionText(const TallyException* exception);
std::string errorText(const pf::Error* error);
// Counts the error and keeps it while fewer than the maximum are kept, with the live report
// when the session reports crashes.
void recordError(TallySessionState& session, const std::optional<std::string>& errorId,
                 const std::optional<std::string>& message,
                 const std::optional<std::string>& exceptionString, std::int32_t errorType,
                 const pf::Data& liveReport);
// False for no item (nothing changed).
bool recordPurchaseItem(TallySessionState& session, const std::optional<pf::Value>& item);

}  // namespace tally::session
