/*
 * Turns a portal reply's status and body into SDK errors that carry only a code in KXErrorDomain.
 * parsePortalResponse parses the body once, chooses a reader by status, and each reader finds keys
 * through member, so an absent body, one that is not JSON, or one that is not an object falls
 * through to a default code. The fault reader walks nested objects and compares the innermost
 * value against a table of known texts.
 */
#include "sdk/PortalRequest/KXPortalErrorParser.h"

#include <string_view>

#include "sdk/PortalRequest/KXPortalRequestConstants.h"
#include "sdk/model/KXError.h"
#include "sdk/model/StringJSON.h"

namespace {

pf::ErrorPtr error(KXPortalErrorCode code) {
    return KXPortalErrorParser::portalError(static_cast<std::int64_t>(code));
}

// Null for a null or non-dictionary input, which lets calls be chained without checks in between.
const pf::Value* member(const pf::Value* object, std::string_view key) {
    if (!object || !object->dictionary()) return nullptr;
    return object->find(key);
}

// False for an absent value or one that is not a string.
bool stringEquals(const pf::Value* value, std::string_view text) {
    return value && value->string() && *value->string() == text;
}

}  // namespace

pf::ErrorPtr KXPortalErrorParser::portalError(std::int64_t code) {
    return KXError::errorWithDomain(std::string(KXErrorDomain), code);
}

// A request outside token acquisition, so a 401 is read from its body.
pf::ErrorPtr KXPortalErrorParser::parsePortalResponse(const std::optional<std::string>& response,
                                                      std::int64_t statusCode) {
    return parsePortalResponse(response, statusCode, false);
}

pf::ErrorPtr KXPortalErrorParser::parsePortalResponse(const std::optional<std::string>& response,
                                                      std::int64_t statusCode,
                                                      bool authenticating) {
    // Checked before parsing: during token acquisition a 401 means the digest was refused,
    // whatever the body says.
    if (statusCode == 401 && authenticating) return error(KXPortalErrorCode::AuthenticationFailed);
    std::optional<pf::Value> parsed = response ? objectFromJSONString(*response) : std::nullopt;
    // A body that parses to anything but an object is treated as none, so the readers find no
    // keys.
    const pf::Value* object = parsed && parsed->dictionary() ? &*parsed : nullptr;
    switch (statusCode) {
        case 400:
            return parseResponseWithErrorKey(object);
        case 401:
        case 500: {
            const pf::Value* code = member(object, OATH_CODE_RESPONSE_CODE);
            // A numeric "code" wins over "fault"; a "code" that is not a number falls through to
            // the fault check.
            if (code && code->isNumber()) return parseResponseWithCodeKey(object);
            if (member(object, OATH_FAULT_RESPONSE_FAULT)) return parseResponseWithFaultKey(object);
            return error(KXPortalErrorCode::Other);
        }
        case 405:
            return error(KXPortalErrorCode::MethodNotAllowed);
        default:
            return error(KXPortalErrorCode::Other);
    }
}

pf::ErrorPtr KXPortalErrorParser::parseResponseWithErrorKey(const pf::Value* response) {
    const pf::Value* text = member(response, OATH_ERROR_RESPONSE_ERROR);
    const pf::Value* code = member(response, OATH_ERROR_RESPONSE_ERROR_CODE);
    // Both keys are needed: for example {"Error":"x"} without the invalid-request ErrorCode gives
    // BadRequest, not InvalidRequest.
    if (!text || !stringEquals(code, OATH_ERROR_RESPONSE_INVALID_REQUEST))
        return error(KXPortalErrorCode::BadRequest);
    if (stringEquals(text, OATH_ERROR_RESPONSE_REFRESH_TOKEN_EXPIRED))
        return error(KXPortalErrorCode::RefreshTokenExpired);
    if (stringEquals(text, OATH_ERROR_RESPONSE_INVALID_REFRESH_TOKEN))
        return error(KXPortalErrorCode::InvalidRefreshToken);
    return error(KXPortalErrorCode::InvalidRequest);
}

pf::ErrorPtr KXPortalErrorParser::parseResponseWithCodeKey(const pf::Value* response) {
    const pf::Value* code = member(response, OATH_CODE_RESPONSE_CODE);
    // Only numeric codes are compared; any other number, or a missing one, gives Other.
    if (code && code->isNumber()) {
        if (*code == pf::Value(OATH_CODE_RESPONSE_ACCESS_TOKEN_BRIDGE_MISMATCH))
            return error(KXPortalErrorCode::AccessTokenBridgeMismatch);
        if (*code == pf::Value(OATH_CODE_RESPONSE_ACCESS_TOKEN_UNKNOWN))
            return error(KXPortalErrorCode::AccessTokenUnknown);
    }
    return error(KXPortalErrorCode::Other);
}

pf::ErrorPtr KXPortalErrorParser::parseResponseWithFaultKey(const pf::Value* response) {
    // Reads fault, then detail, then the error code; any missing level yields null and the table
    // finds no match.
    const pf::Value* code =
        member(member(member(response, OATH_FAULT_RESPONSE_FAULT), OATH_FAULT_RESPONSE_DETAIL),
               OATH_FAULT_RESPONSE_ERROR_CODE);
    struct Entry {
        const char* text;
        KXPortalErrorCode code;
    };
    static constexpr Entry kFaults[] = {
        {OATH_FAULT_RESPONSE_INVALID_REQUEST, KXPortalErrorCode::InvalidRequest},
        {OATH_FAULT_RESPONSE_INVALID_CLIENT, KXPortalErrorCode::InvalidClient},
        {OATH_FAULT_RESPONSE_AUTH_CODE_EXPIRED, KXPortalErrorCode::AuthorizationCodeExpired},
        {OATH_FAULT_RESPONSE_MISSING_ACCESS_TOKEN, KXPortalErrorCode::AccessTokenMissing},
        {OATH_FAULT_RESPONSE_INVALID_ACCESS_TOKEN, KXPortalErrorCode::AccessTokenInvalid},
        {OATH_FAULT_RESPONSE_ACCESS_TOKEN_EXPIRED, KXPortalErrorCode::AccessTokenExpired},
        {OATH_FAULT_RESPONSE_QUOTA_VIOLATION, KXPortalErrorCode::QuotaViolation},
    };
    // The first entry whose text equals the code wins; an unknown text gives Other.
    for (const Entry& entry : kFaults) {
        if (stringEquals(code, entry.text)) return error(entry.code);
    }
    return error(KXPortalErrorCode::Other);
}
