/*
 * Runs a portal requester, turns a delivered non-200 reply into a portal error code, and on a
 * token error refreshes the tokens and sends the same requester once more. The first run allows
 * the refresh. refreshTokensAndExecuteRequestAgain either reuses a token that another request
 * already stored or asks portalAuthentication_ to refresh. retry then sets the new header and runs
 * again with the refresh disabled, so a second token error clears the stored tokens instead of
 * looping. Both runs use the authenticating_ flag that the first run stored.
 */
#include "sdk/PortalRequest/KXPortalRequest.h"

#include <utility>

#include "logging/KXLogging.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/PortalRequest/KXPortalErrorParser.h"
#include "sdk/PortalRequest/KXPortalLogText.h"
#include "sdk/PortalRequest/KXPortalRequestConstants.h"

namespace {

constexpr const char* kBearer = "Bearer ";

std::string urlForLog(const KXHttpRequester& requester) {
    return portalLogUrl(requester.url().value_or(""));
}

void logResponse(const char* format, const KXHttpRequester& requester, std::int64_t statusCode,
                 const std::optional<pf::Data>& data) {
    // Returns before the body is parsed and masked when the log level lacks bit 4, so the masking
    // costs nothing at other levels.
    if ((sdkLogLevel.load(std::memory_order_relaxed) & 4) == 0) return;
    KX_LOG(kLGLogFlagInfo, format, requester.identifier(), urlForLog(requester), statusCode,
           portalLogBody(replyText(data)));
}

}  // namespace

std::shared_ptr<KXPortalRequest> KXPortalRequest::create(
    std::shared_ptr<KXPortalTokenRefreshing> portalAuthentication) {
    // Passkey is private, so create is the only way to build one, and the object is always owned
    // by a shared_ptr, as the shared_from_this calls in the completions need.
    return std::make_shared<KXPortalRequest>(Passkey{}, std::move(portalAuthentication));
}

KXPortalRequest::KXPortalRequest(Passkey,
                                 std::shared_ptr<KXPortalTokenRefreshing> portalAuthentication)
    : portalAuthentication_(std::move(portalAuthentication)) {}

void KXPortalRequest::executeRequestAndHandlePortalErrors(
    std::shared_ptr<KXHttpRequester> requester, CompletionHandler completionHandler) {
    executeRequestAndHandlePortalErrors(std::move(requester), std::move(completionHandler), false,
                                        false);
}

void KXPortalRequest::executeRequestAndHandlePortalErrors(
    std::shared_ptr<KXHttpRequester> requester, CompletionHandler completionHandler,
    bool authenticating, bool disableTokenRefresh) {
    // Kept on the object rather than captured, so retry can pass the same flag to the second run.
    authenticating_ = authenticating;
    // Taken before the capture moves requester into the completion. The completion keeps both the
    // requester and this object alive until it runs.
    auto* run = requester.get();
    run->runWithCompletionHandler(
        [self = shared_from_this(), requester = std::move(requester),
         completionHandler = std::move(completionHandler), disableTokenRefresh](
            std::int64_t statusCode, std::optional<pf::Data> data,
            std::optional<pf::HeaderFields> headerFields, pf::ErrorPtr error) mutable {
            // Transport errors and 200 replies pass through untouched; only a delivered non-200
            // reply is mapped.
            if (!error && statusCode != 200) {
                error = self->parsePortalResponse(replyText(data), statusCode);
                if (isPortalTokenError(error->code())) {
                    // First run: the reply is logged and the completion is handed on to the
                    // refresh path, so it is not called here.
                    if (!disableTokenRefresh) {
                        logResponse(
                            "[portaln request-id:%@] HTTP Response:\nURL: %@\nCode: "
                            "%li\nBody: %@",
                            *requester, statusCode, data);
                        self->refreshTokensAndExecuteRequestAgain(std::move(requester),
                                                                  std::move(completionHandler));
                        return;
                    }
                    // With the refresh disabled, as in the retry's run, the stored tokens are
                    // cleared and the token error still reaches the completion below.
                    if (self->portalAuthentication_)
                        self->portalAuthentication_->invalidateTokens();
                }
            }
            if (completionHandler)
                completionHandler(statusCode, std::move(data), std::move(headerFields),
                                  std::move(error));
        });
}

void KXPortalRequest::refreshTokensAndExecuteRequestAgain(
    std::shared_ptr<KXHttpRequester> requester, CompletionHandler completionHandler) {
    // Requests rejected together share one refresh: when the stored token is no longer the
    // one this request carried, another request has renewed the tokens already.
    auto sent = requester->urlRequest().valueForHTTPHeaderField("Authorization");
    auto current = KXPortalAuthenticationStorage::readDecryptedAccessToken();
    // With no stored token the refresh runs. A stored token equal to the sent one means this
    // request is the first to see it rejected. Example: the request sent "Bearer a" and "b" is now
    // stored, so it retries at once with "b".
    if (current && sent != kBearer + *current) {
        KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] Tokens refreshed for request",
               requester->identifier());
        retry(std::move(requester), std::move(completionHandler));
        return;
    }
    // Without an authentication nothing can refresh, so the request fails with 112 and status 0.
    if (!portalAuthentication_) {
        if (completionHandler)
            completionHandler(0, std::nullopt, std::nullopt,
                              KXPortalErrorParser::portalError(static_cast<std::int64_t>(
                                  KXPortalErrorCode::AuthenticationFailed)));
        return;
    }
    portalAuthentication_->refreshTokens([self = shared_from_this(),
                                          requester = std::move(requester),
                                          completionHandler = std::move(completionHandler)](
                                             bool success, pf::ErrorPtr error) mutable {
        if (!success) {
            // A refresh never fails silently: the caller must not take it for a reply.
            if (!error) {
                error = KXPortalErrorParser::portalError(
                    static_cast<std::int64_t>(KXPortalErrorCode::AuthenticationFailed));
            }
            if (completionHandler)
                completionHandler(0, std::nullopt, std::nullopt, std::move(error));
            return;
        }
        KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] Tokens refreshed for request",
               requester->identifier());
        // self keeps this object alive through the refresh, and retry reads the token that the
        // refresh just stored.
        self->retry(std::move(requester), std::move(completionHandler));
    });
}

void KXPortalRequest::retry(std::shared_ptr<KXHttpRequester> requester,
                            CompletionHandler completionHandler) {
    // Both paths into retry rely on the stored token, so it is read again here; when there is
    // none, the request fails with 124 and status 0.
    auto token = KXPortalAuthenticationStorage::readDecryptedAccessToken();
    if (!token) {
        if (completionHandler)
            completionHandler(0, std::nullopt, std::nullopt,
                              KXPortalErrorParser::portalError(static_cast<std::int64_t>(
                                  KXPortalErrorCode::AccessTokenMissing)));
        return;
    }
    resetAuthorizationHeader(*requester, *token);
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] HTTP Request Retry:\nURL: %@\nMethod: %@",
           requester->identifier(), urlForLog(*requester), requester->method().value_or(""));
    // A second owner is taken through the raw pointer because the completion's capture moves
    // requester, and the order in which arguments are evaluated is unspecified.
    auto* retried = requester.get();
    // Disabling the refresh limits a request to two runs.
    executeRequestAndHandlePortalErrors(
        retried->shared_from_this(),
        [requester = std::move(requester), completionHandler = std::move(completionHandler)](
            std::int64_t statusCode, std::optional<pf::Data> data,
            std::optional<pf::HeaderFields> headerFields, pf::ErrorPtr error) {
            // The retry's reply is logged whatever its result; the inner run has already mapped
            // the error and cleared the tokens before this completion runs.
            logResponse(
                "[portaln request-id:%@] HTTP Response Retry:\nURL: %@\nCode: %li\nBody: %@",
                *requester, statusCode, data);
            if (completionHandler)
                completionHandler(statusCode, std::move(data), std::move(headerFields),
                                  std::move(error));
        },
        authenticating_, true);
}

void KXPortalRequest::resetAuthorizationHeader(KXHttpRequester& requester,
                                               const std::string& token) {
    requester.urlRequest().setValue(kBearer + token, "Authorization");
}

pf::ErrorPtr KXPortalRequest::parsePortalResponse(const std::optional<std::string>& response,
                                                  std::int64_t statusCode) const {
    // Passing authenticating_ makes a 401 during token acquisition map to 112, which is no token
    // error, so it cannot start another refresh.
    return KXPortalErrorParser::parsePortalResponse(response, statusCode, authenticating_);
}
