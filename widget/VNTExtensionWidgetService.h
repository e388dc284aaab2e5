#pragma once

// The widget's one service: owns the lighting SDK's entry object and the two send APIs for the
// life of the process, feeds the shared settings into the SDK, and carries out one scene
// activation at a time: a recall of the stored bridge scene on group "0" with a 2-second
// time-out, the portal route, the per-light fallbacks and the all-off group action, ending
// each activation exactly once with the errors that remain. Process-wide; main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "sdk/PortalWrapper/KXPortalSendAPI.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "widget/VNTExtensionService.h"

namespace pf {
class Timer;
}
class KXQoraSDK;
class KXLightState;
class WidgetLight;
class WidgetScene;

class VNTExtensionWidgetService : public VNTExtensionService,
                                  public std::enable_shared_from_this<VNTExtensionWidgetService> {
    struct Passkey {};

public:
    // None or an empty list: success.
    using Errors = std::optional<std::vector<pf::ErrorPtr>>;
    using CompletionHandler = std::function<void(Errors errors)>;

    // The widget's own error domain (per-light fallback through a portal that is not set up).
    static constexpr const char* kWidgetErrorDomain = "qora.widget";
    static constexpr double kTimeoutSeconds = 2.0;
    // Standard user-defaults key of the portal address; and of the digest of the token pair
    // last installed in the SDK.
    static constexpr const char* kAlternativePortalURLKey = "alternativePortalURL";
    static constexpr const char* kInstalledTokenDigestKey = "vntInstalledPortalTokenDigest";

    // The one instance, made (with init's sequence) on the first call.
    static std::shared_ptr<VNTExtensionWidgetService> sharedInstance();
    // Forgets the instance, so the next sharedInstance() makes a new one (tests).
    static void resetForTesting();

    explicit VNTExtensionWidgetService(Passkey);
    ~VNTExtensionWidgetService() override;
    VNTExtensionWidgetService(const VNTExtensionWidgetService&) = delete;
    VNTExtensionWidgetService& operator=(const VNTExtensionWidgetService&) = delete;

    const std::shared_ptr<KXQoraSDK>& sdk() const { return sdk_; }
    const std::shared_ptr<KXBridgeSendAPI>& bridgeSendAPI() const { return bridgeSendAPI_; }
    const std::shared_ptr<KXPortalSendAPI>& portalSendAPI() const { return portalSendAPI_; }

    bool isWidgetConfigured();
    bool bridgeConfigured();
    bool localConnectionSetup();
    bool portalConnectionSetup();

    // Configures the SDK from the shared settings when the bridge is fully configured.
    void updateSDKConfiguration();
    void loadPortalEnvironment();
    void setWatchAppStarted();
    static bool isDebugVersion();

    // 1 widget, 2 watch; chooses the event names.
    std::int64_t deviceLogType() const { return deviceLogType_; }
    void setDeviceLogType(std::int64_t type) { deviceLogType_ = type; }

    // The view controller's entry: an activation that starts locally when it can.
    void activateScene(std::shared_ptr<WidgetScene> scene, bool isOffScene, bool isDoubleTap,
                       CompletionHandler completed);
    void activateScene(std::shared_ptr<WidgetScene> scene, bool forcePortal, bool isOffScene,
                       bool isDoubleTap, CompletionHandler completed);
    // Sends each light's stored state (or off) on its own, through the portal or locally.
    void activateSceneWithUnicast(std::shared_ptr<WidgetScene> scene, bool usingPortal,
                                  bool isOffScene, CompletionHandler completed);
    // Ends the activation in progress: the kept completion gets the list, once.
    void callCompletionHanderWithErrors(Errors errors);

    void startTimeoutTimer();
    void stopTimeoutTimer();
    void timeoutTimerElapsed();
    bool isActivationInProgress() const { return sceneToActivate_ != nullptr; }

    void tallyLogSceneRecall(const WidgetScene& scene);
    void tallyLogOffRecall();
    void tallyLogDoubleTap();
    void tallyLogLongPress();
    // Each status: 0 route not used, 1 success, 2 failure.
    void tallyLogSceneActivationWithLocalStatus(int localStatus, int localPortalStatus,
                                                int portalStatus);

    // The first 9 hex digits of the MD5 of the identifiers sorted case-insensitively and
    // joined with "|"; none for no identifiers.
    static std::optional<std::string> sceneTagForOffSceneWithLights(
        const std::vector<std::string>& lightIdentifiers);
    // The state a light's command carries: on = false for a switch-off; otherwise the stored
    // on, the brightness when on, and ct when 1 or more, else x and y.
    static std::shared_ptr<KXLightState> lightStateForLight(const WidgetLight& light,
                                                            bool isOffScene);
    // The "connection" value of the activation event.
    static std::string connectionValue(int localStatus, int localPortalStatus, int portalStatus);

private:
    using Generation = std::uint64_t;

    void init();
    // Ends activation `generation` only while it is the one in progress.
    void endActivation(Generation generation, Errors errors);
    // The common start of both local completions: ignores a cancelled request's reply, stops
    // the time-out and ends the activation on success. True when nothing is left to do.
    bool localReplyHandled(Generation generation, const KXBridgeSendAPI::Errors& errors);
    CompletionHandler portalEntryCompletion(Generation generation, bool forcePortal);
    KXBridgeSendAPI::CompletionHandler allOffLocalCompletion(Generation generation,
                                                             KXLightState lightState);
    KXBridgeSendAPI::CompletionHandler sceneRecallLocalCompletion(
        Generation generation, std::shared_ptr<WidgetScene> scene, bool isOff);
    CompletionHandler fallbackCompletion(Generation generation, bool usingPortal);
    std::optional<std::string> eventName(const char* action) const;

    std::shared_ptr<KXQoraSDK> sdk_;
    std::shared_ptr<KXBridgeSendAPI> bridgeSendAPI_;
    std::shared_ptr<KXPortalSendAPI> portalSendAPI_;
    std::shared_ptr<pf::Timer> timeoutTimer_;
    std::vector<std::shared_ptr<KXRequest>> activeRequests_;
    CompletionHandler completionHandler_;
    // Held (not only referred to) for the activation's length, so the time-out's re-entry
    // always finds it.
    std::shared_ptr<WidgetScene> sceneToActivate_;
    bool isOffScene_ = false;
    std::int64_t deviceLogType_ = 0;
    // Counts activations; completions of an earlier one never end a later one.
    Generation generation_ = 0;
};
