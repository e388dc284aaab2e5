#pragma once

// Sending the saved sessions' records, with the running session's when asked, as one report
// to the data sender; nothing while the user has opted out, only the saved answer's replay
// when the settings name one. Never throws. SDK queue.

#include "analytics/session/TallySessionState.h"

namespace tally::session {

void sendSessionsToServer(TallySessionState& session, bool includeCurrent);

}  // namespace tally::session
