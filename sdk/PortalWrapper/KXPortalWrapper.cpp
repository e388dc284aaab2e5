/*
 * Sends portal requests for one bridge. Each public request method first refuses when an argument,
 * the access token or the bridge id is missing: it calls the completion at once with the matching
 * portal error and returns no requester. Otherwise it builds a requester with the portal time-out
 * and a bearer header, sets URL, method and JSON body, and logs the request with a masked body. It
 * then hands the requester to a new KXPortalRequest. The reply handler logs the response and
 * passes the text on only when there is no error.
 */
#include "sdk/PortalWrapper/KXPortalWrapper.h"

#include <chrono>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/Format.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/PortalAuthentication/KXPortalAuthentication.h"
#include "sdk/PortalRequest/KXPortalErrorParser.h"
#include "sdk/PortalRequest/KXPortalLogText.h"
#include "sdk/PortalRequest/KXPortalRequestConstants.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXError.h"

namespace {

// Refusals carry the same kind of portal error object as failed replies, built from the code
// alone.
pf::ErrorPtr refusal(std::int64_t code) { return KXPortalErrorParser::portalError(code); }

constexpr std::int64_t kMissingArgument = static_cast<std::int64_t>(KXErrorCode::MissingArgument);
constexpr std::int64_t kNoAccessToken =
    static_cast<std::int64_t>(KXPortalErrorCode::AccessTokenMissing);
constexpr std::int64_t kNoBridgeId = static_cast<std::int64_t>(KXPortalErrorCode::NoBridgeId);

// An unconfigured portal URL becomes the empty string.
std::string portalUrl() { return KXPortalConfig::sharedInstance()->portalUrl().value_or(""); }

// A dictionary goes through JSONData; any other value is written as pretty-printed JSON, and a
// value that cannot be written gives an empty body rather than a refusal.
pf::Data jsonBody(const pf::Value& body) {
    if (const pf::Dictionary* dictionary = body.dictionary()) return JSONData(*dictionary);
    auto text = pf::json::write(body, pf::json::WriteOptions{.prettyPrinted = true});
    return text ? pf::Data(text->begin(), text->end()) : pf::Data();
}

// The log gets the masked copy of the body, not the body sent; empty text if writing fails.
std::string jsonLogText(const pf::Value& body) {
    auto text =
        pf::json::write(portalMaskedValue(body), pf::json::WriteOptions{.prettyPrinted = true});
    return text.value_or("");
}

}  // namespace

void KXPortalWrapper::setBridgeId(const Id& bridgeId) {
    // "0a11224fffe12345" is stored as "0A11224FFFE12345", the form the request paths carry; an
    // absent id stays absent.
    bridgeId_ = bridgeId ? Id(pf::text::uppercase(*bridgeId)) : std::nullopt;
}

std::string KXPortalWrapper::bridgeUrl() const {
    // The id is encoded as one path segment, so "A/../B" becomes "A%2F%2E%2E%2FB" and stays below
    // the bridges path.
    return pf::format(API_BRIDGE_URL, portalUrl(),
                      pf::percentEncodePathSegment(bridgeId_.value_or("")), API_BRIDGE_USERNAME);
}

KXPortalWrapper::Requester KXPortalWrapper::getBridgesWithCompletionHandler(
    CompletionHandler completionHandler) {
    // The account list needs only the access token, not a bridge id.
    if (!accessToken_) {
        if (completionHandler) completionHandler(std::nullopt, refusal(kNoAccessToken));
        return nullptr;
    }
    return get(pf::format(API_URL, portalUrl()), std::move(completionHandler));
}

KXPortalWrapper::Requester KXPortalWrapper::getApiWithCompletionHandler(
    CompletionHandler completionHandler) {
    // The token is checked before the bridge id, so with neither the code is 124.
    pf::ErrorPtr refused = !accessToken_ ? refusal(kNoAccessToken)
                           : !bridgeId_  ? refusal(kNoBridgeId)
                                         : nullptr;
    if (refused) {
        if (completionHandler) completionHandler(std::nullopt, std::move(refused));
        return nullptr;
    }
    return get(bridgeUrl(), std::move(completionHandler));
}

KXPortalWrapper::Requester KXPortalWrapper::get(const std::string& url,
                                                CompletionHandler completionHandler) {
    auto requester = createHttpRequester();
    requester->setUrl(url);
    requester->setMethod("GET");
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] HTTP Request:\nURL: %@\nMethod: %@",
           requester->identifier(), url, "GET");
    doPortalRequestWithHttpRequester(requester, std::move(completionHandler));
    return requester;
}

KXPortalWrapper::Requester KXPortalWrapper::putLightStateWithId(
    const Id& lightId, const std::optional<pf::Value>& body, CompletionHandler completionHandler) {
    return put(__func__, UPDATE_LIGHT_STATE_URL, lightId, body, std::move(completionHandler));
}

KXPortalWrapper::Requester KXPortalWrapper::putGroupActionWithId(
    const Id& groupId, const std::optional<pf::Value>& body, CompletionHandler completionHandler) {
    return put(__func__, DO_GROUP_ACTION_URL, groupId, body, std::move(completionHandler));
}

KXPortalWrapper::Requester KXPortalWrapper::put(const char*, const char* format, const Id& id,
                                                const std::optional<pf::Value>& body,
                                                CompletionHandler completionHandler) {
    // The missing-argument check comes first: a call without a body is refused with 2 even when
    // token and bridge id are also missing.
    pf::ErrorPtr refused = !id || !body    ? refusal(kMissingArgument)
                           : !accessToken_ ? refusal(kNoAccessToken)
                           : !bridgeId_    ? refusal(kNoBridgeId)
                                           : nullptr;
    if (refused) {
        if (completionHandler) completionHandler(std::nullopt, std::move(refused));
        return nullptr;
    }
    auto requester = createHttpRequester();
    // The id is encoded as one segment too, so group "0?x=1#" becomes "0%3Fx%3D1%23" and cannot
    // add a query or fragment.
    requester->setUrl(pf::format(format, bridgeUrl(), pf::percentEncodePathSegment(*id)));
    requester->setMethod("PUT");
    requester->setBody(jsonBody(*body));
    setJsonContentType(*requester);
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] HTTP Request:\nURL: %@\nMethod: %@\nBody: %@",
           requester->identifier(), *requester->url(), "PUT", jsonLogText(*body));
    doPortalRequestWithHttpRequester(requester, std::move(completionHandler));
    return requester;
}

KXPortalWrapper::Requester KXPortalWrapper::createHttpRequester() const {
    auto requester = KXHttpRequester::createWithTimeoutInterval(PORTAL_RECEIVE_TIMEOUT);
    // An absent token becomes an empty string in the header.
    setAuthorizationHeader(*requester, accessToken_.value_or(""));
    return requester;
}

void KXPortalWrapper::setAuthorizationHeader(KXHttpRequester& requester, const std::string& token) {
    KXPortalRequest::resetAuthorizationHeader(requester, token);
}

void KXPortalWrapper::setJsonContentType(KXHttpRequester& requester) {
    requester.urlRequest().setValue(std::string(CONTENT_TYPE_JSON), "Content-Type");
}

std::shared_ptr<KXPortalRequest> KXPortalWrapper::createPortalRequest() const {
    return KXPortalRequest::create(KXPortalAuthentication::create());
}

void KXPortalWrapper::doPortalRequestWithHttpRequester(Requester requester,
                                                       CompletionHandler completionHandler) {
    // The raw pointer is taken first because the requester is moved into the lambda within the
    // same call, and argument evaluation order is unspecified; the lambda's copy keeps the
    // requester alive until the reply.
    auto* run = requester.get();
    createPortalRequest()->executeRequestAndHandlePortalErrors(
        run->shared_from_this(),
        [requester = std::move(requester), completionHandler = std::move(completionHandler)](
            std::int64_t statusCode, std::optional<pf::Data> data, std::optional<pf::HeaderFields>,
            pf::ErrorPtr error) {
            auto text = replyText(data);
            // The response is logged only for a status of at least 1 and when that bit of
            // sdkLogLevel is set, and then through portalLogBody rather than the raw text.
            if (statusCode >= 1 && (sdkLogLevel.load(std::memory_order_relaxed) & 4) != 0) {
                KX_LOG(kLGLogFlagInfo,
                       "[portaln request-id:%@] HTTP Response:\nURL: %@\nCode: %li\nBody: %@",
                       requester->identifier(), requester->url().value_or(""), statusCode,
                       portalLogBody(text));
            }
            // Cleared after logging, so a failed reply is still logged while the caller gets only
            // the error.
            if (error) text.reset();
            if (completionHandler) completionHandler(std::move(text), std::move(error));
        });
}
