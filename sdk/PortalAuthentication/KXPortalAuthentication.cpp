/*
 * Signs a user in to the portal and keeps the portal's tokens. loginToPortal opens the login page
 * with a fresh random state. authenticateWithCallbackUrl checks the callback's code and state and
 * exchanges the code for tokens, and refreshTokens trades the stored refresh token for new ones.
 * Both exchanges go through retrieveAndPersistPortalTokensWithUrl. It first sends a POST with an
 * empty digest header to get the challenge's realm and nonce, then repeats the POST with a signed
 * digest header and stores both tokens encrypted. Refreshes share one process-wide waiter list,
 * and the page opener lives in its own mutex-guarded static.
 */
#include "sdk/PortalAuthentication/KXPortalAuthentication.h"

#include <mutex>
#include <thread>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/Crypto.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/RegularExpression.h"
#include "platform/URL.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/PortalRequest/KXPortalErrorParser.h"
#include "sdk/PortalRequest/KXPortalLogText.h"
#include "sdk/PortalRequest/KXPortalRequestConstants.h"
#include "sdk/model/KXDevice.h"
#include "sdk/model/KXError.h"
#include "sdk/model/StringJSON.h"
#include "sdk/model/StringRandom.h"
#include "sdk/model/StringURLEncodeAddition.h"

namespace {

// Turns a local error code into the error object the parser builds for a numeric portal code, so
// it compares like errors that come back from the portal.
pf::ErrorPtr portalError(KXPortalErrorCode code) {
    return KXPortalErrorParser::portalError(static_cast<std::int64_t>(code));
}

// Logs "<message>: <error>" at the error flag. A transport error's description holds the
// failing URL, which for the code exchange holds the code.
void logFailure(const std::string& message, const pf::ErrorPtr& error) {
    KX_LOG(kLGLogFlagError, "%@: %@", message,
           error ? portalLogUrl(error->description()) : "(null)");
}

// Keeps empty parts and always returns at least one. For example "a?b?" gives "a", "b" and "", and
// an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A missing key, a value that is not a string, and an empty string all count as absent.
std::optional<std::string> nonEmptyString(const pf::Value& object, std::string_view key) {
    const pf::Value* member = object.find(key);
    if (!member || !member->string() || member->string()->empty()) return std::nullopt;
    return *member->string();
}

void logRequest(KXHttpRequester& requester) {
    // The requester's own failure line shows this text instead of the URL.
    requester.setUrlForLog(portalLogUrl(requester.url().value_or("")));
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] HTTP Request:\nURL: %@\nMethod: %@",
           requester.identifier(), portalLogUrl(requester.url().value_or("")),
           requester.method().value_or(""));
}

void logResponse(const KXHttpRequester& requester, std::int64_t statusCode,
                 const std::optional<std::string>& text) {
    // Response lines are written only when the SDK log level has its 4 bit set; requests are
    // logged whatever the level.
    if ((sdkLogLevel.load(std::memory_order_relaxed) & 4) == 0) return;
    KX_LOG(kLGLogFlagInfo, "[portaln request-id:%@] HTTP Response:\nURL: %@\nCode: %li\nBody: %@",
           requester.identifier(), portalLogUrl(requester.url().value_or("")), statusCode,
           portalLogBody(text));
}

// One refresh at a time in the process; later askers wait for it and share its outcome, so
// a rotated refresh token is never sent twice.
struct SharedRefresh {
    std::mutex mutex;
    bool running = false;                                             // guarded by mutex
    std::vector<KXPortalTokenRefreshing::RefreshCompletion> waiters;  // guarded by mutex
};

SharedRefresh& sharedRefresh() {
    static SharedRefresh shared;
    return shared;
}

// Takes the waiter list and clears running under the lock, then calls the waiters outside it. A
// waiter that starts a new refresh therefore neither deadlocks nor joins the list being called.
void finishRefresh(bool success, const pf::ErrorPtr& error) {
    std::vector<KXPortalTokenRefreshing::RefreshCompletion> waiters;
    {
        std::lock_guard lock(sharedRefresh().mutex);
        waiters.swap(sharedRefresh().waiters);
        sharedRefresh().running = false;
    }
    for (auto& waiter : waiters) {
        if (waiter) waiter(success, error);
    }
}

std::mutex openerMutex;
KXPortalAuthentication::WebPageOpener webPageOpener;  // guarded by openerMutex

bool openWithXdgOpen(const std::string& url) {
    // spawnProgram looks xdg-open up on the search path. A negative pid means it could not be
    // started, and the caller then gets false.
    pid_t pid = KXPortalAuthentication::spawnProgram({"xdg-open", url});
    if (pid < 0) return false;
    // Reaped in the background: the opener may wait for the browser.
    std::thread([pid] { pf::waitForExit(pid); }).detach();
    return true;
}

}  // namespace

std::shared_ptr<KXPortalAuthentication> KXPortalAuthentication::create(
    std::shared_ptr<KXNotificationManager> notificationManager) {
    // A null manager falls back to the default one, so sendTokensAcquiredNotification has a
    // manager to post to unless the default is null too.
    if (!notificationManager) notificationManager = KXNotificationManager::defaultManager();
    return std::make_shared<KXPortalAuthentication>(Passkey{}, std::move(notificationManager));
}

KXPortalAuthentication::KXPortalAuthentication(
    Passkey, std::shared_ptr<KXNotificationManager> notificationManager)
    : notificationManager_(std::move(notificationManager)) {}

// Each call replaces state_ with a new random value, so only the callback of the latest login
// passes the state check in authenticateWithCallbackUrl.
void KXPortalAuthentication::loginToPortal() {
    auto config = portalConfig();
    auto clientId = config->portalClientId();
    auto appId = config->portalAppId();
    auto redirectUrl = config->portalRedirectUrl();
    // Logs and returns without opening anything when the client id, app id or redirect URL is
    // missing. The checks run in that order, so only the first gap is logged.
    if (!clientId) {
        KX_LOG(kLGLogFlagError, "[portaln] Could not login to the portal: no client id set");
        return;
    }
    if (!appId) {
        KX_LOG(kLGLogFlagError, "[portaln] Could not login to the portal: no app id set");
        return;
    }
    if (!redirectUrl) {
        KX_LOG(kLGLogFlagError, "[portaln] Could not login to the portal: no redirect url set");
        return;
    }
    state_ = randomAlphanumericStringWithLength(static_cast<std::size_t>(STATE_LENGTH));
    // The client id, app id, device id and device name are URL-encoded. The state is alphanumeric,
    // and the base URL and redirect URL go in as they are stored.
    std::string url =
        pf::format(LOGIN_URL, config->portalUrl(), urlEncode(*clientId), urlEncode(*appId),
                   deviceIdUrlEncoded(), deviceNameUrlEncoded(), *state_, *redirectUrl);
    KX_LOG(kLGLogFlagInfo, "[portaln] Open webpage to login to the portal: %@", url);
    openWebPageWithUrl(url);
}

void KXPortalAuthentication::authenticateWithCallbackUrl(
    const std::optional<std::string>& callbackUrl, CompletionHandler completionHandler) {
    // Captures completionHandler by reference, so each early return reports its failure exactly
    // once through the caller's handler.
    auto fail = [&](KXPortalErrorCode code, const char* message) {
        auto error = portalError(code);
        logFailure(message, error);
        if (completionHandler) completionHandler(false, error);
    };
    if (!callbackUrl) {
        return fail(KXPortalErrorCode::CallbackUrlInvalid,
                    "[portaln] Could not authenticate with the portal: callback url is nil");
    }
    // parseCallbackUrl fills code and state only when the URL has exactly one '?', so a URL that
    // is not well formed carries neither.
    auto [wellFormed, code, state] = parseCallbackUrl(*callbackUrl);
    if (!wellFormed) {
        return fail(KXPortalErrorCode::CallbackUrlInvalid,
                    "[portaln] Could not authenticate with the portal: invalid callback url");
    }
    if (!code) {
        return fail(KXPortalErrorCode::CallbackUrlInvalid,
                    "[portaln] Could not authenticate with the portal: no code in callback url");
    }
    // A missing or mismatched state gives CallbackStateInvalid, while a missing URL or code gives
    // CallbackUrlInvalid.
    if (!state) {
        return fail(KXPortalErrorCode::CallbackStateInvalid,
                    "[portaln] Could not authenticate with the portal: no state in callback url");
    }
    // Also fails when no login was started through this object, since state_ is then empty.
    if (!state_ || *state != *state_) {
        return fail(KXPortalErrorCode::CallbackStateInvalid,
                    "[portaln] Could not authenticate with the portal: state doesn't match");
    }
    // The code is outside input: encoded, it can add no parameter to the token URL.
    std::string url = pf::format(TOKEN_REQUEST_URL, portalConfig()->portalUrl(),
                                 pf::percentEncodePathSegment(*code));
    KX_LOG(kLGLogFlagInfo, "[portaln] Trying to get tokens to authenticate with the portal");
    // The code travels in the token URL, so no body is sent. true asks for the tokens-acquired
    // notification once the tokens are stored.
    retrieveAndPersistPortalTokensWithUrl(url, DIGEST_TOKEN_REQUEST_URL, std::nullopt,
                                          std::move(completionHandler), true);
}

// The handler is queued before the running check. A second caller during a refresh therefore only
// waits and receives the same result, with no second request.
void KXPortalAuthentication::refreshTokens(RefreshCompletion completionHandler) {
    {
        std::lock_guard lock(sharedRefresh().mutex);
        sharedRefresh().waiters.push_back(std::move(completionHandler));
        if (sharedRefresh().running) return;
        sharedRefresh().running = true;
    }
    auto token = decryptedRefreshToken();
    KX_LOG(kLGLogFlagInfo, "[portaln] Refresh tokens");
    // Even the missing-token failure goes through finishRefresh, which clears running and reports
    // to every queued waiter, not just this caller.
    if (!token) {
        auto error = portalError(KXPortalErrorCode::NoRefreshToken);
        logFailure("[portaln] Could not refresh tokens: refresh token is nil", error);
        finishRefresh(false, error);
        return;
    }
    std::string url = pf::format(TOKEN_REFRESH_URL, portalConfig()->portalUrl());
    // The refresh token goes URL-encoded in the form body rather than in the URL.
    std::string body = pf::format(TOKEN_REFRESH_BODY, urlEncode(*token));
    // A refresh sends no notification; the wrapper hands its outcome to finishRefresh so every
    // waiter gets it.
    retrieveAndPersistPortalTokensWithUrl(
        url, DIGEST_TOKEN_REFRESH_URL, body,
        [](bool success, pf::ErrorPtr error) { finishRefresh(success, error); }, false);
}

// Only the stored tokens are cleared; the shared refresh state and state_ are left as they are.
void KXPortalAuthentication::invalidateTokens() {
    KXPortalAuthenticationStorage::clearPortalTokens();
}

// First leg of the digest exchange: a POST whose Authorization header is the digest template with
// every field empty. Its refusal with AuthenticationFailed is the expected outcome, because that
// reply carries the challenge header.
void KXPortalAuthentication::retrieveDigestInfoWithUrl(const std::string& url,
                                                       DigestCompletionHandler completionHandler) {
    auto requester = KXHttpRequester::create();
    requester->setUrl(url);
    requester->setMethod("POST");
    setAuthorizationHeaderValue(*requester,
                                pf::format(DIGEST_AUTHORIZATION_HEADER_VALUE, "", "", "", "", ""));
    setWwwFormUrlEncodedContentType(*requester);
    logRequest(*requester);
    // Function arguments may be evaluated in any order, so the raw pointer keeps shared_from_this
    // apart from the move of requester into the callback. The callback then holds the requester
    // alive until the reply.
    auto* run = requester.get();
    portalRequestForAuthentication()->executeRequestAndHandlePortalErrors(
        run->shared_from_this(),
        [requester = std::move(requester), completionHandler = std::move(completionHandler)](
            std::int64_t statusCode, std::optional<pf::Data> data,
            std::optional<pf::HeaderFields> headerFields, pf::ErrorPtr error) {
            auto fail = [&](pf::ErrorPtr failure, const char* message) {
                logFailure(pf::format(message, requester->identifier()), failure);
                if (completionHandler)
                    completionHandler(false, std::move(failure), std::nullopt, std::nullopt);
            };
            // Only the AuthenticationFailed code in KXErrorDomain counts as the expected
            // challenge. Any other error, or no error at all, ends the exchange.
            const bool challenged =
                error && error->domain() == KXErrorDomain &&
                error->code() == static_cast<std::int64_t>(KXPortalErrorCode::AuthenticationFailed);
            if (!challenged) {
                // A challenge answered otherwise (a 200 included) is unusable, never success.
                return fail(error ? error : portalError(KXPortalErrorCode::AuthenticationFailed),
                            "[portaln request-id:%@] Could not get digest");
            }
            logResponse(*requester, statusCode, replyText(data));
            std::optional<std::string> header;
            if (headerFields) {
                // The header is looked up by its constant name. A reply without it fails and
                // passes the challenge error on as the reason.
                auto found = headerFields->find(std::string_view(WWW_AUTHENTICATE_HEADER));
                if (found != headerFields->end()) header = found->second;
            }
            if (!header) {
                return fail(error,
                            "[portaln request-id:%@] Could not get digest info: could not get "
                            "digest response header");
            }
            // Both realm and nonce must be found in the header; either one alone also fails with
            // the challenge error.
            auto challenge = parseDigestChallenge(*header);
            if (!challenge) {
                return fail(error,
                            "[portaln request-id:%@] Could not get digest info: no realm/nonce in "
                            "response");
            }
            // On success the error is null and both realm and nonce are set, which the token step
            // relies on when it dereferences them.
            if (completionHandler)
                completionHandler(true, nullptr, std::move(challenge->first),
                                  std::move(challenge->second));
        },
        true, true);
}

void KXPortalAuthentication::retrieveAndPersistPortalTokensWithUrl(
    const std::string& url, const std::string& digestUrl, const std::optional<std::string>& body,
    CompletionHandler completionHandler, bool sendNotification) {
    // self keeps this object alive across both requests. The URL, digest path and body are copied
    // in because the caller's arguments may be gone by the time the challenge arrives.
    retrieveDigestInfoWithUrl(url, [self = shared_from_this(), url, digestUrl, body,
                                    completionHandler = std::move(completionHandler),
                                    sendNotification](bool success, pf::ErrorPtr error,
                                                      std::optional<std::string> realm,
                                                      std::optional<std::string> nonce) mutable {
        if (!success) {
            logFailure("[portaln] Could not retrieve tokens", error);
            if (completionHandler) completionHandler(false, std::move(error));
            return;
        }
        auto config = portalConfig();
        auto clientId = config->portalClientId();
        // The client secret is passed in every time but only used when no digest function is set.
        std::string response = calculateDigestResponse(
            digestUrl, clientId, config->portalClientSecret(), *realm, *nonce);
        // The answer's "uri" is the bare path, though the request goes to the full URL.
        std::string authorization =
            pf::format(DIGEST_AUTHORIZATION_HEADER_VALUE, clientId.value_or(""), *realm, *nonce,
                       digestUrl, response);
        auto requester = KXHttpRequester::create();
        requester->setUrl(url);
        requester->setMethod("POST");
        // Only the refresh request has a body; the code exchange carries its code in the URL.
        if (body) requester->setBody(pf::Data(body->begin(), body->end()));
        setAuthorizationHeaderValue(*requester, authorization);
        setWwwFormUrlEncodedContentType(*requester);
        logRequest(*requester);
        auto* run = requester.get();
        self->portalRequestForAuthentication()->executeRequestAndHandlePortalErrors(
            run->shared_from_this(),
            [self, requester = std::move(requester),
             completionHandler = std::move(completionHandler),
             sendNotification](std::int64_t statusCode, std::optional<pf::Data> data,
                               std::optional<pf::HeaderFields>, pf::ErrorPtr error) {
                auto fail = [&](pf::ErrorPtr failure, const char* message) {
                    logFailure(pf::format(message, requester->identifier()), failure);
                    if (completionHandler) completionHandler(false, std::move(failure));
                };
                // Transport and portal errors are handled first, before the reply body is read or
                // logged.
                if (error) return fail(error, "[portaln request-id:%@] Could not retrieve tokens");
                auto text = replyText(data);
                logResponse(*requester, statusCode, text);
                bool parsed = false;
                // parsed separates a reply that is not a JSON object from an object that lacks a
                // token. Both end in TokenReplyInvalid but log different messages.
                auto tokens = parseTokenReply(text, &parsed);
                if (!parsed) {
                    return fail(portalError(KXPortalErrorCode::TokenReplyInvalid),
                                "[portaln request-id:%@] Could not retrieve tokens: could not "
                                "parse response");
                }
                if (!tokens) {
                    return fail(portalError(KXPortalErrorCode::TokenReplyInvalid),
                                "[portaln request-id:%@] Could not retrieve tokens: tokens could "
                                "not be extracted from the response");
                }
                // Both writes run even if the first one fails. Either failure gives
                // TokensNotStored, and a token that was written stays written.
                if (!persistTokens(tokens->accessToken, tokens->refreshToken)) {
                    return fail(portalError(KXPortalErrorCode::TokensNotStored),
                                "[portaln request-id:%@] Could not retrieve tokens: tokens could "
                                "not be persisted");
                }
                // The notification goes out only after both tokens are stored, and only when the
                // caller asked for it.
                if (sendNotification) self->sendTokensAcquiredNotification(requester->identifier());
                if (completionHandler) completionHandler(true, nullptr);
            },
            true, true);
    });
}

// Returns the digest response, taken from the application's function when one is set and otherwise
// computed from the client secret.
std::string KXPortalAuthentication::calculateDigestResponse(
    const std::string& digestUrl, const std::optional<std::string>& clientId,
    const std::optional<std::string>& clientSecret, const std::string& realm,
    const std::string& nonce) {
    const std::string id = clientId.value_or("");
    if (KXPortalDigestFunction function = portalConfig()->portalDigestFunctionPointer()) {
        // 33 bytes hold a 32-character answer plus its NUL. The buffer is zero-filled, so an
        // answer the function never writes reads as empty.
        char buffer[33] = {};
        function(id.c_str(), nullptr, realm.c_str(), "POST", digestUrl.c_str(), nonce.c_str(),
                 buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';  // a function that overruns its answer is cut here
        return std::string(buffer);
    }
    // Without a digest function, HA1 is MD5 of "id:realm:secret" and HA2 is MD5 of "POST:path".
    // The response is MD5 of "HA1:nonce:HA2", each hash combined as lower-case hex.
    std::string ha1 = md5(pf::format("%@:%@:%@", id, realm, clientSecret.value_or("")));
    std::string ha2 = md5(pf::format("%@:%@", "POST", digestUrl));
    return md5(pf::format("%@:%@:%@", ha1, nonce, ha2));
}

// Splits on '?', then '&', then '='. For "code=a=b" the value is "b", a component with no '='
// takes its own name as the value, and a later code or state replaces an earlier one.
KXPortalAuthentication::CallbackValues KXPortalAuthentication::parseCallbackUrl(
    std::string_view callbackUrl) {
    CallbackValues values;
    auto parts = split(callbackUrl, '?');
    // No '?' or more than one means the URL is not well formed; for example "x?code=1?y" gives
    // three parts.
    if (parts.size() != 2) return values;
    values.wellFormed = true;
    for (const std::string& component : split(parts[1], '&')) {
        auto pieces = split(component, '=');
        std::string name = urlDecode(pieces.front());
        if (name == CODE_COMPONENT) values.code = urlDecode(pieces.back());
        if (name == STATE_COMPONENT) values.state = urlDecode(pieces.back());
    }
    return values;
}

std::optional<std::pair<std::string, std::string>> KXPortalAuthentication::parseDigestChallenge(
    std::string_view header) {
    // The expression is compiled once on the first call; if creation fails, every header yields
    // nothing.
    static const auto expression = pf::RegularExpression::create(DIGEST_REALM_NONCE_REGEX);
    auto match = expression ? expression->firstMatch(header) : std::nullopt;
    auto realm = match ? match->group(1) : std::nullopt;
    auto nonce = match ? match->group(2) : std::nullopt;
    if (!realm || !nonce) return std::nullopt;
    return std::make_pair(std::move(*realm), std::move(*nonce));
}

std::optional<KXPortalAuthentication::TokenReply> KXPortalAuthentication::parseTokenReply(
    const std::optional<std::string>& text, bool* parsed) {
    auto reply = text ? objectFromJSONString(*text) : std::nullopt;
    // parsed is true for any JSON object, even one without tokens, and the caller may pass null.
    if (parsed) *parsed = reply && reply->dictionary();
    if (!reply || !reply->dictionary()) return std::nullopt;
    auto accessToken = nonEmptyString(*reply, ACCESS_TOKEN_JSON_KEY);
    auto refreshToken = nonEmptyString(*reply, REFRESH_TOKEN_JSON_KEY);
    // Both tokens must be present and non-empty, so a reply carrying only one never reaches
    // storage.
    if (!accessToken || !refreshToken) return std::nullopt;
    return TokenReply{std::move(*accessToken), std::move(*refreshToken)};
}

std::shared_ptr<KXPortalConfig> KXPortalAuthentication::portalConfig() {
    return KXPortalConfig::sharedInstance();
}

std::string KXPortalAuthentication::deviceIdUrlEncoded() {
    return urlEncode(KXDevice::getDeviceID().value_or(""));
}

std::string KXPortalAuthentication::deviceNameUrlEncoded() {
    return urlEncode(KXDevice::getDeviceName());
}

// The opener is copied under the lock and called outside it, so a slow opener never blocks
// setWebPageOpener. With no opener set, xdg-open is used.
bool KXPortalAuthentication::openWebPageWithUrl(const std::string& url) {
    WebPageOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = webPageOpener;
    }
    return opener ? opener(url) : openWithXdgOpen(url);
}

// Setting an empty opener puts back the xdg-open default.
void KXPortalAuthentication::setWebPageOpener(WebPageOpener opener) {
    std::lock_guard lock(openerMutex);
    webPageOpener = std::move(opener);
}

// searchPath is set so a bare program name in the first argument is looked up rather than taken as
// a path.
pid_t KXPortalAuthentication::spawnProgram(const std::vector<std::string>& arguments) {
    pf::SpawnOptions options;
    options.searchPath = true;
    return pf::spawnProcess(arguments, options);
}

// Builds a new request object around this object on every call; none is kept between requests.
std::shared_ptr<KXPortalRequest> KXPortalAuthentication::portalRequestForAuthentication() {
    return KXPortalRequest::create(shared_from_this());
}

bool KXPortalAuthentication::persistTokens(const std::string& accessToken,
                                           const std::string& refreshToken) {
    bool access = KXPortalAuthenticationStorage::encryptAndWriteAccessToken(accessToken);
    bool refresh = KXPortalAuthenticationStorage::encryptAndWriteRefreshToken(refreshToken);
    return access && refresh;
}

void KXPortalAuthentication::setWwwFormUrlEncodedContentType(KXHttpRequester& requester) {
    requester.urlRequest().setValue(std::string(CONTENT_TYPE_WWW_FORM_URLENCODED), "Content-Type");
}

void KXPortalAuthentication::setAuthorizationHeaderValue(KXHttpRequester& requester,
                                                         const std::string& value) {
    requester.urlRequest().setValue(value, "Authorization");
}

std::optional<std::string> KXPortalAuthentication::decryptedRefreshToken() {
    return KXPortalAuthenticationStorage::readDecryptedRefreshToken();
}

// Posts only when a manager is set; the log line is written either way.
void KXPortalAuthentication::sendTokensAcquiredNotification(const std::string& requestIdentifier) {
    if (notificationManager_)
        notificationManager_->sendNotification(PORTAL_TOKEN_ACQUIRED_NOTIFICATION);
    KX_LOG(kLGLogFlagInfo,
           "[portaln request-id:%@] Sent PORTAL_TOKEN_ACQUIRED_NOTIFICATION notificiation",
           requestIdentifier);
}

// Returns the MD5 digest as hex, the form in which the digest steps combine their hashes.
std::string KXPortalAuthentication::md5(std::string_view text) {
    return pf::crypto::hexString(pf::crypto::md5(text));
}
