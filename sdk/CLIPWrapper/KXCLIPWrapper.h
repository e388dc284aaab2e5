#pragma once

// The SDK's client of the bridge's local REST API: one operation per REST call, each building
// the URL from the bound bridge's address and user name, sending the given JSON body through
// one KXHttpRequester and handing the reply text and an error to its completion. Called on the
// main queue; completions run on the main queue, except refusals before any request, which
// complete at once on the caller's thread and return no requester.
//
// Example:
//   KXCLIPWrapper client;
//   client.setBridge(configuration);
//   client.putLightStateWithId("3", body, [](auto text, auto error) { ... });

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "sdk/Http/KXHttpRequester.h"
#include "sdk/model/KXBridgeConfiguration.h"

class KXCLIPWrapper {
public:
    // (reply text: the reply's bytes as UTF-8, none without bytes or when they are no UTF-8;
    // KXError or none).
    using CompletionHandler =
        std::function<void(std::optional<std::string> text, pf::ErrorPtr error)>;
    using Id = std::optional<std::string>;
    using Body = std::optional<pf::Value>;
    using Requester = std::shared_ptr<KXHttpRequester>;

    KXCLIPWrapper() = default;

    // The bound bridge; its ipaddress and username are read at each call.
    const std::shared_ptr<const KXBridgeConfiguration>& bridge() const { return bridge_; }
    void setBridge(std::shared_ptr<const KXBridgeConfiguration> bridge) {
        bridge_ = std::move(bridge);
    }

    // A requester with the default time-out and the shared certificate store.
    std::shared_ptr<KXHttpRequester> createHttpRequester() const;

    // Rewrites every decimal number of at least 8 characters with at least 6 digits after its
    // point as a 32-bit float with five decimals ("%.5f" in the C locale).
    static std::string jsonDecimalFix(const std::string& text);

    // Whitelist and configuration.
    Requester getApiWithCompletionHandler(CompletionHandler completionHandler);
    // Refused (code 2) without device type or user name; without application name the key is
    // left out.
    Requester postApiWithDeviceType(const Id& deviceType, const Id& username,
                                    const Id& applicationName, CompletionHandler completionHandler);
    Requester postWhitelistEntryWithBody(const Body& body, CompletionHandler completionHandler);
    // Opens the link button, deletes the body's "username" entry, then posts the body; each
    // step starts from the completion of the one before, on the main queue.
    void putWhitelistEntryWithBody(const Body& body, CompletionHandler completionHandler);
    Requester deleteWhitelistEntryWithUsername(const Id& username,
                                               CompletionHandler completionHandler);
    Requester deleteConfigWhitelistWithUsername(const Id& username,
                                                CompletionHandler completionHandler);
    Requester getConfigWithCompletionHandler(CompletionHandler completionHandler);
    Requester putConfigWithBody(const Body& body, CompletionHandler completionHandler);

    // Lights.
    Requester getLightsWithCompletionHandler(CompletionHandler completionHandler);
    Requester getLightsNewWithCompletionHandler(CompletionHandler completionHandler);
    Requester postLightWithCompletionHandler(CompletionHandler completionHandler);
    Requester postLightWithDeviceIds(const Body& body, CompletionHandler completionHandler);
    Requester getLightWithId(const Id& lightId, CompletionHandler completionHandler);
    Requester putLightWithId(const Id& lightId, const Body& body,
                             CompletionHandler completionHandler);
    Requester deleteLightWithId(const Id& lightId, CompletionHandler completionHandler);
    Requester putLightStateWithId(const Id& lightId, const Body& body,
                                  CompletionHandler completionHandler);
    Requester putLightConfigWithId(const Id& lightId, const Body& body,
                                   CompletionHandler completionHandler);
    Requester putLightStartupStateWithId(const Id& lightId, const Body& body,
                                         CompletionHandler completionHandler);

    // Groups.
    Requester getGroupsWithCompletionHandler(CompletionHandler completionHandler);
    Requester postGroupWithBody(const Body& body, CompletionHandler completionHandler);
    Requester getGroupWithId(const Id& groupId, CompletionHandler completionHandler);
    Requester putGroupWithId(const Id& groupId, const Body& body,
                             CompletionHandler completionHandler);
    Requester deleteGroupWithId(const Id& groupId, CompletionHandler completionHandler);
    Requester putGroupActionWithId(const Id& groupId, const Body& body,
                                   CompletionHandler completionHandler);

    // Schedules (bodies pass through jsonDecimalFix).
    Requester getSchedulesWithCompletionHandler(CompletionHandler completionHandler);
    Requester postScheduleWithBody(const Body& body, CompletionHandler completionHandler);
    Requester getScheduleWithId(const Id& scheduleId, CompletionHandler completionHandler);
    Requester putScheduleWithId(const Id& scheduleId, const Body& body,
                                CompletionHandler completionHandler);
    Requester deleteScheduleWithId(const Id& scheduleId, CompletionHandler completionHandler);

    // Scenes.
    Requester getScenesWithCompletionHandler(CompletionHandler completionHandler);
    Requester putSceneWithId(const Id& sceneId, const Body& body,
                             CompletionHandler completionHandler);
    // Puts to scenes/<scene>/lights/<light>/state; refused (code 2) without light or body.
    Requester putSceneOnLightWithId(const Id& lightId, const Id& sceneId, const Body& body,
                                    CompletionHandler completionHandler);

    // Sensors.
    Requester getSensorsWithCompletionHandler(CompletionHandler completionHandler);
    Requester getSensorsNewWithCompletionHandler(CompletionHandler completionHandler);
    Requester postSensorWithBody(const Body& body, CompletionHandler completionHandler);
    // Always refused with code 80: searches with serial numbers go through postSensorWithBody.
    Requester postSensorsWithDeviceIds(const Body& body, CompletionHandler completionHandler);
    Requester getSensorWithId(const Id& sensorId, CompletionHandler completionHandler);
    Requester putSensorWithId(const Id& sensorId, const Body& body,
                              CompletionHandler completionHandler);
    Requester deleteSensorWithId(const Id& sensorId, CompletionHandler completionHandler);
    Requester putSensorStateWithId(const Id& sensorId, const Body& body,
                                   CompletionHandler completionHandler);
    Requester putSensorConfigWithId(const Id& sensorId, const Body& body,
                                    CompletionHandler completionHandler);

    // Rules.
    Requester getRulesWithCompletionHandler(CompletionHandler completionHandler);
    Requester getRuleWithId(const Id& ruleId, CompletionHandler completionHandler);
    Requester postRuleWithBody(const Body& body, CompletionHandler completionHandler);
    Requester putRuleWithId(const Id& ruleId, const Body& body,
                            CompletionHandler completionHandler);
    Requester deleteRuleWithId(const Id& ruleId, CompletionHandler completionHandler);

    // Time zones.
    Requester getTimeZonesWithCompletionHandler(CompletionHandler completionHandler);

    // One segment of a REST path below "/api"; secrets are masked in log lines.
    struct Segment {
        enum class Kind { Literal, Identifier, Secret };
        Kind kind;
        Id value;  // a missing identifier stands as "(null)"
    };
    // One REST call as the operations describe it.
    struct Call {
        const char* function = "";  // the operation's name, for log lines
        const char* method = "GET";
        bool withUser = true;  // the path starts with the bound user name
        std::vector<Segment> path = {};
        Body body = std::nullopt;
        bool requiresBody = false;
        bool decimalFix = false;    // schedule bodies
        bool logReplyText = false;  // log the reply text instead of its parsed value
    };

private:
    Requester rest(Call call, CompletionHandler completionHandler);

    std::shared_ptr<const KXBridgeConfiguration> bridge_;
};
