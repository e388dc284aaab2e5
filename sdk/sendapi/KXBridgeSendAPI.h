#pragma once

// The SDK's asynchronous send API for the bridge on the local network: each operation picks
// the serializer of its kind, refuses at once what the bridge version cannot do, sends the
// serializer's body through KXCLIPWrapper and returns a cancellable KXRequest. Replies are
// split into successes and errors; successes patch the resource cache and post its
// cache-updated notification before the completion runs. Used on the main queue; every
// completion runs there, except refusals, which complete at once on the caller's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Value.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/CLIPWrapper/KXCLIPWrapper.h"
#include "sdk/Http/KXRequest.h"
#include "sdk/model/KXError.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"
#include "sdk/model/KXSensor.h"
#include "sdk/model/KXSoftwareUpdateStatus.h"
#include "sdk/sendapi/KXSearchForNewDevicesDelegate.h"

class KXNotificationManager;
class KXLightSerializer;
class KXGroupSerializer;
class KXSceneSerializer;
class KXScheduleSerializer;
class KXRuleSerializer;
class KXSensorSerializer;
class KXBridgeConfigurationSerializer;
class KXTimeZoneSerializer;
class KXParseError;
namespace pf {
class Timer;
}

class KXBridgeSendAPI : public pf::Object, public std::enable_shared_from_this<KXBridgeSendAPI> {
    struct Passkey {};

public:
    // The errors of an operation; none when it succeeded.
    using Errors = std::optional<std::vector<pf::ErrorPtr>>;
    // The success values of a reply, in reply order; none when it held no success.
    using Successes = std::optional<pf::Array>;
    // Errors-only completion.
    using CompletionHandler = std::function<void(Errors errors)>;
    // Creation completion: the new resource's identifier (or none), then the errors.
    using IdentifierCompletionHandler =
        std::function<void(std::optional<std::string> identifier, Errors errors)>;
    // Scene list read: the scenes by identifier (or none), then the errors.
    using ScenesCompletionHandler =
        std::function<void(std::shared_ptr<const KXSceneDictionary> scenes, Errors errors)>;
    // Software update status read: the status (or none), then the errors.
    using SoftwareUpdateStatusCompletionHandler =
        std::function<void(std::shared_ptr<const KXSoftwareUpdateStatus> status, Errors errors)>;
    // Time-zone list read: the names (or none), then the errors.
    using TimeZonesCompletionHandler =
        std::function<void(std::optional<pf::Array> timeZones, Errors errors)>;
    // New-device read: identifier -> name of each new device (or none), the "lastscan" text
    // (or none), then the errors.
    using NewFoundCompletionHandler = std::function<void(
        std::optional<pf::Dictionary> devices, std::optional<std::string> lastScan, Errors errors)>;
    // The handle of a sent operation; null when the operation was refused at once.
    using Handle = std::shared_ptr<KXRequest>;

    // The object that receives streamed light states of a multi-light.
    class StreamingDelegate {
    public:
        virtual ~StreamingDelegate() = default;
        virtual void queueUpdateLight(const std::string& lightId,
                                      std::shared_ptr<const KXLightState> lightState) = 0;
        virtual void queueUpdateGroup(const std::optional<std::string>& groupId,
                                      std::shared_ptr<const KXLightState> lightState) = 0;
    };

    // A send API with cache updates enabled; its REST client is made on first use.
    static std::shared_ptr<KXBridgeSendAPI> create();
    explicit KXBridgeSendAPI(Passkey);
    KXBridgeSendAPI(const KXBridgeSendAPI&) = delete;
    KXBridgeSendAPI& operator=(const KXBridgeSendAPI&) = delete;

    std::string className() const override { return "KXBridgeSendAPI"; }

    // The cap in seconds of a new-device search.
    static double searchTimerMax() { return 300.0; }

    // Returns the REST client (made on first use), bound to the cached bridge configuration
    // when the cache holds one; otherwise it keeps the bridge it had.
    std::shared_ptr<KXCLIPWrapper> clipWrapper();
    void setClipWrapper(std::shared_ptr<KXCLIPWrapper> clipWrapper);

    // The serializer of each kind in the version manager's current selection; null when the
    // selected set has none of that kind.
    std::shared_ptr<KXLightSerializer> getLightSerializer() const;
    std::shared_ptr<KXGroupSerializer> getGroupSerializer() const;
    std::shared_ptr<KXSceneSerializer> getSceneSerializer() const;
    std::shared_ptr<KXScheduleSerializer> getScheduleSerializer() const;
    std::shared_ptr<KXRuleSerializer> getRuleSerializer() const;
    std::shared_ptr<KXSensorSerializer> getSensorSerializer() const;
    std::shared_ptr<KXBridgeConfigurationSerializer> getConfigSerializer() const;
    std::shared_ptr<KXTimeZoneSerializer> getTimeZoneSerializer() const;

    // The current resource cache (never null; a snapshot that never changes).
    std::shared_ptr<const KXBridgeResourcesCache> getBridgeResourcesCache() const;
    // Writes the cache through KXBridgeResourcesWriter; false, with the writer's error in
    // the slot when it gave one, when the writer refused it.
    [[nodiscard]] bool setBridgeResourcesCache(
        const std::shared_ptr<const KXBridgeResourcesCache>& cache, pf::ErrorPtr* error);
    std::shared_ptr<KXNotificationManager> getNotificationManager() const;

    // Splits a bridge reply: each "error" element becomes a KXError with code 100 whose user
    // info holds the whole element under the localized-description key; each other element's
    // "success" value is a success. A non-empty list replaces its slot; an empty one leaves
    // the slot as it was, as does a reply that is not a JSON array. Returns true only when the
    // reply is a JSON array whose every element is an object with "success" or "error".
    static bool parseResponse(const std::optional<std::string>& text, Errors& errors,
                              Successes& successes);

    // When disabled, replies never change the cache and no cache-updated notification is
    // posted. The value at the time a reply arrives counts.
    bool cacheUpdateDisabled() const { return cacheUpdateDisabled_; }
    void setCacheUpdateDisabled(bool disabled) { cacheUpdateDisabled_ = disabled; }
    void setCacheUpdateAfterSuccessResponseEnabled(bool enabled) {
        cacheUpdateDisabled_ = !enabled;
    }

    // Returns the first light point with that identifier of the cached luminaires, in the
    // dictionary's order, passing over null placeholders; null when there is none.
    static std::shared_ptr<const KXLight> getMultiLightLightPointForLightId(
        const std::string& lightId, const KXBridgeResourcesCache& cache);
    // Returns the first cached luminaire whose groupID is the group identifier, or else the
    // first of its light sources whose groupID is; null when there is none.
    static std::shared_ptr<const KXMultiLight> getMultiLightForGroupId(
        const std::string& groupId, const KXBridgeResourcesCache& cache);

    // Light state, group actions and scenes. The light state is copied at the call.

    // Sends the state as the action of a group ("0": every light). Refused with 80 without a
    // group serializer that can update, 92 when the light serializer cannot send the state,
    // and with the state's own errors (91) when it is out of range.
    Handle setLightStateForGroupWithId(const std::string& groupId, const KXLightState& lightState,
                                       CompletionHandler completionHandler);
    // Recalls a stored bridge scene on a group. Refused with 80 without a scene serializer.
    // The cache is never changed.
    Handle activateSceneWithIdentifier(const std::string& sceneId, const std::string& groupId,
                                       CompletionHandler completionHandler);
    // Sends the state of one light (an absent state sends an empty one). Refused with 80
    // unless the light serializer can update light states, 92, then the state's errors.
    Handle updateLightStateForId(const std::string& lightId,
                                 std::shared_ptr<const KXLightState> lightState,
                                 CompletionHandler completionHandler);

    // Lights, groups and scenes.

    Handle updateLightWithLight(const KXLight& light, CompletionHandler completionHandler);
    Handle removeLightWithId(const std::string& lightId, CompletionHandler completionHandler);
    // Renames the multi-light's group; the cached multi-light with the same identifier and
    // group takes the name.
    Handle updateMultiLightWithMultiLight(const KXMultiLight& multiLight,
                                          CompletionHandler completionHandler);
    // Hands the state to the delegate: per non-null light point in streaming mode, else once
    // for the multi-light's group. Sends nothing.
    void updateLightStateForMultilight(const KXMultiLight& multiLight,
                                       std::shared_ptr<const KXLightState> lightState,
                                       bool streamingMode, StreamingDelegate* delegate);
    Handle createGroupWithName(const std::string& name, const std::vector<std::string>& lightIds,
                               IdentifierCompletionHandler completionHandler);
    Handle updateGroupWithGroup(const KXGroup& group, CompletionHandler completionHandler);
    Handle removeGroupWithId(const std::string& groupId, CompletionHandler completionHandler);
    // Reads every scene of the bridge; the parsed scenes replace the cached ones.
    Handle getAllScenesWithCompletionHandler(ScenesCompletionHandler completionHandler);
    Handle saveSceneWithCurrentLightStates(const KXScene& scene,
                                           CompletionHandler completionHandler);
    Handle saveLightState(const KXLightState& lightState, const std::string& lightId,
                          const std::string& sceneId, CompletionHandler completionHandler);

    // Which new devices a search or read looks for.
    enum class SearchKind { Lights, Sensors };
    // What a reply to the new-devices read says: the request's own error or else the reply's
    // error entries; otherwise the devices (identifier -> name) and the "lastscan" text as the
    // serializer reads them, or its parse error.
    struct NewFoundReply {
        Errors errors;
        std::shared_ptr<KXParseError> parseError;
        std::optional<pf::Dictionary> devices;
        std::optional<std::string> lastScan;
    };
    // Reads such a reply with the light or sensor serializer of the current selection.
    static NewFoundReply readNewFoundReply(SearchKind kind, const std::optional<std::string>& text,
                                           const pf::ErrorPtr& error);

    // New-device search. One search runs at a time (lights and sensors alike): a start tells
    // the delegate of the search it replaces that it finished. The bridge's scan state is
    // polled every 2 s on the main run loop while it reads "active", for at most
    // searchTimerMax() seconds of polling, also while the bridge does not answer. A missing
    // serializer (or, with serials, a light serializer that cannot create) fails at once with
    // code 80. Each start returns the handle of its POST, or none when refused.

    Handle searchForNewLightsWithDelegate(std::weak_ptr<KXSearchForNewDevicesDelegate> delegate);
    Handle searchForNewLightsWithSerials(const std::vector<std::string>& serials,
                                         std::weak_ptr<KXSearchForNewDevicesDelegate> delegate);
    Handle searchForNewSensorsWithDelegate(std::weak_ptr<KXSearchForNewDevicesDelegate> delegate);
    Handle searchForNewSensorsWithSerials(const std::vector<std::string>& serials,
                                          std::weak_ptr<KXSearchForNewDevicesDelegate> delegate);
    // Polls the scan state once (the search's own step; keeps the poll's handle).
    void checkSearchStatusForLightSearch();
    void checkSearchStatusForSensorSearch();
    // Reads the new devices once; refused with 80 without a serializer.
    Handle getNewFoundLights(NewFoundCompletionHandler completionHandler);
    Handle getNewFoundSensors(NewFoundCompletionHandler completionHandler);
    // Ends the search without telling its delegate; its poll under way is cancelled.
    void cancelSearch();
    // Forgets the search: no delegate, no poll, no seconds counted.
    void resetSearchPolling();
    std::shared_ptr<KXSearchForNewDevicesDelegate> searchDelegate() const {
        return searchDelegate_.lock();
    }
    std::int32_t searchSeconds() const { return searchSeconds_; }
    const Handle& searchStatusRequest() const { return searchStatusRequest_; }

    // Bridge configuration, whitelist, software update and time zones.

    // Sends the configuration; confirmed fields are copied into the cached configuration.
    Handle updateConfigurationWithConfiguration(const KXBridgeConfiguration& configuration,
                                                CompletionHandler completionHandler);
    // Never refused.
    Handle removeWhitelistEntryWithUsername(const std::optional<std::string>& username,
                                            CompletionHandler completionHandler);
    Handle softwareUpdateStart(CompletionHandler completionHandler);
    Handle softwareUpdateRemoveNotify(CompletionHandler completionHandler);
    // Once the bridge confirmed it, the cached update status says a check runs.
    Handle setCheckForSoftwareUpdatesWithCompletionHandler(CompletionHandler completionHandler);
    Handle getSoftwareUpdateStatus(SoftwareUpdateStatusCompletionHandler completionHandler);
    Handle startMigration(CompletionHandler completionHandler);
    Handle getTimeZonesWithCompletionHandler(TimeZonesCompletionHandler completionHandler);

    // Schedules, rules and sensors. Creations hand the new identifier to the handler and, with
    // cache updates on, to the object given, whose copy the cache then holds.

    // Refused with 44 for a status other than "enabled" or "disabled". The schedule's owner
    // becomes the user name of the bridge addressed.
    Handle createSchedule(std::shared_ptr<KXSchedule> schedule,
                          IdentifierCompletionHandler completionHandler);
    // A schedule the cache does not hold is sent whole, owned by the user of the bridge
    // addressed; a cached one keeps its owner.
    Handle updateScheduleWithSchedule(const KXSchedule& schedule,
                                      CompletionHandler completionHandler);
    Handle removeScheduleWithId(const std::string& scheduleId, CompletionHandler completionHandler);
    // Refused with 44 without conditions, then without actions, then for a status other than
    // "enabled" or "disabled" in the body; a body error of the serializer is handed over.
    Handle createRuleWithRule(std::shared_ptr<KXRule> rule,
                              IdentifierCompletionHandler completionHandler);
    Handle updateRuleWithRule(const KXRule& rule, CompletionHandler completionHandler);
    Handle removeRuleWithId(const std::string& ruleId, CompletionHandler completionHandler);
    // The sensor operations are refused with code 2 without a sensor type, before any gate.
    Handle createSensorWithSensor(std::shared_ptr<KXSensor> sensor,
                                  IdentifierCompletionHandler completionHandler);
    Handle updateSensorWithSensor(const KXSensor& sensor, CompletionHandler completionHandler);
    Handle removeSensorWithId(const std::string& sensorId,
                              const std::optional<std::string>& sensorType,
                              CompletionHandler completionHandler);
    Handle updateSensorStateForId(const std::string& sensorId,
                                  const std::optional<std::string>& sensorType,
                                  const KXSensorState& sensorState,
                                  CompletionHandler completionHandler);
    Handle updateSensorConfigForId(const std::string& sensorId,
                                   const std::optional<std::string>& sensorType,
                                   const KXSensorConfig& sensorConfig,
                                   CompletionHandler completionHandler);

private:
    // The completion shapes shared by every operation. Each takes the REST client's reply
    // text and error and calls the handler once, on the queue the reply arrived on. A patch
    // or change gets a copy of the current cache to change; the copy is written in place of
    // the cache and, when the writer accepts it, the notification posted.

    // Applies the operation's patch to the cache, given the success values.
    using UpdatePatch =
        std::function<void(KXBridgeResourcesCache& cache, const pf::Array& successes)>;
    // Applies the operation's cache change.
    using CacheChange = std::function<void(KXBridgeResourcesCache& cache)>;
    // Applies a creation's cache change for the new identifier.
    using CreationChange =
        std::function<void(KXBridgeResourcesCache& cache, const std::string& identifier)>;

    KXCLIPWrapper::CompletionHandler updateCompletion(std::string_view notification,
                                                      UpdatePatch patch,
                                                      CompletionHandler completionHandler);
    KXCLIPWrapper::CompletionHandler plainCompletion(CompletionHandler completionHandler);
    // What a removal-shaped reply needs before the cache changes.
    enum class ChangeNeeds { NoError, NoErrorAndASuccess };
    KXCLIPWrapper::CompletionHandler removalCompletion(std::string_view notification,
                                                       CacheChange change,
                                                       CompletionHandler completionHandler,
                                                       ChangeNeeds needs = ChangeNeeds::NoError);
    KXCLIPWrapper::CompletionHandler creationCompletion(
        std::string_view notification, CreationChange change,
        IdentifierCompletionHandler completionHandler);

    // Calls the handler at once with one error of the code; returns no handle.
    static Handle refuse(KXErrorCode code, const CompletionHandler& completionHandler);
    // Wraps the requester the REST client returned (possibly none) in a new handle.
    static Handle wrap(std::shared_ptr<KXHttpRequester> requester);

    // Changes a copy of the current cache, writes it and, once the writer accepted it,
    // posts the notification.
    void updateCache(std::string_view notification,
                     const std::function<void(KXBridgeResourcesCache&)>& change);

    // The new-device search.
    Handle startSearch(SearchKind kind, const std::optional<std::vector<std::string>>& serials,
                       std::weak_ptr<KXSearchForNewDevicesDelegate> delegate);
    void checkSearchStatus(SearchKind kind);
    // Schedules the next poll, or finishes the search once the limit is reached.
    void continueSearch(SearchKind kind);
    void finishSearch();
    Handle getNewFound(SearchKind kind, NewFoundCompletionHandler completionHandler);

    // The body of a rule after the rule checks; sets the refusal when one fails.
    std::optional<pf::Dictionary> checkedRulePacket(const KXRuleSerializer& serializer,
                                                    const KXRule& rule, bool creation,
                                                    pf::ErrorPtr& refusal) const;

    std::shared_ptr<KXCLIPWrapper> clipWrapper_;  // main queue
    bool cacheUpdateDisabled_ = false;            // main queue
    // All below: main queue. The search in progress; a search's polls and replies act only
    // while its generation is the current one.
    std::weak_ptr<KXSearchForNewDevicesDelegate> searchDelegate_;
    std::int32_t searchSeconds_ = 0;
    Handle searchStatusRequest_;
    std::shared_ptr<pf::Timer> searchPollTimer_;
    std::uint64_t searchGeneration_ = 0;
};
