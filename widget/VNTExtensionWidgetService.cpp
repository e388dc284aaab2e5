/*
 * Runs scene activations for the widget. A tap goes to the local bridge when a local connection is
 * set up. It falls back to the portal on a connection-type error, a refusal of the user or a
 * time-out. One activation at a time is tracked by sceneToActivate_, completionHandler_ and a
 * generation counter. Every completion captures the generation it started under and a weak
 * pointer, and endActivation ignores any that no longer match, so late replies cannot finish a
 * newer activation. Each outcome is logged once through tallyLogSceneActivationWithLocalStatus
 * before the completion runs.
 */
#include "widget/VNTExtensionWidgetService.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "sdk/KXQoraSDK.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringMD5Addition.h"
#include "widget/HTTPDigestMD5.h"
#include "widget/VNTReportingManager.h"
#include "widget/VNTWidgetSettings.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

// Group 0 is the target of every all-lights command: the all-off state and each scene recall.
constexpr const char* kAllLightsGroup = "0";
constexpr const char* kUnauthorizedUser = "unauthorized user";

struct Shared {
    std::mutex mutex;
    std::shared_ptr<VNTExtensionWidgetService> instance;  // guarded by mutex
};

// A function-local static, so the mutex and the slot are built on first use.
Shared& shared() {
    static Shared state;
    return state;
}

bool hasErrors(const VNTExtensionWidgetService::Errors& errors) {
    return errors && !errors->empty();
}

bool isCode(const pf::ErrorPtr& error, std::int64_t code) { return error && error->code() == code; }

// Code 21 (no connection), code 0, or the bridge's refusal of the user.
bool sendsToPortal(const pf::ErrorPtr& error) {
    // A null error never counts. The text check looks in both the localized and the plain
    // description.
    if (!error) return false;
    return error->code() == 21 || error->code() == 0 ||
           error->localizedDescription().find(kUnauthorizedUser) != std::string::npos ||
           error->description().find(kUnauthorizedUser) != std::string::npos;
}

bool anySendsToPortal(const std::vector<pf::ErrorPtr>& errors) {
    return std::any_of(errors.begin(), errors.end(), sendsToPortal);
}

// The list as the platform prints an array, with the bridge user name masked in every URL.
std::string describeErrors(const std::vector<pf::ErrorPtr>& errors) {
    std::string text = "(\n";
    // Example: two errors give "(\n    A,\n    B\n)". Each entry is indented four spaces, a comma
    // follows all but the last, and null entries print as "(null)".
    for (std::size_t i = 0; i < errors.size(); ++i) {
        text += "    " + (errors[i] ? errors[i]->description() : std::string("(null)"));
        text += i + 1 < errors.size() ? ",\n" : "\n";
    }
    // Masking is done once on the joined text, so every description in the list is covered.
    return maskUserNameInApiPaths(text + ")");
}

}  // namespace

std::shared_ptr<VNTExtensionWidgetService> VNTExtensionWidgetService::sharedInstance() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    // Created and initialised while the lock is held, so a concurrent caller waits and then gets
    // the same, fully set-up instance. make_shared is what lets the completions later call
    // weak_from_this.
    if (!state.instance) {
        state.instance = std::make_shared<VNTExtensionWidgetService>(Passkey{});
        state.instance->init();
    }
    return state.instance;
}

void VNTExtensionWidgetService::resetForTesting() {
    // Declared before the lock, so the moved-out instance is destroyed after the mutex is released
    // and its destructor never runs under the lock.
    std::shared_ptr<VNTExtensionWidgetService> dropped;
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    dropped = std::move(state.instance);
}

VNTExtensionWidgetService::VNTExtensionWidgetService(Passkey) {}

VNTExtensionWidgetService::~VNTExtensionWidgetService() {
    // Stops a pending time-out. Its callback holds only a weak pointer, so it could not reach this
    // object anyway.
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

void VNTExtensionWidgetService::init() {
    sdk_ = KXQoraSDK::create();
    sdk_->startUpSDK();
    sdk_->enableLogging(false);
    updateSDKConfiguration();
    bridgeSendAPI_ = KXBridgeSendAPI::create();
    portalSendAPI_ = KXPortalSendAPI::create();
}

bool VNTExtensionWidgetService::isWidgetConfigured() {
    // Configured means the store could be read and holds at least one scene.
    auto all = scenes();
    return all && !all->empty();
}

bool VNTExtensionWidgetService::bridgeConfigured() {
    auto set = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    // All four bridge values must be present and non-empty; the check stops at the first one
    // missing.
    return set(bridgeId()) && set(bridgeIpAddress()) && set(bridgeUsername()) &&
           set(bridgeApiVersion());
}

bool VNTExtensionWidgetService::localConnectionSetup() { return hasBridgeIpAddressAndUsername(); }

bool VNTExtensionWidgetService::portalConnectionSetup() {
    auto token = portalToken();
    return token && !token->empty();
}

void VNTExtensionWidgetService::updateSDKConfiguration() {
    // Without a complete bridge nothing is installed, the portal settings included.
    if (!bridgeConfigured()) return;
    sdk_->setPortalKey(VNTWidgetSettings::portalKey());
    sdk_->setBridgeToUseWithId(bridgeId(), bridgeIpAddress(), bridgeUsername(), std::nullopt,
                               bridgeApiVersion());
    auto standard = pf::UserDefaults::standard();
    if (auto address = portalAddress(); address && !address->empty()) {
        // Only a non-empty address is copied into the app's standard defaults; a missing or empty
        // one leaves the earlier value in place.
        standard->setObject(*address, kAlternativePortalURLKey);
    }
    // The SDK refreshes its own pair; the shared pair goes in only when it changed since it
    // was last installed, or it would put stale tokens over fresh ones at every layout.
    const auto access = portalToken();
    const auto refresh = portalRefreshToken();
    std::string pair;
    // Example: access "ab" with no refresh token gives "12:ab\n0\n". The length prefix keeps
    // ("a","bc") apart from ("ab","c"), and "0" marks a missing token, distinct from an empty one
    // ("10:").
    for (const auto& token : {access, refresh}) {
        pair += token ? "1" + std::to_string(token->size()) + ":" + *token : std::string("0");
        pair += '\n';
    }
    const std::string digest = pf::crypto::hexString(pf::crypto::sha256(std::string_view(pair)));
    if (standard->stringForKey(kInstalledTokenDigestKey) != digest) {
        const bool accessSet = sdk_->setUnencryptedPortalAccessToken(access);
        const bool refreshSet = sdk_->setUnencryptedPortalRefreshToken(refresh);
        // The digest is recorded only when both installs succeed, so a failed install is tried
        // again at the next call.
        if (accessSet && refreshSet) standard->setObject(digest, kInstalledTokenDigestKey);
    }
    loadPortalEnvironment();
    sdk_->setPortalDigestFunctionPointer(HTTPDigestMD5::digestFunctionPointer());
}

void VNTExtensionWidgetService::loadPortalEnvironment() {
    sdk_->setPortalDigestFunctionPointer(HTTPDigestMD5::digestFunctionPointer());
    sdk_->setPortalClientId(VNTWidgetSettings::portalClientId());
    sdk_->setPortalAppId(std::string("qora_gen_1_ios_app"));
    sdk_->setPortalRedirectUrl(std::string("kxiosappl://"));
}

void VNTExtensionWidgetService::setWatchAppStarted() {
    // Writes through a suite opened here rather than userDefaults_, then synchronises so the flag
    // is written through.
    auto suite = pf::UserDefaults::suite(appGroupIdentifier());
    suite->setObject(true, "watchAppStarted");
    (void)suite->synchronize();
}

bool VNTExtensionWidgetService::isDebugVersion() { return VNTWidgetSettings::isDebugVersion(); }

void VNTExtensionWidgetService::activateScene(std::shared_ptr<WidgetScene> scene, bool isOffScene,
                                              bool isDoubleTap, CompletionHandler completed) {
    // The public form never forces the portal. The forced path is taken only by
    // timeoutTimerElapsed.
    activateScene(std::move(scene), false, isOffScene, isDoubleTap, std::move(completed));
}

void VNTExtensionWidgetService::activateScene(std::shared_ptr<WidgetScene> scene, bool forcePortal,
                                              bool isOffScene, bool isDoubleTap,
                                              CompletionHandler completed) {
    if (!scene) return;
    // Only a call with no activation in progress logs the tap, stores its completion and advances
    // the generation. The time-out's portal retry relies on this to continue the same activation
    // with the first completion.
    if (!sceneToActivate_) {
        if (isDoubleTap) {
            tallyLogDoubleTap();
        } else if (isOffScene) {
            tallyLogOffRecall();
        } else {
            tallyLogSceneRecall(*scene);
        }
        completionHandler_ = std::move(completed);
        sceneToActivate_ = scene;
        ++generation_;
    }
    const Generation generation = generation_;
    isOffScene_ = isOffScene;
    // Handles left from an earlier attempt are dropped before this attempt's are collected.
    activeRequests_.clear();

    // An all-off scene switches group 0 off with one command instead of recalling a scene stored
    // on the bridge.
    if (scene->isAllOffScene()) {
        KXLightState lightState;
        lightState.setOnBool(false);
        // A forced portal, or no local address and user name, goes straight to the portal, with no
        // time-out.
        if (forcePortal || !localConnectionSetup()) {
            portalSendAPI_->setLightStateForGroupId(kAllLightsGroup, lightState,
                                                    portalEntryCompletion(generation, forcePortal));
            return;
        }
        auto handle = bridgeSendAPI_->setLightStateForGroupWithId(
            kAllLightsGroup, lightState, allOffLocalCompletion(generation, lightState));
        // Tracked only if this attempt is still current after the call, since its completion may
        // already have run and ended it.
        if (handle && generation == generation_ && sceneToActivate_) {
            activeRequests_.push_back(std::move(handle));
            startTimeoutTimer();
        }
        return;
    }

    if (forcePortal || !localConnectionSetup()) {
        activateSceneWithUnicast(scene, true, isOffScene,
                                 portalEntryCompletion(generation, forcePortal));
        return;
    }
    std::string sceneName;
    // An off scene is named from a 9-character tag of its lights plus "-off-0". An on scene uses
    // its own identifier, so "s1" becomes "s1-on-0". A light without an identifier still counts,
    // as an empty string.
    if (isOffScene) {
        std::vector<std::string> identifiers;
        for (const auto& light : scene->lights()) {
            if (light) identifiers.push_back(light->identifier().value_or(""));
        }
        auto tag = sceneTagForOffSceneWithLights(identifiers);
        if (!tag) {
            // No lights: nothing to switch off.
            endActivation(generation, std::nullopt);
            return;
        }
        sceneName = *tag + "-off-0";
    } else {
        sceneName = scene->identifier().value_or("") + "-on-0";
    }
    auto handle = bridgeSendAPI_->activateSceneWithIdentifier(
        sceneName, kAllLightsGroup, sceneRecallLocalCompletion(generation, scene, isOffScene));
    // A refusal before sending has already completed: no handle, no time-out.
    if (handle && generation == generation_ && sceneToActivate_) {
        activeRequests_.push_back(std::move(handle));
        startTimeoutTimer();
    }
}

VNTExtensionWidgetService::CompletionHandler VNTExtensionWidgetService::portalEntryCompletion(
    Generation generation, bool forcePortal) {
    auto weak = weak_from_this();
    return [weak, generation, forcePortal](Errors errors) {
        auto self = weak.lock();
        if (!self) return;
        // n is the portal outcome: 1 for success, 2 for failure. A forced portal attempt, reached
        // after a time-out, is logged as local failed plus local-then-portal; an unforced one is
        // logged as portal only.
        const int n = hasErrors(errors) ? 2 : 1;
        if (forcePortal) {
            self->tallyLogSceneActivationWithLocalStatus(2, n, 0);
        } else {
            self->tallyLogSceneActivationWithLocalStatus(0, 0, n);
        }
        self->endActivation(generation, std::move(errors));
    };
}

bool VNTExtensionWidgetService::localReplyHandled(Generation generation,
                                                  const KXBridgeSendAPI::Errors& errors) {
    if (errors && std::any_of(errors->begin(), errors->end(),
                              [](const pf::ErrorPtr& e) { return isCode(e, 26); })) {
        return true;  // cancelled by the time-out, which has moved on to the portal
    }
    // Only the current attempt stops the timer, so a reply from an older generation leaves a newer
    // attempt's time-out running.
    if (generation == generation_) stopTimeoutTimer();
    // On errors the caller picks the route. Without errors the activation counts as a local
    // success.
    if (hasErrors(errors)) return false;
    tallyLogSceneActivationWithLocalStatus(1, 0, 0);
    endActivation(generation, std::nullopt);
    return true;
}

KXBridgeSendAPI::CompletionHandler VNTExtensionWidgetService::allOffLocalCompletion(
    Generation generation, KXLightState lightState) {
    auto weak = weak_from_this();
    return [weak, generation, lightState](KXBridgeSendAPI::Errors errors) {
        auto self = weak.lock();
        if (!self || self->localReplyHandled(generation, errors)) return;
        // errors holds a value here, because localReplyHandled returns false only when there are
        // errors.
        if (!anySendsToPortal(*errors)) {
            // The bridge refused for another reason: the lights count as off.
            self->tallyLogSceneActivationWithLocalStatus(2, 0, 0);
            self->endActivation(generation, std::nullopt);
            return;
        }
        // A portal-type error with no portal token ends with the bridge's errors and is logged as
        // a local failure.
        if (!self->portalConnectionSetup()) {
            self->tallyLogSceneActivationWithLocalStatus(2, 0, 0);
            self->endActivation(generation, std::move(errors));
            return;
        }
        self->portalSendAPI_->setLightStateForGroupId(
            kAllLightsGroup, lightState, [weak, generation](KXPortalSendAPI::Errors portalErrors) {
                auto self = weak.lock();
                if (!self) return;
                // Logged as local failed, followed by the portal's outcome.
                self->tallyLogSceneActivationWithLocalStatus(2, hasErrors(portalErrors) ? 2 : 1, 0);
                self->endActivation(generation, std::move(portalErrors));
            });
    };
}

KXBridgeSendAPI::CompletionHandler VNTExtensionWidgetService::sceneRecallLocalCompletion(
    Generation generation, std::shared_ptr<WidgetScene> scene, bool isOff) {
    auto weak = weak_from_this();
    return [weak, generation, scene = std::move(scene), isOff](KXBridgeSendAPI::Errors errors) {
        auto self = weak.lock();
        if (!self || self->localReplyHandled(generation, errors)) return;
        pf::SystemLog::log(pf::format("Error while activating %@\n%@", scene->name().value_or(""),
                                      describeErrors(*errors)));
        // One route for the whole reply: each error starting its own would send every
        // light's command again.
        if (anySendsToPortal(*errors)) {
            if (!self->portalConnectionSetup()) {
                self->tallyLogSceneActivationWithLocalStatus(2, 0, 0);
                self->endActivation(generation, std::move(errors));
                return;
            }
            self->activateSceneWithUnicast(scene, true, isOff,
                                           self->fallbackCompletion(generation, true));
            return;
        }
        // Other bridge errors retry light by light on the bridge itself.
        self->activateSceneWithUnicast(scene, false, isOff,
                                       self->fallbackCompletion(generation, false));
    };
}

VNTExtensionWidgetService::CompletionHandler VNTExtensionWidgetService::fallbackCompletion(
    Generation generation, bool usingPortal) {
    auto weak = weak_from_this();
    return [weak, generation, usingPortal](Errors errors) {
        auto self = weak.lock();
        if (!self) return;
        const bool failed = hasErrors(errors);
        // Examples: portal fallback success logs (2,1,0), giving "localPortal"; a local unicast
        // success logs (1,0,0), giving "local"; a local unicast failure logs (2,0,0), giving
        // "localFail".
        self->tallyLogSceneActivationWithLocalStatus(usingPortal || failed ? 2 : 1,
                                                     usingPortal ? (failed ? 2 : 1) : 0, 0);
        self->endActivation(generation, std::move(errors));
    };
}

void VNTExtensionWidgetService::activateSceneWithUnicast(std::shared_ptr<WidgetScene> scene,
                                                         bool usingPortal, bool isOffScene,
                                                         CompletionHandler completed) {
    if (!scene) return;
    // Shared by every light's callback. lightDone runs the completion once, when the last reply
    // arrives; exchange empties it first, so a stray extra call finds nothing to run. collected
    // stays none until some reply carries errors.
    struct Progress {
        std::size_t finished = 0;
        std::size_t total = 0;
        Errors collected;
        CompletionHandler completed;
        void lightDone() {
            if (++finished == total && completed) std::exchange(completed, nullptr)(collected);
        }
    };
    std::vector<std::shared_ptr<WidgetLight>> lights;
    for (const auto& light : scene->lights()) {
        if (light) lights.push_back(light);
    }
    if (lights.empty()) {
        // Nothing to send: the fallback is done at once.
        if (completed) completed(std::nullopt);
        return;
    }
    auto progress = std::make_shared<Progress>();
    progress->total = lights.size();
    progress->completed = std::move(completed);
    const Generation generation = generation_;

    auto portalCompletion = [progress, scene](KXPortalSendAPI::Errors errors) {
        if (hasErrors(errors)) {
            pf::SystemLog::log(
                pf::format("Error while unicasting portal:\n%@", describeErrors(*errors)));
            // From the portal only codes 21 and 110–130 are kept. A failing reply with other codes
            // leaves an empty list, which hasErrors treats as success.
            if (!progress->collected) progress->collected.emplace();
            for (const auto& error : *errors) {
                if (error &&
                    (error->code() == 21 || (error->code() >= 110 && error->code() <= 130))) {
                    progress->collected->push_back(error);
                }
            }
        }
        progress->lightDone();
    };
    auto localCompletion = [progress, scene](KXBridgeSendAPI::Errors errors) {
        if (hasErrors(errors)) {
            pf::SystemLog::log(
                pf::format("Error while unicasting local:\n%@", describeErrors(*errors)));
            // A bridge reply's errors are kept in full only when one of them would send the
            // activation to the portal.
            if (!progress->collected) progress->collected.emplace();
            if (anySendsToPortal(*errors)) {
                progress->collected->insert(progress->collected->end(), errors->begin(),
                                            errors->end());
            }
        }
        progress->lightDone();
    };

    for (const auto& light : lights) {
        // A fresh state per light. The group and portal calls take it by value, while
        // updateLightStateForId takes the pointer.
        auto lightState = lightStateForLight(*light, isOffScene);
        const std::int64_t mslGroupId = light->mslGroupId().value_or(0);
        // An mslGroupId of 1 or more targets that group by number. A value of 0 or a missing one
        // targets the light by its identifier, or by an empty string when the light has none.
        const bool group = mslGroupId >= 1;
        const std::string target =
            group ? std::to_string(mslGroupId) : light->identifier().value_or("");
        if (usingPortal) {
            if (portalConnectionSetup()) {
                if (group) {
                    portalSendAPI_->setLightStateForGroupId(target, *lightState, portalCompletion);
                } else {
                    portalSendAPI_->updateLightStateForLightId(target, *lightState,
                                                               portalCompletion);
                }
                continue;
            }
            // No portal token: nothing is sent; the activation ends with the widget's error.
            if (++progress->finished == progress->total) {
                tallyLogSceneActivationWithLocalStatus(2, 0, 0);
                endActivation(generation,
                              Errors{{std::make_shared<pf::Error>(kWidgetErrorDomain, 0)}});
            }
            continue;
        }
        if (group) {
            bridgeSendAPI_->setLightStateForGroupWithId(target, *lightState, localCompletion);
        } else {
            bridgeSendAPI_->updateLightStateForId(target, lightState, localCompletion);
        }
    }
}

std::shared_ptr<KXLightState> VNTExtensionWidgetService::lightStateForLight(
    const WidgetLight& light, bool isOffScene) {
    auto lightState = std::make_shared<KXLightState>();
    if (isOffScene) {
        lightState->setOnBool(false);
        return lightState;
    }
    // Brightness is sent only for a light that is on.
    const bool on = light.on().value_or(false);
    lightState->setOnBool(on);
    if (on && light.brightness()) lightState->setBrightness(KXNumber(*light.brightness()));
    // A light that is off keeps its colour in the state.
    if (light.ct().value_or(0) >= 1) {
        lightState->setCt(KXNumber(*light.ct()));
    } else {
        if (light.x()) lightState->setX(KXNumber(*light.x()));
        if (light.y()) lightState->setY(KXNumber(*light.y()));
    }
    return lightState;
}

void VNTExtensionWidgetService::callCompletionHanderWithErrors(Errors errors) {
    // Ends whatever activation is current.
    endActivation(generation_, std::move(errors));
}

void VNTExtensionWidgetService::endActivation(Generation generation, Errors errors) {
    if (generation != generation_ || !sceneToActivate_) return;  // an earlier activation
    sceneToActivate_.reset();
    // The completion is taken out before it runs, so a reentrant call finds none.
    if (auto completion = std::exchange(completionHandler_, nullptr)) completion(std::move(errors));
}

void VNTExtensionWidgetService::startTimeoutTimer() {
    // Any earlier timer is invalidated, so one time-out at most is pending per attempt.
    if (timeoutTimer_) timeoutTimer_->invalidate();
    auto weak = weak_from_this();
    const Generation generation = generation_;
    timeoutTimer_ = pf::Timer::scheduledTimer(
        std::chrono::duration_cast<pf::Timer::Duration>(
            std::chrono::duration<double>(kTimeoutSeconds)),
        false, [weak, generation](pf::Timer&) {
            auto self = weak.lock();
            // Does nothing when the service is gone, when a newer activation has started, or when
            // this one has already ended.
            if (!self || generation != self->generation_ || !self->sceneToActivate_) return;
            self->timeoutTimerElapsed();
        });
}

void VNTExtensionWidgetService::stopTimeoutTimer() {
    if (timeoutTimer_ && timeoutTimer_->isValid()) timeoutTimer_->invalidate();
    timeoutTimer_.reset();
    // Handles are forgotten once a reply has arrived or the time-out has cancelled them.
    activeRequests_.clear();
}

void VNTExtensionWidgetService::timeoutTimerElapsed() {
    // Bridge replies that come back with code 26 are then ignored by localReplyHandled.
    for (const auto& request : activeRequests_) {
        if (request) request->cancel();
    }
    stopTimeoutTimer();
    if (!sceneToActivate_) return;
    // Retried through the portal with the same scene and completion. sceneToActivate_ is still
    // set, so activateScene neither logs the tap again nor advances the generation.
    activateScene(sceneToActivate_, true, isOffScene_, false, completionHandler_);
}

std::optional<std::string> VNTExtensionWidgetService::eventName(const char* action) const {
    // deviceLogType_ 1 prefixes "Widget_", 2 prefixes "Watch_"; any other value gives no name.
    if (deviceLogType_ == 1) return std::string("Widget_") + action;
    if (deviceLogType_ == 2) return std::string("Watch_") + action;
    return std::nullopt;
}

void VNTExtensionWidgetService::tallyLogSceneRecall(const WidgetScene& scene) {
    const std::int64_t type = scene.sceneType().value_or(0);
    // A missing sceneType counts as 0. Any value other than 0 or 1 logs "lightRecipe".
    const char* value = type == 0 ? "scene" : type == 1 ? "allOff" : "lightRecipe";
    VNTReportingManager::logEventWithParameters(eventName("SceneRecalled"), {{"type", value}});
}

void VNTExtensionWidgetService::tallyLogOffRecall() {
    VNTReportingManager::logEvent(eventName("OffRecalled"));
}

void VNTExtensionWidgetService::tallyLogDoubleTap() {
    VNTReportingManager::logEvent(std::string("Widget_DoubleTapped"));
}

void VNTExtensionWidgetService::tallyLogLongPress() {
    VNTReportingManager::logEvent(std::string("Widget_LongPressed"));
}

std::string VNTExtensionWidgetService::connectionValue(int localStatus, int localPortalStatus,
                                                       int portalStatus) {
    // Later checks override earlier ones: (2,1,0) gives "localPortal", (0,0,2) gives "portalFail",
    // and (0,0,0) gives "unknown".
    std::string connection = "unknown";
    if (localStatus == 1) connection = "local";
    if (localStatus == 2) connection = "localFail";
    if (portalStatus == 1) connection = "portal";
    if (portalStatus == 2) connection = "portalFail";
    if (localPortalStatus == 1) connection = "localPortal";
    if (localPortalStatus == 2) connection = "localPortalFail";
    return connection;
}

void VNTExtensionWidgetService::tallyLogSceneActivationWithLocalStatus(int localStatus,
                                                                       int localPortalStatus,
                                                                       int portalStatus) {
    VNTReportingManager::logEventWithParameters(
        eventName("SceneActivated"),
        {{"connection", connectionValue(localStatus, localPortalStatus, portalStatus)}});
}

std::optional<std::string> VNTExtensionWidgetService::sceneTagForOffSceneWithLights(
    const std::vector<std::string>& lightIdentifiers) {
    if (lightIdentifiers.empty()) return std::nullopt;
    // The case-insensitive stable sort makes the tag independent of light order, so ["B","a"]
    // joins as "a|B". The tag is the first 9 characters of that string's MD5 digest.
    std::vector<std::string> sorted = lightIdentifiers;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return pf::text::compareCaseInsensitive(a, b) < 0;
    });
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) joined += '|';
        joined += sorted[i];
    }
    auto digest = stringFromMD5(joined);
    if (!digest) return std::nullopt;
    return digest->substr(0, 9);
}
