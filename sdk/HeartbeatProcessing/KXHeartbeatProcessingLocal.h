#pragma once

// The local heartbeat's polls of the bridge on the local network: the full-state poll and one
// poll per resource kind and for the configuration. Each fetches through the bridge REST
// client, parses on the low-priority global queue with the serializers of the bridge's
// version, compares with the resource cache, writes a new cache and posts what happened.
// Every poll ends with exactly one result notification, posted last on the main queue with
// this object as sender. Call on the main queue.
//
// Example:
//   auto local = KXHeartbeatProcessingLocal::create();
//   local->doHeartbeatProcessingForAllResources();

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/CLIPWrapper/KXCLIPWrapper.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessing.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatResourceType.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXParseError.h"

class KXLightSerializer;
class KXNotificationManager;

class KXHeartbeatProcessingLocal : public KXHeartbeatProcessing,
                                   public std::enable_shared_from_this<KXHeartbeatProcessingLocal> {
protected:
    // Protected so that a recording double of the controller's tests can derive.
    struct Passkey {};

public:
    using Poll = void (KXHeartbeatProcessingLocal::*)();

    explicit KXHeartbeatProcessingLocal(Passkey);
    static std::shared_ptr<KXHeartbeatProcessingLocal> create();

    void doHeartbeatProcessingForAllResources() override;
    virtual void doHeartbeatProcessingForLightResources();
    virtual void doHeartbeatProcessingForGroupResources();
    virtual void doHeartbeatProcessingForSceneResources();
    virtual void doHeartbeatProcessingForSensorResources();
    virtual void doHeartbeatProcessingForRuleResources();
    virtual void doHeartbeatProcessingForScheduleResources();
    virtual void doHeartbeatProcessingForConfigResources();
    void cancelHeartbeatProcessing() override;
    bool disableCacheUpdate() const override { return disableCacheUpdate_; }
    void setDisableCacheUpdate(bool disableCacheUpdate) override {
        disableCacheUpdate_ = disableCacheUpdate;
    }

    // The poll of a resource type; none outside 0 ... 7.
    static Poll pollOperation(KXHeartbeatResourceType type);

    // True when the reply is a JSON array whose first element is an object whose "error"
    // object has "type" 1.
    static bool isUnauthorizedUserErrorResponse(const std::string& reply);
    // The same test on a reply already read.
    static bool isUnauthorizedUserError(const pf::Value& json);

    // What parsing a full-state reply gave: either a fatal error, or the configuration, the
    // lists (absent when the version cannot read them) and the errors of what did not parse.
    struct FullState {
        std::shared_ptr<KXParseError> fatalError;
        std::vector<pf::ErrorPtr> errors;
        std::shared_ptr<KXBridgeConfiguration> configuration;
        std::optional<std::vector<std::shared_ptr<KXLight>>> lights;
        std::optional<std::vector<std::shared_ptr<KXSensor>>> sensors;
        std::optional<std::vector<std::shared_ptr<KXScene>>> scenes;
        std::optional<std::vector<std::shared_ptr<KXSchedule>>> schedules;
        std::optional<std::vector<std::shared_ptr<KXGroup>>> groups;
        std::optional<std::vector<std::shared_ptr<KXRule>>> rules;
        std::shared_ptr<KXLightSerializer> lightSerializer;
    };
    // Parses a full-state JSON object with the serializers of its own "config" versions
    // (reselecting them when they differ from the configuration's). Any thread.
    static FullState parseFullState(const pf::Value& json, const std::string& replyText,
                                    const KXBridgeConfiguration& configuration);
    // The cache a full state gives: exactly the new dictionaries and configuration, with the
    // luminaires' light points and groups taken out of lights and groups.
    struct AppliedState {
        std::shared_ptr<KXBridgeResourcesCache> cache;
        bool lightsChanged = false, sensorsChanged = false, rulesChanged = false,
             groupsChanged = false, schedulesChanged = false, scenesChanged = false,
             configurationChanged = false;
    };
    static AppliedState applyFullState(const FullState& state, const KXBridgeResourcesCache& old);

    // Gives a parsed configuration the stored user name of the cached bridge and keeps the
    // polled address unless the reply names an address literal.
    static void adoptConfiguration(FullState& state, const KXBridgeResourcesCache& old,
                                   const std::optional<std::string>& polledAddress);
    // Writes the cache a full state gives; once written, posts the changed parts' cache
    // notifications through `post` in their fixed order. Returns the write's error, if any.
    static pf::ErrorPtr writeFullState(const FullState& state, const KXBridgeResourcesCache& old,
                                       const std::function<void(std::string_view)>& post);

    // The reply text without any "whitelist" member, for errors that carry a whole reply.
    static std::string replyWithoutWhitelist(const std::string& reply);
    // True for an IPv4 or IPv6 literal with an optional port ("[v6]:port" for IPv6).
    static bool isAddressLiteral(const std::string& address);

private:
    // A poll's state, handed whole from stage to stage (defined in the source). A request's
    // completion fills it on the main queue, a parse stage on the low-priority global queue,
    // an apply stage reads it back on the main queue: each hop hands it on, so no two threads
    // touch it at once.
    struct PollContext;
    struct FullPoll;
    struct LightsPoll;
    template <typename Row>
    struct ResourcePoll;
    // A stage on the main queue.
    template <typename Context>
    using Stage = void (KXHeartbeatProcessingLocal::*)(const std::shared_ptr<Context>& poll);
    using Request = KXCLIPWrapper::Requester (KXCLIPWrapper::*)(KXCLIPWrapper::CompletionHandler);

    void post(std::string_view name, std::optional<pf::Dictionary> userInfo = std::nullopt);
    void sendLocalConnectionOkNotification();
    void sendNoLocalConnectionNotification();
    void postParseError(const pf::ErrorPtr& error);
    std::string masked(const pf::ErrorPtr& error) const;

    // The hops. `fetch` sends `request` to the bound bridge and keeps the requester; an error of
    // any code logs `failureLog` and ends the poll with no local connection, a reply goes into
    // the context and on to `next`. Given `parse`, the reply is parsed on the worker first and
    // `next` applies it on the main queue.
    template <typename Context>
    void fetch(const std::shared_ptr<Context>& poll, Request request, const char* failureLog,
               Stage<Context> next);
    template <typename Context, typename Parse>
    void fetch(const std::shared_ptr<Context>& poll, Request request, const char* failureLog,
               Parse parse, Stage<Context> next);
    template <typename Context, typename Parse>
    void parseThenApply(const std::shared_ptr<Context>& poll, Parse parse, Stage<Context> apply);

    // The bridge the cache knows (else NO_LOCAL_BRIDGE_KNOWN), then its version: asked of the
    // bridge when the cache holds none, then `withBridgeVersion` of the poll's kind.
    template <typename Context>
    void startWithBridgeVersion(const std::shared_ptr<Context>& poll, const char* versionFetchLog);
    template <typename Context>
    void bridgeVersionReplied(const std::shared_ptr<Context>& poll);
    static void parseBridgeVersion(PollContext& poll);
    template <typename Context>
    void bridgeVersionParsed(const std::shared_ptr<Context>& poll);
    void bridgeVersionUnknown(const PollContext& poll);
    void bridgeVersionUnknown(const FullPoll& poll);

    // Full-state poll: full state, a check on the main queue, parse, apply.
    void withBridgeVersion(const std::shared_ptr<FullPoll>& poll);
    void fetchFullConfigForBridgeConfiguration(const std::shared_ptr<FullPoll>& poll);
    void checkFullStateReply(const std::shared_ptr<FullPoll>& poll);
    static void parseFullStateReply(FullPoll& poll);
    void applyFullStateOnMain(const std::shared_ptr<FullPoll>& poll);

    // Lights poll: the plain path, or lights then groups for the luminaires.
    void withBridgeVersion(const std::shared_ptr<LightsPoll>& poll);
    static void parseLights(LightsPoll& poll);
    void applyLights(const std::shared_ptr<LightsPoll>& poll);
    void fetchLuminaireGroups(const std::shared_ptr<LightsPoll>& poll);
    static void parseLuminaireReplies(LightsPoll& poll);
    void applyLuminairePath(const std::shared_ptr<LightsPoll>& poll);

    // Groups, scenes, sensors, rules and schedules: one list poll, `Row` saying which.
    template <typename Row>
    void resourcePoll(Row row);
    template <typename Row>
    void withBridgeVersion(const std::shared_ptr<ResourcePoll<Row>>& poll);
    template <typename Row>
    static void parseResourceList(ResourcePoll<Row>& poll);
    template <typename Row>
    void applyResourceList(const std::shared_ptr<ResourcePoll<Row>>& poll);

    // Configuration poll.
    static void parseConfigReply(PollContext& poll);
    void applyConfigReply(const std::shared_ptr<PollContext>& poll);

    void postNotSupported(const char* log, KXHeartbeatResourceType type);
    // Ends a list poll whose parse failed; false when the poll goes on with what parsed.
    bool endsOnParseFailure(const std::shared_ptr<KXParseError>& failure,
                            const std::optional<std::string>& reply, const char* what);
    // Writes the cache made from the live one by `change`; posts the notification when
    // changed and written, then the poll's success.
    void writeResourceCache(const std::function<void(KXBridgeResourcesCache&)>& change,
                            std::string_view notification, bool changed);

    std::shared_ptr<KXNotificationManager> notificationManager_;
    KXCLIPWrapper clipWrapper_;
    std::shared_ptr<KXHttpRequester> activeHttpRequester_;
    bool disableCacheUpdate_ = false;
};
