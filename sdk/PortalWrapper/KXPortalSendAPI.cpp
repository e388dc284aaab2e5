/*
 * Sends a light state to one light or to a group through the portal wrapper. When the relayed
 * reply holds no bridge errors, it patches the sent state into a copy of the cached lights and
 * writes that copy back. Each command first checks the serializers of the bridge version manager
 * and refuses with a single error before sending. Otherwise commandCompletion builds the wrapper's
 * completion, which turns the reply into errors or into the cache patch and the notification.
 */
#include "sdk/PortalWrapper/KXPortalSendAPI.h"

#include <utility>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/model/KXError.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXCacheLightSelection.h"
#include "sdk/sendapi/KXLightStatePatch.h"

namespace {

using Errors = KXPortalSendAPI::Errors;

void complete(const KXPortalSendAPI::CompletionHandler& handler, Errors errors) {
    if (handler) handler(std::move(errors));
}

// A refusal completes at once, on the caller's thread, with exactly one KXErrorDomain error, and
// no request is made.
void refuse(KXErrorCode code, const KXPortalSendAPI::CompletionHandler& handler) {
    complete(handler, std::vector<pf::ErrorPtr>{KXError::errorWithDomain(
                          std::string(KXErrorDomain), static_cast<std::int64_t>(code))});
}

// A missing packet stays none instead of becoming an empty dictionary body.
std::optional<pf::Value> bodyOf(std::optional<pf::Dictionary> packet) {
    if (!packet) return std::nullopt;
    return pf::Value(std::move(*packet));
}

}  // namespace

std::shared_ptr<KXPortalSendAPI> KXPortalSendAPI::create(
    std::shared_ptr<KXNotificationManager> notificationManager) {
    if (!notificationManager) notificationManager = KXNotificationManager::defaultManager();
    return std::make_shared<KXPortalSendAPI>(Passkey{}, std::move(notificationManager));
}

KXPortalSendAPI::KXPortalSendAPI(Passkey,
                                 std::shared_ptr<KXNotificationManager> notificationManager)
    : notificationManager_(std::move(notificationManager)) {}

std::shared_ptr<KXPortalWrapper> KXPortalSendAPI::portalWrapper() {
    if (!portalWrapper_) portalWrapper_ = std::make_shared<KXPortalWrapper>();
    // The token and the bridge id are set again at every call, so a token renewed by a refresh, or
    // a newly cached bridge, reaches the next command; either may be none.
    portalWrapper_->setAccessToken(KXPortalAuthenticationStorage::readDecryptedAccessToken());
    auto configuration = bridgeResourcesCache()->bridgeConfiguration();
    portalWrapper_->setBridgeId(configuration ? configuration->bridgeId() : std::nullopt);
    return portalWrapper_;
}

void KXPortalSendAPI::updateLightStateForLightId(const std::string& lightId,
                                                 const KXLightState& lightState,
                                                 CompletionHandler completionHandler) {
    auto lightSerializer = getLightSerializer();
    // Capability is checked before the state, so a serializer that cannot update light states
    // gives 80 even for a valid state.
    if (!lightSerializer || !lightSerializer->canLightStateUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!lightSerializer->validateAPIWithLightState(lightState))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    auto body = bodyOf(lightSerializer->updateLightStatePacket(lightState));
    portalWrapper()->putLightStateWithId(
        lightId, body, commandCompletion(lightId, false, lightState, std::move(completionHandler)));
}

void KXPortalSendAPI::setLightStateForGroupId(const std::string& groupId,
                                              const KXLightState& lightState,
                                              CompletionHandler completionHandler) {
    auto groupSerializer = getGroupSerializer();
    if (!groupSerializer || !groupSerializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    // The group path needs the group serializer for the capability check, but the light serializer
    // to validate the state and build the body with createLightStatePacket.
    auto lightSerializer = getLightSerializer();
    if (!lightSerializer || !lightSerializer->validateAPIWithLightState(lightState))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    auto body = bodyOf(lightSerializer->createLightStatePacket(lightState));
    portalWrapper()->putGroupActionWithId(
        groupId, body, commandCompletion(groupId, true, lightState, std::move(completionHandler)));
}

KXPortalWrapper::CompletionHandler KXPortalSendAPI::commandCompletion(
    std::string id, bool group, KXLightState sent, CompletionHandler completionHandler) {
    // self keeps this object alive until the reply arrives, and the id and the sent state travel
    // inside the closure.
    return [self = shared_from_this(), id = std::move(id), group, sent = std::move(sent),
            completionHandler = std::move(completionHandler)](std::optional<std::string> text,
                                                              pf::ErrorPtr error) {
        // A wrapper error is passed on as the single error, and the cache is left alone.
        if (error) return complete(completionHandler, std::vector<pf::ErrorPtr>{error});
        // The portal relays the bridge's reply: its error elements mean the command was not
        // (wholly) carried out, so nothing may be patched.
        KXBridgeSendAPI::Errors bridgeErrors;
        KXBridgeSendAPI::Successes successes;
        KXBridgeSendAPI::parseResponse(text, bridgeErrors, successes);
        // Any bridge error elements end the command without a patch; the successes are parsed but
        // not used.
        if (bridgeErrors) return complete(completionHandler, std::move(bridgeErrors));

        // The cache is read when the reply arrives; the patch works on a copy, and a copy the
        // writer refuses leaves the cache as it was, unannounced.
        auto cache = self->bridgeResourcesCache();
        kx_cachepatch::LightSelection selection;
        if (group) {
            // A group id selects the group's lights through lightsOfGroup, while a single light's
            // id goes through selectLight, which fills the selection in place.
            selection = kx_cachepatch::lightsOfGroup(*cache, id);
        } else {
            kx_cachepatch::selectLight(*cache, id, selection);
        }
        // The patch works on the copy, so the snapshot that other readers hold is not altered.
        auto patched = cache->copy();
        // Only the selected lights are replaced, each by a copy whose state is the cached state
        // patched with the sent one.
        kx_cachepatch::replaceLights(*patched, selection, [&sent](const KXLight& light) {
            auto changed = light.copy();
            // get() is null for a light without a state, and patchedLightState then starts from a
            // default state.
            changed->setLightState(patchedLightState(sent, light.lightState().get()));
            return std::shared_ptr<const KXLight>(std::move(changed));
        });
        // The notification is posted only when the writer accepts the copy, and before the
        // completion runs; the completion reports success whether or not the write took.
        if (self->setBridgeResourcesCache(patched, nullptr))
            self->notificationManager_->sendNotification(LIGHTS_CACHE_UPDATED_NOTIFICATION);
        complete(completionHandler, std::nullopt);
    };
}

void KXPortalSendAPI::getAccountBridgesWithCompletionHandler(
    BridgesCompletionHandler completionHandler) {
    portalWrapper()->getBridgesWithCompletionHandler(
        [completionHandler = std::move(completionHandler)](std::optional<std::string> text,
                                                           pf::ErrorPtr error) {
            if (!completionHandler) return;
            if (error) return completionHandler(std::nullopt, std::move(error));
            // Anything other than a JSON array fails with ParseError, which carries the reply text
            // and a description in its userInfo.
            auto bridges = parseAccountBridges(text);
            if (!bridges) {
                pf::Dictionary userInfo{{std::string(pf::kLocalizedDescriptionKey),
                                         pf::Value("Bridge list is not a JSON array")}};
                return completionHandler(
                    std::nullopt, KXParseError::errorWithDomainCodeParseValueUserInfo(
                                      std::string(KXErrorDomain),
                                      static_cast<std::int64_t>(KXErrorCode::ParseError), text,
                                      std::move(userInfo)));
            }
            completionHandler(std::move(bridges), nullptr);
        });
}

std::optional<KXPortalSendAPI::Bridges> KXPortalSendAPI::parseAccountBridges(
    const std::optional<std::string>& text) {
    // No text, text that is not JSON, and JSON that is not an array all give none; an empty array
    // gives an empty map.
    auto reply = text ? objectFromJSONString(*text) : std::nullopt;
    const pf::Array* list = reply ? reply->array() : nullptr;
    if (!list) return std::nullopt;
    Bridges bridges;
    for (const pf::Value& element : *list) {
        const pf::Value* id = element.dictionary() ? element.find("id") : nullptr;
        const pf::Value* address =
            element.dictionary() ? element.find("internalipaddress") : nullptr;
        // Elements without both a string "id" and a string "internalipaddress" are skipped, and a
        // repeated id keeps the last address. [{"id":"a","internalipaddress":"b"},{"id":5}] gives
        // {"a":"b"}.
        if (id && id->string() && address && address->string())
            bridges[*id->string()] = *address->string();
    }
    return bridges;
}

std::shared_ptr<KXLightSerializer> KXPortalSendAPI::getLightSerializer() const {
    // Fetched from the shared version manager at every call, so the serializer in use is whichever
    // the manager holds at that moment.
    return KXBridgeVersionManager::sharedInstance()->getLightSerializer();
}

std::shared_ptr<KXGroupSerializer> KXPortalSendAPI::getGroupSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getGroupSerializer();
}

std::shared_ptr<const KXBridgeResourcesCache> KXPortalSendAPI::bridgeResourcesCache() const {
    return KXBridgeResourcesReader::readBridgeResourcesCache();
}

bool KXPortalSendAPI::setBridgeResourcesCache(
    const std::shared_ptr<const KXBridgeResourcesCache>& cache, pf::ErrorPtr* error) {
    return KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, error);
}

std::shared_ptr<KXLightState> KXPortalSendAPI::patchedLightState(const KXLightState& sent,
                                                                 const KXLightState* cached) {
    // Without a cached state the patch starts from a default one, and fieldsSentIn(sent) chooses
    // which of the sent fields are applied.
    auto state = cached ? cached->copy() : std::make_shared<KXLightState>();
    kx_cachepatch::applySentLightState(*state, sent, kx_cachepatch::fieldsSentIn(sent));
    return state;
}
