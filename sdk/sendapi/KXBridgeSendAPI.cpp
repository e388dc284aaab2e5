/*
 * Sends changes to the bridge through a CLIP wrapper that is made on first use, and patches the
 * bridge resources cache when the reply confirms them. Each request first checks with the version
 * manager's serializer that the bridge supports the operation and accepts the object. If not, it
 * refuses at once with an SDK error and a null handle. Otherwise it builds the body and a cache
 * change, then picks one of four completion builders. parseResponse splits the bridge's array
 * reply into masked error objects and success entries. updateCompletion, removalCompletion and
 * creationCompletion decide from those whether the change runs through updateCache, which copies,
 * writes and notifies; plainCompletion only reports. While cacheUpdateDisabled_ is set, every
 * cache change is skipped but results are still reported.
 */
#include "sdk/sendapi/KXBridgeSendAPI.h"

#include <set>
#include <string_view>
#include <utility>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXRuleSerializer.h"
#include "sdk/ResourceSerializers/KXSceneSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringJSON.h"
#include "sdk/sendapi/KXCacheLightSelection.h"
#include "sdk/sendapi/KXLightStatePatch.h"
#include "sdk/sendapi/KXMultiLightAccess.h"
#include "sdk/sendapi/KXSendAPISupport.h"

namespace {

using Errors = KXBridgeSendAPI::Errors;

using kx_sendapi::anyKeyEndsWith;
using kx_sendapi::bodyOf;
using kx_sendapi::endsWith;
using kx_sendapi::firstKey;
using kx_sendapi::malformedReplyError;
using kx_sendapi::sdkError;

// The handler may be empty; in that case the result is dropped.
void call(const KXBridgeSendAPI::CompletionHandler& handler, Errors errors) {
    if (handler) handler(std::move(errors));
}

// WithIncrements also counts keys such as "bri_inc" as confirming an attribute; Plain counts only
// the plain attribute keys.
enum class Endings { Plain, WithIncrements };

// A copy of the cached light whose state is patched from the state that was sent, for the
// attributes the reply's success keys confirm (the increment keys only for group actions).
std::shared_ptr<const KXLight> patchedLight(const KXLight& light, const KXLightState& sent,
                                            const pf::Array& successes, Endings endings) {
    const bool inc = endings == Endings::WithIncrements;
    kx_cachepatch::LightStateFields fields;
    for (const pf::Value& success : successes) {
        // The first key of a success entry is the changed path, such as
        // "/groups/1/action/bri_inc"; entries without a key are skipped.
        auto key = firstKey(success);
        if (!key) continue;
        auto is = [&](std::string_view plain, std::string_view increment) {
            return endsWith(*key, plain) || (inc && endsWith(*key, increment));
        };
        // "on" is confirmed by its plain key only, because it has no increment form.
        if (endsWith(*key, "on")) {
            fields.on = true;
        } else if (is("bri", "bri_inc")) {
            fields.brightness = true;
        } else if (is("hue", "hue_inc")) {
            fields.hue = true;
        } else if (is("sat", "sat_inc")) {
            fields.saturation = true;
        } else if (is("xy", "xy_inc")) {
            fields.xy = true;
        } else if (is("/ct", "/ct_inc")) {
            fields.ct = true;
        } else if (endsWith(*key, "alert")) {
            fields.alert = true;
        } else if (endsWith(*key, "effect")) {
            fields.effect = true;
        }
    }
    // A cached light without a state gets an empty one, so the confirmed fields are still
    // recorded.
    auto state = light.lightState() ? light.lightState()->copy() : std::make_shared<KXLightState>();
    kx_cachepatch::applySentLightState(*state, sent, fields);
    // The light is copied, never changed in place, so cache snapshots that readers hold stay as
    // they were.
    auto patched = light.copy();
    patched->setLightState(std::move(state));
    return patched;
}

using kx_cachepatch::LightSelection;
using kx_cachepatch::lightsOfGroup;
using kx_cachepatch::replaceLights;
using kx_cachepatch::selectLight;

}  // namespace

// Instances are always made as shared_ptr here, which the completion builders need in order to
// call shared_from_this.
std::shared_ptr<KXBridgeSendAPI> KXBridgeSendAPI::create() {
    return std::make_shared<KXBridgeSendAPI>(Passkey{});
}

KXBridgeSendAPI::KXBridgeSendAPI(Passkey) {}

std::shared_ptr<KXCLIPWrapper> KXBridgeSendAPI::clipWrapper() {
    // The wrapper is made on first use unless setClipWrapper has supplied one.
    if (!clipWrapper_) clipWrapper_ = std::make_shared<KXCLIPWrapper>();
    // On each call the wrapper gets the cache's current bridge configuration, when there is one.
    if (auto configuration = getBridgeResourcesCache()->bridgeConfiguration())
        clipWrapper_->setBridge(std::move(configuration));
    return clipWrapper_;
}

void KXBridgeSendAPI::setClipWrapper(std::shared_ptr<KXCLIPWrapper> clipWrapper) {
    clipWrapper_ = std::move(clipWrapper);
}

std::shared_ptr<KXLightSerializer> KXBridgeSendAPI::getLightSerializer() const {
    // Each getter asks the shared version manager again instead of keeping a serializer.
    return KXBridgeVersionManager::sharedInstance()->getLightSerializer();
}
std::shared_ptr<KXGroupSerializer> KXBridgeSendAPI::getGroupSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getGroupSerializer();
}
std::shared_ptr<KXSceneSerializer> KXBridgeSendAPI::getSceneSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getSceneSerializer();
}
std::shared_ptr<KXScheduleSerializer> KXBridgeSendAPI::getScheduleSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getScheduleSerializer();
}
std::shared_ptr<KXRuleSerializer> KXBridgeSendAPI::getRuleSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getRuleSerializer();
}
std::shared_ptr<KXSensorSerializer> KXBridgeSendAPI::getSensorSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getSensorSerializer();
}
std::shared_ptr<KXBridgeConfigurationSerializer> KXBridgeSendAPI::getConfigSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getBridgeConfigSerializer();
}
std::shared_ptr<KXTimeZoneSerializer> KXBridgeSendAPI::getTimeZoneSerializer() const {
    return KXBridgeVersionManager::sharedInstance()->getTimeZoneSerializer();
}

std::shared_ptr<const KXBridgeResourcesCache> KXBridgeSendAPI::getBridgeResourcesCache() const {
    return KXBridgeResourcesReader::readBridgeResourcesCache();
}

bool KXBridgeSendAPI::setBridgeResourcesCache(
    const std::shared_ptr<const KXBridgeResourcesCache>& cache, pf::ErrorPtr* error) {
    return KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, error);
}

std::shared_ptr<KXNotificationManager> KXBridgeSendAPI::getNotificationManager() const {
    return KXNotificationManager::defaultManager();
}

// Returns false for a missing text or a reply that is not a JSON array; errors and successes are
// then left untouched.
bool KXBridgeSendAPI::parseResponse(const std::optional<std::string>& text, Errors& errors,
                                    Successes& successes) {
    if (!text) return false;
    auto reply = objectFromJSONString(*text);
    const pf::Array* elements = reply ? reply->array() : nullptr;
    if (!elements) return false;
    bool wellFormed = true;
    std::vector<pf::ErrorPtr> errorList;
    pf::Array successList;
    for (const pf::Value& element : *elements) {
        // An element that is not an object marks the reply malformed, but the remaining elements
        // are still collected.
        if (!element.dictionary()) {
            wellFormed = false;
        } else if (element.find("error")) {
            // Error texts name the failing path, which can hold the user name (a bridge's key).
            pf::Dictionary userInfo{
                {std::string(pf::kLocalizedDescriptionKey), withMaskedApiPaths(element)}};
            // Each error element becomes its own BridgeError, whose description is the whole
            // element with its API paths masked.
            errorList.push_back(KXError::errorWithDomain(
                std::string(KXErrorDomain), static_cast<std::int64_t>(KXErrorCode::BridgeError),
                std::move(userInfo)));
        } else if (const pf::Value* success = element.find("success")) {
            // Only the value under "success" is kept, for example {"/lights/1/state/on": true}.
            successList.push_back(*success);
        } else {
            wellFormed = false;
        }
    }
    // Both outputs are assigned only when something was found, so a transport error that the
    // caller put in errors survives a reply without error elements.
    if (!errorList.empty()) errors = std::move(errorList);
    if (!successList.empty()) successes = std::move(successList);
    // The result is true even when the bridge reported errors; it says only that every element had
    // a known shape.
    return wellFormed;
}

// Returns the first light point with the id across all luminaires, in dictionary order, or null
// when the cache has no luminaires.
std::shared_ptr<const KXLight> KXBridgeSendAPI::getMultiLightLightPointForLightId(
    const std::string& lightId, const KXBridgeResourcesCache& cache) {
    auto luminaires = cache.luminaires();
    if (!luminaires) return nullptr;
    for (const auto& [id, luminaire] : *luminaires) {
        if (!luminaire) continue;
        for (auto& point : luminaire->nonNullLightPoints()) {
            if (point->identifier() == lightId) return std::move(point);
        }
    }
    return nullptr;
}

// A luminaire's own group id is checked before the group ids of its light sources.
std::shared_ptr<const KXMultiLight> KXBridgeSendAPI::getMultiLightForGroupId(
    const std::string& groupId, const KXBridgeResourcesCache& cache) {
    auto luminaires = cache.luminaires();
    if (!luminaires) return nullptr;
    for (const auto& [id, luminaire] : *luminaires) {
        if (!luminaire) continue;
        if (luminaire->groupID() == groupId) return luminaire;
        if (!luminaire->lightSources()) continue;
        for (const auto& source : *luminaire->lightSources()) {
            if (source && source->groupID() == groupId) return source;
        }
    }
    return nullptr;
}

void KXBridgeSendAPI::updateCache(std::string_view notification,
                                  const std::function<void(KXBridgeResourcesCache&)>& change) {
    // The patch works on a copy: readers keep the snapshot they hold, and a copy the writer
    // refuses (logged there) leaves memory and disk on the last good cache, unannounced.
    auto patched = getBridgeResourcesCache()->copy();
    change(*patched);
    // The writer's error is not passed on here.
    if (!setBridgeResourcesCache(patched, nullptr)) return;
    // The notification is sent only after a successful write, so listeners read the patched cache.
    getNotificationManager()->sendNotification(notification);
}

// The handler runs synchronously, before the null handle is returned, so there is no request to
// cancel.
KXBridgeSendAPI::Handle KXBridgeSendAPI::refuse(KXErrorCode code,
                                                const CompletionHandler& completionHandler) {
    call(completionHandler, std::vector<pf::ErrorPtr>{sdkError(code)});
    return nullptr;
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::wrap(std::shared_ptr<KXHttpRequester> requester) {
    return std::make_shared<KXRequest>(std::move(requester));
}

KXCLIPWrapper::CompletionHandler KXBridgeSendAPI::updateCompletion(
    std::string_view notification, UpdatePatch patch, CompletionHandler completionHandler) {
    return [self = shared_from_this(), notification = std::string(notification),
            patch = std::move(patch), handler = std::move(completionHandler)](
               std::optional<std::string> text, pf::ErrorPtr error) {
        Errors errors;
        // The transport error comes first; parseResponse replaces it when the reply holds bridge
        // errors.
        if (error) errors = std::vector<pf::ErrorPtr>{error};
        Successes successes;
        bool wellFormed = parseResponse(text, errors, successes);
        // Only a 200 reply that lists what the bridge did may change the cache: success
        // entries beside a failed status, or a reply of another shape, report nothing done.
        if (!error && !wellFormed) {
            // A reply of another shape, such as a JSON object, replaces every error with one
            // malformed-reply error.
            errors = std::vector<pf::ErrorPtr>{malformedReplyError(text)};
        } else if (!error && successes && !self->cacheUpdateDisabled_) {
            self->updateCache(notification,
                              [&](KXBridgeResourcesCache& cache) { patch(cache, *successes); });
        }
        call(handler, std::move(errors));
    };
}

KXCLIPWrapper::CompletionHandler KXBridgeSendAPI::plainCompletion(
    CompletionHandler completionHandler) {
    return [self = shared_from_this(), handler = std::move(completionHandler)](
               std::optional<std::string> text, pf::ErrorPtr error) {
        // With no handler the reply is not even parsed.
        if (!handler) return;
        if (error) return handler(std::vector<pf::ErrorPtr>{std::move(error)});
        Errors errors;
        Successes successes;
        if (!parseResponse(text, errors, successes))
            errors = std::vector<pf::ErrorPtr>{malformedReplyError(text)};
        handler(std::move(errors));
    };
}

KXCLIPWrapper::CompletionHandler KXBridgeSendAPI::removalCompletion(
    std::string_view notification, CacheChange change, CompletionHandler completionHandler,
    ChangeNeeds needs) {
    return [self = shared_from_this(), notification = std::string(notification),
            change = std::move(change), handler = std::move(completionHandler),
            needs](std::optional<std::string> text, pf::ErrorPtr error) {
        // A transport error is reported alone, and the cache is left as it is.
        if (error) return call(handler, std::vector<pf::ErrorPtr>{std::move(error)});
        Errors errors;
        Successes successes;
        if (!parseResponse(text, errors, successes)) {
            errors = std::vector<pf::ErrorPtr>{malformedReplyError(text)};
        } else if (!errors && !self->cacheUpdateDisabled_ &&
                   (needs == ChangeNeeds::NoError || successes)) {
            self->updateCache(notification, change);
        }
        call(handler, std::move(errors));
    };
}

KXCLIPWrapper::CompletionHandler KXBridgeSendAPI::creationCompletion(
    std::string_view notification, CreationChange change,
    IdentifierCompletionHandler completionHandler) {
    return [self = shared_from_this(), notification = std::string(notification),
            change = std::move(change), handler = std::move(completionHandler)](
               std::optional<std::string> text, pf::ErrorPtr error) {
        auto done = [&](std::optional<std::string> identifier, Errors errors) {
            if (handler) handler(std::move(identifier), std::move(errors));
        };
        if (error) return done(std::nullopt, std::vector<pf::ErrorPtr>{std::move(error)});
        Errors errors;
        Successes successes;
        if (!parseResponse(text, errors, successes))
            return done(std::nullopt, std::vector<pf::ErrorPtr>{malformedReplyError(text)});
        // Any bridge error means no identifier and no cache change, even if success entries are
        // present too.
        if (errors) return done(std::nullopt, std::move(errors));
        std::optional<std::string> identifier;
        // The identifier is the text after the last slash of each string "id", so "/groups/7"
        // gives "7" and "7" stays "7"; when several entries carry one, the last wins.
        for (const pf::Value& success : successes.value_or(pf::Array())) {
            const pf::Value* id = success.find("id");
            const std::string* address = id ? id->string() : nullptr;
            if (!address) continue;
            auto slash = address->rfind('/');
            identifier = slash == std::string::npos ? *address : address->substr(slash + 1);
        }
        // Without an identifier the handler gets nothing and no errors, and the cache is not
        // touched.
        if (identifier && !self->cacheUpdateDisabled_) {
            self->updateCache(notification,
                              [&](KXBridgeResourcesCache& cache) { change(cache, *identifier); });
        }
        done(std::move(identifier), std::nullopt);
    };
}

// Light state, group actions and scenes.

KXBridgeSendAPI::Handle KXBridgeSendAPI::setLightStateForGroupWithId(
    const std::string& groupId, const KXLightState& lightState,
    CompletionHandler completionHandler) {
    // The checks run in this order: support by the bridge, acceptance by the serializer, then the
    // state's own validation, whose error list goes straight to the handler.
    auto groupSerializer = getGroupSerializer();
    if (!groupSerializer || !groupSerializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    auto lightSerializer = getLightSerializer();
    if (!lightSerializer || !lightSerializer->validateAPIWithLightState(lightState))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    auto invalid = lightState.validate();
    if (!invalid.empty()) {
        call(completionHandler, std::move(invalid));
        return nullptr;
    }
    auto body = lightSerializer->createLightStatePacket(lightState);
    // A copy is taken so that later changes by the caller cannot alter what the patch applies.
    std::shared_ptr<const KXLightState> sent = lightState.copy();
    // The group's lights are looked up in the cache at reply time, not when the request is made.
    auto patch = [groupId, sent](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        replaceLights(cache, lightsOfGroup(cache, groupId), [&](const KXLight& light) {
            return patchedLight(light, *sent, successes, Endings::WithIncrements);
        });
    };
    // When the serializer builds no packet, the wrapper gets nothing as the body.
    return wrap(clipWrapper()->putGroupActionWithId(
        groupId, body ? std::optional<pf::Value>(std::move(*body)) : std::nullopt,
        updateCompletion(LIGHTS_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::activateSceneWithIdentifier(
    const std::string& sceneId, const std::string& groupId, CompletionHandler completionHandler) {
    auto sceneSerializer = getSceneSerializer();
    if (!sceneSerializer) return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    // The scene needs only its identifier for the packet; activating a scene never patches the
    // cache.
    KXScene scene;
    scene.setIdentifier(sceneId);
    auto body = sceneSerializer->createActivateScenePacket(scene);
    return wrap(clipWrapper()->putGroupActionWithId(
        groupId, body ? std::optional<pf::Value>(std::move(*body)) : std::nullopt,
        plainCompletion(std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateLightStateForId(
    const std::string& lightId, std::shared_ptr<const KXLightState> lightState,
    CompletionHandler completionHandler) {
    auto lightSerializer = getLightSerializer();
    if (!lightSerializer || !lightSerializer->canLightStateUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    // An absent state is sent as one with nothing set.
    std::shared_ptr<const KXLightState> sent =
        lightState ? lightState->copy() : std::make_shared<KXLightState>();
    if (!lightSerializer->validateAPIWithLightState(*sent))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    if (lightState) {
        auto invalid = sent->validate();
        if (!invalid.empty()) {
            call(completionHandler, std::move(invalid));
            return nullptr;
        }
    }
    auto body = lightSerializer->updateLightStatePacket(*sent);
    auto patch = [lightId, sent](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        LightSelection selection;
        selectLight(cache, lightId, selection);
        replaceLights(cache, selection, [&](const KXLight& light) {
            // Plain endings, because a light state reply is checked by its plain attribute keys
            // only.
            return patchedLight(light, *sent, successes, Endings::Plain);
        });
    };
    return wrap(clipWrapper()->putLightStateWithId(
        lightId, body ? std::optional<pf::Value>(std::move(*body)) : std::nullopt,
        updateCompletion(LIGHTS_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

// Lights, groups and scenes.

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateLightWithLight(const KXLight& light,
                                                              CompletionHandler completionHandler) {
    auto lightSerializer = getLightSerializer();
    if (!lightSerializer || !lightSerializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!lightSerializer->validateAPIWithLight(light))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // The id and name are captured when the request is made, and the light is renamed only if the
    // bridge confirmed "name".
    auto patch = [lightId = light.identifier(), name = light.name()](KXBridgeResourcesCache& cache,
                                                                     const pf::Array& successes) {
        if (!lightId || !anyKeyEndsWith(successes, "name")) return;
        cache.setLights(replacingResource(cache.lights(), *lightId, [&](const KXLight& light) {
            auto renamed = light.copy();
            renamed->setName(name);
            return renamed;
        }));
    };
    return wrap(clipWrapper()->putLightWithId(
        light.identifier(), bodyOf(lightSerializer->updateLightPacket(light)),
        updateCompletion(LIGHTS_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeLightWithId(const std::string& lightId,
                                                           CompletionHandler completionHandler) {
    auto lightSerializer = getLightSerializer();
    if (!lightSerializer || !lightSerializer->canDelete())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    auto change = [lightId](KXBridgeResourcesCache& cache) {
        if (auto lights = cache.lights()) {
            // The lights dictionary is copied before the erase, so the previous cache snapshot
            // keeps the light.
            auto remaining = std::make_shared<KXLightDictionary>(*lights);
            remaining->erase(lightId);
            cache.setLights(std::move(remaining));
        }
        auto luminaires = cache.luminaires();
        if (!luminaires) return;
        // The luminaire dictionary is copied once, when the first luminaire changes; if none
        // changes, the cache keeps the same dictionary.
        std::shared_ptr<KXLuminaireDictionary> remaining;
        for (const auto& [id, luminaire] : *luminaires) {
            if (!luminaire) continue;
            auto changed = kx_multilight::removingLightWithId(*luminaire, lightId);
            if (!changed) continue;
            if (!remaining) remaining = std::make_shared<KXLuminaireDictionary>(*luminaires);
            (*remaining)[id] = std::move(changed);
        }
        if (remaining) cache.setLuminaires(std::move(remaining));
    };
    return wrap(clipWrapper()->deleteLightWithId(
        lightId, removalCompletion(LIGHTS_CACHE_UPDATED_NOTIFICATION, std::move(change),
                                   std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateMultiLightWithMultiLight(
    const KXMultiLight& multiLight, CompletionHandler completionHandler) {
    auto groupSerializer = getGroupSerializer();
    auto lightSerializer = getLightSerializer();
    if (!groupSerializer || !groupSerializer->canUpdate() || !lightSerializer ||
        !lightSerializer->supportsMultiLightLuminaires())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    KXGroup group;
    group.setIdentifier(multiLight.groupID());
    // The body carries a name only for factory luminaires and light sources; other kinds send just
    // the group id.
    if (dynamic_cast<const KXFactoryLuminaire*>(&multiLight) ||
        dynamic_cast<const KXLightSource*>(&multiLight)) {
        group.setName(multiLight.name());
    }
    if (!groupSerializer->validateAPIWithGroup(group))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    auto patch = [multiLightId = multiLight.identifier(), groupID = multiLight.groupID(),
                  name = multiLight.name()](KXBridgeResourcesCache& cache,
                                            const pf::Array& successes) {
        auto luminaires = cache.luminaires();
        // The patch does nothing unless the cache has luminaires, the multilight has an id, and a
        // success key ends in "name".
        if (!luminaires || !multiLightId || !anyKeyEndsWith(successes, "name")) return;
        std::shared_ptr<KXLuminaireDictionary> renamed;
        for (const auto& [id, luminaire] : *luminaires) {
            if (!luminaire) continue;
            auto changed =
                kx_multilight::renamingMultiLight(*luminaire, *multiLightId, groupID, name);
            if (!changed) continue;
            if (!renamed) renamed = std::make_shared<KXLuminaireDictionary>(*luminaires);
            (*renamed)[id] = std::move(changed);
        }
        if (renamed) cache.setLuminaires(std::move(renamed));
    };
    return wrap(clipWrapper()->putGroupWithId(
        group.identifier(), bodyOf(groupSerializer->updateGroupPacket(group)),
        updateCompletion(LIGHTS_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

void KXBridgeSendAPI::updateLightStateForMultilight(const KXMultiLight& multiLight,
                                                    std::shared_ptr<const KXLightState> lightState,
                                                    bool streamingMode,
                                                    StreamingDelegate* delegate) {
    if (!delegate) return;
    // Without streaming, one group update is queued. With streaming, one update is queued for each
    // light point, all sharing the same state.
    if (!streamingMode)
        return delegate->queueUpdateGroup(multiLight.groupID(), std::move(lightState));
    for (const auto& point : multiLight.nonNullLightPoints())
        delegate->queueUpdateLight(point->identifier().value_or(""), lightState);
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::createGroupWithName(
    const std::string& name, const std::vector<std::string>& lightIds,
    IdentifierCompletionHandler completionHandler) {
    // Same as refuse, but for the handler that takes an identifier.
    auto refuseWith = [&](KXErrorCode code) -> Handle {
        if (completionHandler) completionHandler(std::nullopt, std::vector{sdkError(code)});
        return nullptr;
    };
    auto groupSerializer = getGroupSerializer();
    if (!groupSerializer || !groupSerializer->canCreate())
        return refuseWith(KXErrorCode::NotSupportedByBridge);
    pf::Array ids(lightIds.begin(), lightIds.end());
    KXGroup group;
    group.setName(name);
    group.setLightIdentifiers(ids);
    if (!groupSerializer->validateAPIWithGroup(group))
        return refuseWith(KXErrorCode::RejectedBySerializer);
    // The cached group is built from the request's name and lights, because the reply carries only
    // the new id.
    auto change = [name, ids](KXBridgeResourcesCache& cache, const std::string& identifier) {
        auto created = std::make_shared<KXGroup>();
        created->setIdentifier(identifier);
        created->setName(name);
        created->setLightIdentifiers(ids);
        auto groups = cache.groups();
        // A cache without groups gets a new dictionary holding only the created group.
        auto updated = groups ? std::make_shared<KXGroupDictionary>(*groups)
                              : std::make_shared<KXGroupDictionary>();
        (*updated)[identifier] = std::move(created);
        cache.setGroups(std::move(updated));
    };
    return wrap(clipWrapper()->postGroupWithBody(
        bodyOf(groupSerializer->createGroupPacket(group)),
        creationCompletion(GROUPS_CACHE_UPDATED_NOTIFICATION, std::move(change),
                           std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateGroupWithGroup(const KXGroup& group,
                                                              CompletionHandler completionHandler) {
    auto groupSerializer = getGroupSerializer();
    if (!groupSerializer || !groupSerializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!groupSerializer->validateAPIWithGroup(group))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    auto patch = [groupId = group.identifier(), name = group.name(),
                  ids = group.lightIdentifiers()](KXBridgeResourcesCache& cache,
                                                  const pf::Array& successes) {
        if (!groupId) return;
        cache.setGroups(replacingResource(cache.groups(), *groupId, [&](const KXGroup& group) {
            auto updated = group.copy();
            // Each confirmed key updates only its own attribute: a key ending in "name" sets the
            // name and one ending in "lights" sets the light ids, while anything else leaves the
            // group as cached.
            for (const pf::Value& success : successes) {
                auto key = firstKey(success);
                if (!key) continue;
                if (endsWith(*key, "name")) {
                    updated->setName(name);
                } else if (endsWith(*key, "lights")) {
                    updated->setLightIdentifiers(ids);
                }
            }
            return updated;
        }));
    };
    return wrap(clipWrapper()->putGroupWithId(
        group.identifier(), bodyOf(groupSerializer->updateGroupPacket(group)),
        updateCompletion(GROUPS_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeGroupWithId(const std::string& groupId,
                                                           CompletionHandler completionHandler) {
    auto groupSerializer = getGroupSerializer();
    if (!groupSerializer || !groupSerializer->canDelete())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    auto change = [groupId](KXBridgeResourcesCache& cache) {
        auto groups = cache.groups();
        // If the cache has no groups, there is nothing to remove and the cache stays as it is.
        if (!groups) return;
        auto remaining = std::make_shared<KXGroupDictionary>(*groups);
        remaining->erase(groupId);
        cache.setGroups(std::move(remaining));
    };
    return wrap(clipWrapper()->deleteGroupWithId(
        groupId, removalCompletion(GROUPS_CACHE_UPDATED_NOTIFICATION, std::move(change),
                                   std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::getAllScenesWithCompletionHandler(
    ScenesCompletionHandler completionHandler) {
    auto sceneSerializer = getSceneSerializer();
    if (!sceneSerializer || !sceneSerializer->canRead()) {
        if (completionHandler)
            completionHandler(nullptr, std::vector{sdkError(KXErrorCode::NotSupportedByBridge)});
        return nullptr;
    }
    auto read = [self = shared_from_this(), serializer = std::move(sceneSerializer),
                 handler = std::move(completionHandler)](std::optional<std::string> text,
                                                         pf::ErrorPtr error) {
        auto done = [&](std::shared_ptr<const KXSceneDictionary> scenes, Errors errors) {
            if (handler) handler(std::move(scenes), std::move(errors));
        };
        if (error) return done(nullptr, std::vector<pf::ErrorPtr>{std::move(error)});
        Errors errors;
        Successes successes;
        (void)parseResponse(text, errors, successes);  // a list is an object, not an array
        // Errors appear here only when the reply was an array with error elements; for an object
        // reply, parseResponse leaves them empty.
        if (errors) return done(nullptr, std::move(errors));
        // The text is read again for the serializer; a missing text is passed on as a null value.
        std::optional<pf::Value> json = text ? objectFromJSONString(*text) : std::nullopt;
        std::shared_ptr<KXParseError> parseError;
        auto list = serializer->parseSceneList(json.value_or(pf::Value()), &parseError);
        if (!list) {
            pf::ErrorPtr reported = parseError;
            // When the serializer gives no error of its own, a malformed-reply error is reported
            // instead.
            if (!reported) reported = malformedReplyError(text);
            return done(nullptr, std::vector<pf::ErrorPtr>{std::move(reported)});
        }
        auto scenes = std::make_shared<KXSceneDictionary>();
        for (auto& scene : *list) {
            // Scenes without an identifier are left out of the dictionary.
            if (scene && scene->identifier()) (*scenes)[*scene->identifier()] = scene;
        }
        if (!self->cacheUpdateDisabled_) {
            // The cached scene dictionary is replaced as a whole, even when some scenes failed to
            // parse.
            self->updateCache(SCENES_CACHE_UPDATED_NOTIFICATION,
                              [&](KXBridgeResourcesCache& cache) { cache.setScenes(scenes); });
        }
        // Scenes that failed to parse are reported beside the ones that did.
        Errors reported;
        if (parseError) reported = std::vector<pf::ErrorPtr>{parseError};
        done(std::move(scenes), std::move(reported));
    };
    return wrap(clipWrapper()->getScenesWithCompletionHandler(std::move(read)));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::saveSceneWithCurrentLightStates(
    const KXScene& scene, CompletionHandler completionHandler) {
    auto sceneSerializer = getSceneSerializer();
    if (!sceneSerializer || !sceneSerializer->canCreate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!sceneSerializer->validateAPIWithScene(scene))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // The copy is cached with its transition time cleared.
    std::shared_ptr<KXScene> stored = scene.copy();
    stored->setTransitionTime(std::nullopt);
    auto change = [stored](KXBridgeResourcesCache& cache) {
        if (!stored->identifier()) return;
        auto scenes = cache.scenes();
        auto updated = scenes ? std::make_shared<KXSceneDictionary>(*scenes)
                              : std::make_shared<KXSceneDictionary>();
        (*updated)[*stored->identifier()] = stored;
        cache.setScenes(std::move(updated));
    };
    // The removal completion stores the scene only when the reply has no bridge errors, and only
    // if the scene has an identifier.
    return wrap(clipWrapper()->putSceneWithId(
        scene.identifier(), bodyOf(sceneSerializer->createScenePacket(scene)),
        removalCompletion(SCENES_CACHE_UPDATED_NOTIFICATION, std::move(change),
                          std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::saveLightState(const KXLightState& lightState,
                                                        const std::string& lightId,
                                                        const std::string& sceneId,
                                                        CompletionHandler completionHandler) {
    auto sceneSerializer = getSceneSerializer();
    auto lightSerializer = getLightSerializer();
    if (!sceneSerializer || !lightSerializer || !sceneSerializer->canCreate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!lightSerializer->validateAPIWithLightState(lightState))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // The body is built by the light serializer; the reply only reports and never changes the
    // cache.
    return wrap(clipWrapper()->putSceneOnLightWithId(
        lightId, sceneId, bodyOf(lightSerializer->updateLightStatePacket(lightState)),
        plainCompletion(std::move(completionHandler))));
}
