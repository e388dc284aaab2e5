/*
 * Keeps the process-wide current session and the installed services behind one mutex. services()
 * installs the defaults lazily and takes the lock itself, so setupCurrentSessionWithKey and
 * cleanup call it before they lock, because std::mutex is not recursive. cleanup holds the lock
 * only while it clears the pointer.
 */
#include "analytics/session/TallySessionRegistry.h"

#include <mutex>

namespace tally::session {

namespace {

std::mutex gClassMutex;                           // the current-session pointer and the services
std::shared_ptr<ITallySession> gCurrentSession;   // guarded by gClassMutex
std::shared_ptr<TallySessionServices> gServices;  // guarded by gClassMutex

}  // namespace

void setServices(std::shared_ptr<TallySessionServices> services) {
    std::lock_guard lock(gClassMutex);
    gServices = std::move(services);
}

std::shared_ptr<TallySessionServices> services() {
    std::lock_guard lock(gClassMutex);
    // A null handed to setServices is replaced by the defaults here on the next use.
    if (!gServices) gServices = std::make_shared<TallySessionServices>();
    return gServices;
}

void setupCurrentSessionWithKey(const std::string& apiKey) {
    // Called before the lock_guard, because locking gClassMutex twice on one thread would
    // deadlock.
    auto installed = services();
    std::lock_guard lock(gClassMutex);
    gCurrentSession = installed->setupProxyForApiKey(apiKey);
}

std::shared_ptr<ITallySession> currentSession() {
    std::lock_guard lock(gClassMutex);
    return gCurrentSession;
}

void cleanup() {
    auto installed = services();
    // The proxy and the data sender are cleaned up outside the lock, so neither call runs under
    // gClassMutex.
    installed->cleanupProxy();
    {
        std::lock_guard lock(gClassMutex);
        gCurrentSession.reset();
    }
    installed->cleanupDataSender();
}

}  // namespace tally::session
