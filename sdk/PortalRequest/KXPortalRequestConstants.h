#pragma once

// The exported constants of the portal request layer (part of the SDK's public surface).
// PORTAL_RECEIVE_TIMEOUT comes with the HTTP requester.

#include <cstdint>

#include "sdk/Http/KXHttpRequester.h"

inline constexpr const char* API_URL = "%@/v2/bridges/";
inline constexpr const char* API_BRIDGE_URL = "%@/v2/bridges/%@/%@";
inline constexpr const char* API_BRIDGE_USERNAME = "0";
inline constexpr const char* UPDATE_LIGHT_STATE_URL = "%@/lights/%@/state";
inline constexpr const char* DO_GROUP_ACTION_URL = "%@/groups/%@/action";
inline constexpr const char* CONTENT_TYPE_JSON = "application/json";

inline constexpr const char* OATH_ERROR_RESPONSE_ERROR = "Error";
inline constexpr const char* OATH_ERROR_RESPONSE_ERROR_CODE = "ErrorCode";
inline constexpr const char* OATH_ERROR_RESPONSE_INVALID_REQUEST = "invalid_request";
inline constexpr const char* OATH_ERROR_RESPONSE_REFRESH_TOKEN_EXPIRED = "Refresh Token expired";
inline constexpr const char* OATH_ERROR_RESPONSE_INVALID_REFRESH_TOKEN = "Invalid Refresh Token";
inline constexpr const char* OATH_CODE_RESPONSE_CODE = "code";
inline constexpr std::int64_t OATH_CODE_RESPONSE_ACCESS_TOKEN_BRIDGE_MISMATCH = 102;
inline constexpr std::int64_t OATH_CODE_RESPONSE_ACCESS_TOKEN_UNKNOWN = 109;
inline constexpr const char* OATH_FAULT_RESPONSE_FAULT = "fault";
inline constexpr const char* OATH_FAULT_RESPONSE_DETAIL = "detail";
inline constexpr const char* OATH_FAULT_RESPONSE_ERROR_CODE = "errorcode";
inline constexpr const char* OATH_FAULT_RESPONSE_INVALID_REQUEST = "invalid_request";
inline constexpr const char* OATH_FAULT_RESPONSE_INVALID_CLIENT = "invalid_client";
inline constexpr const char* OATH_FAULT_RESPONSE_AUTH_CODE_EXPIRED =
    "keymanagement.service.authorization_code_expired";
inline constexpr const char* OATH_FAULT_RESPONSE_MISSING_ACCESS_TOKEN =
    "oauth.v2.InvalidAccessToken";
inline constexpr const char* OATH_FAULT_RESPONSE_INVALID_ACCESS_TOKEN =
    "keymanagement.service.invalid_access_token";
inline constexpr const char* OATH_FAULT_RESPONSE_ACCESS_TOKEN_EXPIRED =
    "keymanagement.service.access_token_expired";
inline constexpr const char* OATH_FAULT_RESPONSE_QUOTA_VIOLATION =
    "policies.ratelimit.QuotaViolation";

// The portal's error codes in the SDK's error domain.
enum class KXPortalErrorCode : std::int64_t {
    CallbackUrlInvalid = 110,         // callback URL missing, malformed or without a code
    CallbackStateInvalid = 111,       // callback without a state, or another state
    AuthenticationFailed = 112,       // 401 to a token request; digest challenge unusable
    TokenReplyInvalid = 113,          // token reply not parseable or without both tokens
    TokensNotStored = 114,            // the tokens could not be stored
    NoRefreshToken = 115,             // no refresh token stored
    MethodNotAllowed = 116,           // status 405
    InvalidRefreshToken = 117,        // 400 invalid_request "Invalid Refresh Token"
    RefreshTokenExpired = 118,        // 400 invalid_request "Refresh Token expired"
    AccessTokenUnknown = 119,         // portal code 109
    AccessTokenBridgeMismatch = 120,  // portal code 102
    InvalidRequest = 121,
    InvalidClient = 122,
    AuthorizationCodeExpired = 123,
    AccessTokenMissing = 124,  // "oauth.v2.InvalidAccessToken"; also no access token set
    AccessTokenInvalid = 125,
    AccessTokenExpired = 126,
    QuotaViolation = 127,
    NoBridgeId = 128,
    BadRequest = 129,  // status 400 without a recognisable error body
    Other = 130,
};

// True for the codes that start the token refresh and retry: 119, 124, 125 and 126.
inline bool isPortalTokenError(std::int64_t code) {
    return code == 119 || code == 124 || code == 125 || code == 126;
}
