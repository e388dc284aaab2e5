#pragma once

// The SDK's error: a pf::Error in the SDK's domain with one of the KXErrorCode
// codes and its text under the localized-description key. Immutable once built;
// shared as pf::ErrorPtr across threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.h"

// The one domain of every SDK error.
inline constexpr std::string_view KXErrorDomain = "com.kx.lighting.sdk";

// The user-info key of the resource base's own validation error (code 44).
inline constexpr std::string_view KXErrorDescriptionKey = "errorDescription";

// The codes of KXErrorDomain. Ranges (22-25, 110-130) are listed by their bounds.
enum class KXErrorCode : std::int64_t {
    ParseError = 1,             // a reply's JSON cannot be turned into resources
    MissingArgument = 2,        // a required argument or request body is missing
    TransportError = 21,        // transport failure or an HTTP status other than 200
    NoURLAndMethod = 22,        // HTTP requester started without URL and method
    NoURL = 23,                 // ... without URL
    NoMethod = 24,              // ... without method
    UnsupportedMethod = 25,     // ... with a method other than GET, POST, PUT, DELETE
    Cancelled = 26,             // the request was cancelled
    InvalidInput = 44,          // a resource without identifier or name, and the like
    NotSupportedByBridge = 80,  // the operation needs a newer bridge API version
    InvalidLightState = 91,     // a light-state value is out of range or a pair is incomplete
    RejectedBySerializer = 92,  // the serializer's API check refuses the object
    BridgeError = 100,          // the bridge answered with an "error" element
    PortalFirst = 110,          // first code of the portal client's errors
    PortalLast = 130,           // last code of the portal client's errors
};

class KXError : public pf::Error {
public:
    KXError(std::string domain, std::int64_t code, pf::Dictionary userInfo = {})
        : pf::Error(std::move(domain), code, std::move(userInfo)) {}

    // Creates an error of any domain and code (the platform's factory).
    static std::shared_ptr<KXError> errorWithDomain(std::string domain, std::int64_t code,
                                                    pf::Dictionary userInfo = {});

    // Creates an error of KXErrorDomain whose text stands under the localized-description key.
    static std::shared_ptr<KXError> withCode(KXErrorCode code, std::string_view message);
};
