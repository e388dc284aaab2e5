#pragma once

// Runs one portal request with the portal's error handling: a non-200 reply becomes a portal
// error code; a token error (119, 124, 125, 126) refreshes the tokens once and runs the same
// requester once more, or, with the refresh disabled, clears the stored tokens. Started on
// the main queue; completions of sent requests run on the main queue. A request lives for
// one run and its one retry (the requester's completion holds it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "sdk/Http/KXHttpRequester.h"

// What the runner needs of the token acquisition; the authentication implements it, so the
// runner does not depend on it.
class KXPortalTokenRefreshing {
public:
    using RefreshCompletion = std::function<void(bool success, pf::ErrorPtr error)>;
    virtual ~KXPortalTokenRefreshing() = default;
    // Renews both stored tokens with the stored refresh token; completes once.
    virtual void refreshTokens(RefreshCompletion completion) = 0;
    // Removes both stored tokens.
    virtual void invalidateTokens() = 0;
};

class KXPortalRequest : public std::enable_shared_from_this<KXPortalRequest> {
    struct Passkey {};

public:
    // (HTTP status or 0, reply bytes, header fields, error), as the requester delivers them.
    using CompletionHandler = KXHttpRequester::CompletionHandler;

    static std::shared_ptr<KXPortalRequest> create(
        std::shared_ptr<KXPortalTokenRefreshing> portalAuthentication);
    KXPortalRequest(Passkey, std::shared_ptr<KXPortalTokenRefreshing> portalAuthentication);
    KXPortalRequest(const KXPortalRequest&) = delete;
    KXPortalRequest& operator=(const KXPortalRequest&) = delete;

    // True while the request belongs to the token acquisition (401 then means 112).
    bool authenticating() const { return authenticating_; }
    const std::shared_ptr<KXPortalTokenRefreshing>& portalAuthentication() const {
        return portalAuthentication_;
    }

    // Runs the requester, not authenticating, with the refresh allowed.
    void executeRequestAndHandlePortalErrors(std::shared_ptr<KXHttpRequester> requester,
                                             CompletionHandler completionHandler);
    void executeRequestAndHandlePortalErrors(std::shared_ptr<KXHttpRequester> requester,
                                             CompletionHandler completionHandler,
                                             bool authenticating, bool disableTokenRefresh);
    // Refreshes the tokens (or takes the ones another request's refresh just stored), sets
    // the new "Bearer " header and runs the requester once more with the refresh disabled.
    // A failed refresh completes with status 0 and its error (112 when it gave none).
    void refreshTokensAndExecuteRequestAgain(std::shared_ptr<KXHttpRequester> requester,
                                             CompletionHandler completionHandler);
    // Sets "Authorization" to "Bearer " and the token on the requester's request.
    static void resetAuthorizationHeader(KXHttpRequester& requester, const std::string& token);
    // The parser's mapping with this request's authenticating flag.
    pf::ErrorPtr parsePortalResponse(const std::optional<std::string>& response,
                                     std::int64_t statusCode) const;

private:
    void retry(std::shared_ptr<KXHttpRequester> requester, CompletionHandler completionHandler);

    const std::shared_ptr<KXPortalTokenRefreshing> portalAuthentication_;
    bool authenticating_ = false;  // main queue
};
