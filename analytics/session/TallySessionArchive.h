#pragma once

// A session's keyed archive (the running-session file): every recorded field under its key;
// the flags and the resume time are not archived. Whoever calls.

#include <cstdint>

#include "analytics/session/TallySessionState.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace tally::session {

// Reads the fields of an archive of `version` (already accepted) into `session`; false when a
// field has the wrong kind or the archive cannot be read.
[[nodiscard]] bool decodeState(pf::KeyedUnarchiver& coder, std::int32_t version,
                               TallySessionState& session);
// Writes the fields, after setting the session's archive version to the current one.
void encodeState(const TallySessionState& session, pf::KeyedArchiver& coder);

}  // namespace tally::session
