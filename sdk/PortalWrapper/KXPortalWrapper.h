#pragma once

// Builds the portal's requests for one bridge ("Bearer " access token, paths below
// "/v2/bridges/") and runs each through a KXPortalRequest, which refreshes the tokens once
// on a token error. Long-lived in its owner, which sets bridgeId and accessToken before each
// use. Called on the main queue; completions of sent requests run on the main queue, refusals
// complete at once on the caller's thread and return no requester.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"
#include "sdk/Http/KXHttpRequester.h"
#include "sdk/PortalRequest/KXPortalRequest.h"

class KXPortalWrapper {
public:
    // (reply text when there is no error, else none; error).
    using CompletionHandler =
        std::function<void(std::optional<std::string> text, pf::ErrorPtr error)>;
    using Requester = std::shared_ptr<KXHttpRequester>;
    using Id = std::optional<std::string>;

    KXPortalWrapper() = default;

    const Id& bridgeId() const { return bridgeId_; }
    // Stores the id in upper case.
    void setBridgeId(const Id& bridgeId);
    const Id& accessToken() const { return accessToken_; }
    void setAccessToken(Id accessToken) { accessToken_ = std::move(accessToken); }

    // "GET" of the account's bridge list. Refused with 124 without access token.
    Requester getBridgesWithCompletionHandler(CompletionHandler completionHandler);
    // "GET" of the bridge's full state. Refused with 124, then 128 without bridge id.
    Requester getApiWithCompletionHandler(CompletionHandler completionHandler);
    // "PUT" of the body (JSON) to the light's state. Refused with 2 without id or body, then
    // 124, then 128.
    Requester putLightStateWithId(const Id& lightId, const std::optional<pf::Value>& body,
                                  CompletionHandler completionHandler);
    // "PUT" of the body (JSON) to the group's action; refused as above.
    Requester putGroupActionWithId(const Id& groupId, const std::optional<pf::Value>& body,
                                   CompletionHandler completionHandler);

    // A requester with the portal time-out whose request carries "Bearer " and the token.
    Requester createHttpRequester() const;
    static void setAuthorizationHeader(KXHttpRequester& requester, const std::string& token);
    static void setJsonContentType(KXHttpRequester& requester);
    // A new portal request with a token acquisition of its own.
    std::shared_ptr<KXPortalRequest> createPortalRequest() const;
    // Runs the requester through a new portal request and hands text and error on.
    void doPortalRequestWithHttpRequester(Requester requester, CompletionHandler completionHandler);

private:
    // The bridge URL "<portal>/v2/bridges/<bridge id>/0", ids encoded as one segment.
    std::string bridgeUrl() const;
    Requester get(const std::string& url, CompletionHandler completionHandler);
    Requester put(const char* function, const char* format, const Id& id,
                  const std::optional<pf::Value>& body, CompletionHandler completionHandler);

    Id bridgeId_;     // owner's queue
    Id accessToken_;  // owner's queue
};
