#pragma once

// What a new-device search of KXBridgeSendAPI tells its delegate, on the main queue (a refusal
// at the start on the caller's thread). The send API holds the delegate weakly: a search whose
// delegate has gone ends without any call.

#include <vector>

#include "platform/Error.h"

class KXSearchForNewDevicesDelegate {
public:
    virtual ~KXSearchForNewDevicesDelegate() = default;

    // The bridge accepted the search request.
    virtual void qoraDeviceSearchStarted() {}
    // The search has ended: the scan is no longer active, the time limit was reached, another
    // search replaced it, or there is no serializer for the polls.
    virtual void qoraDeviceSearchFinished() {}
    // The search could not be started.
    virtual void qoraDeviceSearchFailed(const std::vector<pf::ErrorPtr>& errors) { (void)errors; }
};
