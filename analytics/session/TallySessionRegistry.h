#pragma once

// The process's current session (the queueing proxy the layer above sets up) and the services
// of the layers above, both behind one lock: any thread.

#include <memory>
#include <string>

#include "analytics/session/ITallySession.h"
#include "analytics/session/TallySessionServices.h"

namespace tally::session {

// Installs the services of the layers above (null: the defaults).
void setServices(std::shared_ptr<TallySessionServices> services);
// The installed services; the defaults, installed on first use, when none are.
std::shared_ptr<TallySessionServices> services();
// Makes the services' proxy for the key the current session.
void setupCurrentSessionWithKey(const std::string& apiKey);
std::shared_ptr<ITallySession> currentSession();
// Cleans up the proxy, forgets it, then cleans up the data sender.
void cleanup();

}  // namespace tally::session
