#pragma once

// Sends light states and group actions to the bridge through the cloud portal when it cannot
// be reached on the local network, and lists the bridges of the portal account. On success
// the sent state is patched into the cached lights (the portal's reply says nothing of the
// resulting state) and "LIGHTS_CACHE_UPDATED_NOTIFICATION" posted before the completion runs.
// Used on the main queue; completions after sending run there, refusals at once on the
// caller's thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/PortalWrapper/KXPortalWrapper.h"
#include "sdk/model/KXLightState.h"

class KXNotificationManager;
class KXLightSerializer;
class KXGroupSerializer;

class KXPortalSendAPI : public std::enable_shared_from_this<KXPortalSendAPI> {
    struct Passkey {};

public:
    // None on success; exactly one error on failure (or the bridge's error elements of a
    // relayed reply).
    using Errors = std::optional<std::vector<pf::ErrorPtr>>;
    using CompletionHandler = std::function<void(Errors errors)>;
    // Bridge id to internal IP address, or none with the error.
    using Bridges = std::map<std::string, std::string>;
    using BridgesCompletionHandler =
        std::function<void(std::optional<Bridges> bridges, pf::ErrorPtr error)>;

    // A send API posting through the given manager (the process-wide one when null).
    static std::shared_ptr<KXPortalSendAPI> create(
        std::shared_ptr<KXNotificationManager> notificationManager = nullptr);
    KXPortalSendAPI(Passkey, std::shared_ptr<KXNotificationManager> notificationManager);
    KXPortalSendAPI(const KXPortalSendAPI&) = delete;
    KXPortalSendAPI& operator=(const KXPortalSendAPI&) = delete;

    // The wrapper (made on first use), given the stored access token and the cached bridge's
    // id at each call.
    std::shared_ptr<KXPortalWrapper> portalWrapper();
    const std::shared_ptr<KXNotificationManager>& notificationManager() const {
        return notificationManager_;
    }

    // "PUT" of the state to one light. Refused with [80] without a light serializer that can
    // update light states, [92] when it refuses the state, and the wrapper's [2], [124], [128].
    void updateLightStateForLightId(const std::string& lightId, const KXLightState& lightState,
                                    CompletionHandler completionHandler);
    // "PUT" of the state as the action of a group ("0": every light). Refused with [80]
    // without a group serializer that can update, [92] when the light serializer is missing
    // or refuses the state, and the wrapper's refusals.
    void setLightStateForGroupId(const std::string& groupId, const KXLightState& lightState,
                                 CompletionHandler completionHandler);
    // "GET" of the account's bridges: every element with "id" and "internalipaddress". A
    // reply that is no JSON array fails with KXParseError code 1.
    void getAccountBridgesWithCompletionHandler(BridgesCompletionHandler completionHandler);

    std::shared_ptr<KXLightSerializer> getLightSerializer() const;
    std::shared_ptr<KXGroupSerializer> getGroupSerializer() const;
    // The current cache (a snapshot; never null) and its write, answering the writer's result.
    std::shared_ptr<const KXBridgeResourcesCache> bridgeResourcesCache() const;
    bool setBridgeResourcesCache(const std::shared_ptr<const KXBridgeResourcesCache>& cache,
                                 pf::ErrorPtr* error);

    // The cached state of a light patched with a sent state: on; brightness, hue, saturation
    // and ct copied, or else incremented with clipping; x and y only when both (or both
    // increments) were sent; alert and effect always copied; the colour mode of the last
    // colour applied (xy over ct over hs).
    static std::shared_ptr<KXLightState> patchedLightState(const KXLightState& sent,
                                                           const KXLightState* cached);
    // The bridges of a bridge list reply; nothing when it is no JSON array.
    static std::optional<Bridges> parseAccountBridges(const std::optional<std::string>& text);

private:
    using Patch = std::function<void(KXBridgeResourcesCache& cache)>;
    // The wrapper's completion for a command: its error, the bridge's error elements of a
    // relayed reply, or the cache patch, notification and success.
    KXPortalWrapper::CompletionHandler commandCompletion(std::string lightOrGroupId, bool group,
                                                         KXLightState sent,
                                                         CompletionHandler completionHandler);

    std::shared_ptr<KXNotificationManager> notificationManager_;
    std::shared_ptr<KXPortalWrapper> portalWrapper_;  // main queue
};
