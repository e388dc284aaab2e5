#pragma once

// Maps the portal's error replies (status and body) to the SDK's portal error codes; the
// errors carry no text. Class operations only, no state; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

class KXPortalErrorParser {
public:
    KXPortalErrorParser() = delete;

    // The mapping for a request that is not part of the token acquisition.
    static pf::ErrorPtr parsePortalResponse(const std::optional<std::string>& response,
                                            std::int64_t statusCode);
    // Maps a reply whose status is not 200: 401 to an authenticating request is 112; 400
    // reads "Error"/"ErrorCode" (117, 118, 121, else 129); 401 and 500 read "code" (120, 119,
    // else 130) or "fault" (121 to 127, else 130); 405 is 116; anything else 130. A body that
    // is no JSON object has none of the keys.
    static pf::ErrorPtr parsePortalResponse(const std::optional<std::string>& response,
                                            std::int64_t statusCode, bool authenticating);

    // The three body readers, each given the parsed reply (null when it is none).
    static pf::ErrorPtr parseResponseWithErrorKey(const pf::Value* response);
    static pf::ErrorPtr parseResponseWithCodeKey(const pf::Value* response);
    static pf::ErrorPtr parseResponseWithFaultKey(const pf::Value* response);

    // An error of the SDK's domain with the code and no further information.
    static pf::ErrorPtr portalError(std::int64_t code);
};
