#pragma once

// The binary session record (one session's fields), the whole session report (the device, the
// identifiers, the records, the cookies, sealed with a CRC-32) and the device readings kept in
// a session's properties. Reads the settings and the session services; SDK queue.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "analytics/session/TallySessionState.h"
#include "platform/Value.h"

namespace tally::session {

// Sets the locale and zone properties, then appends the session's record.
void appendRecord(TallySessionState& session, pf::Data& out);
// One record of a report: saved bytes, or a live session whose record is written in place.
using RecordSource = std::variant<const pf::Data*, TallySessionState*>;
// The report of the records for `session`'s key and start; nothing when no device identifier
// is available. A record whose writing throws is left out whole.
std::optional<pf::Data> dataForSessions(const TallySessionState& session,
                                        const std::vector<RecordSource>& records);
// Memory, disk and boot time; with phase 0 (".start") or 1 (".end") also the used memory,
// processor load and battery.
void getSessionParametersAtPhase(TallySessionState& session, std::int32_t phase);

}  // namespace tally::session
