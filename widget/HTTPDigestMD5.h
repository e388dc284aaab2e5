#pragma once

// The widget's portal digest function: answers the portal's HTTP digest challenge as RFC 2617
// does without qop, MD5(MD5(user:realm:secret):nonce:MD5(method:path)) in lower-case hex.
// The secret comes from VNTWidgetSettings::portalClientSecret() at each call; without one the
// answer is empty (the portal then refuses). Any thread.

#include "sdk/LocalAuthentication/KXPortalConfig.h"

class HTTPDigestMD5 {
public:
    HTTPDigestMD5() = delete;

    // The function the SDK keeps and calls (KXPortalDigestFunction's contract).
    static KXPortalDigestFunction digestFunctionPointer();
};
