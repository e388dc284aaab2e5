#pragma once

// What a session needs from the rest of the SDK that lives above it: the
// queueing proxy that becomes the current session, the data sender that stores
// and uploads reports, the network status and saved server answers. The
// public-interface layer installs one (TallySession::setServices); without one
// the defaults below apply. Called on the SDK queue.

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/session/ITallySession.h"
#include "platform/Value.h"

class TallySessionServices {
public:
    virtual ~TallySessionServices() = default;

    // Takes the proxy instance, sets it up for the key and answers it (the current session).
    virtual std::shared_ptr<ITallySession> setupProxyForApiKey(const std::string& /*apiKey*/) {
        return nullptr;
    }
    // Waits for the proxy's queue and releases the proxy.
    virtual void cleanupProxy() {}
    // Hands a finished report to the data sender, which stores and uploads it.
    virtual void sendSessionsData(const pf::Data& /*data*/) {}
    // Whether any report was ever accepted by the service.
    virtual bool everSentReportSuccessfully() const { return false; }
    virtual void cleanupDataSender() {}
    // 0 not reachable, 2 Wi-Fi, 3 cellular.
    virtual std::uint8_t networkStatus() const { return 0; }
    // Reads a stored server answer in place of sending.
    virtual void readSavedResponseFromURL(const std::string& /*url*/) {}
};
