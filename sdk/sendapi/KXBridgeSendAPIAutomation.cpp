// KXBridgeSendAPI: schedules, rules and sensors.

#include <utility>

#include "platform/ClassRegistry.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/ResourceSerializers/KXRuleSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXGenericFlagSensor.h"
#include "sdk/model/KXGenericStatusSensor.h"
#include "sdk/model/KXGeofenceSensor.h"
#include "sdk/model/KXHumiditySensor.h"
#include "sdk/model/KXOpenCloseSensor.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXPresenceSensor.h"
#include "sdk/model/KXSwitch.h"
#include "sdk/model/KXTemperatureSensor.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXSendAPISupport.h"

namespace {

using kx_sendapi::anyKeyEndsWith;
using kx_sendapi::bodyOf;
using kx_sendapi::endsWith;
using kx_sendapi::firstKey;
using kx_sendapi::sdkError;
using Errors = KXBridgeSendAPI::Errors;

constexpr const char* kScheduleStatusMessage =
    "Schedule status can only be set to active or disabled. Other values can only be set by the "
    "bridge.";
constexpr const char* kNoConditionsMessage = "Rule should contain one ore more conditions";
constexpr const char* kNoActionsMessage = "Rule should contain one ore more actions";
constexpr const char* kRuleStatusMessage =
    "Rule status can only be set to enabled or disabled. Other values can only be set by the "
    "bridge.";
constexpr const char* kCreateNoTypeMessage =
    "Sensor can not created, because the sensor type attribute is not set";
constexpr const char* kUpdateNoTypeMessage =
    "Sensor can not updated, because the sensor type attribute is not set";
constexpr const char* kDeleteNoTypeMessage =
    "Sensor can not be deleted, because the sensor type is nil";
constexpr const char* kStateNoTypeMessage =
    "Sensor state can not be updated, because the sensor type is nil";
constexpr const char* kConfigNoTypeMessage =
    "Sensor configuration can not be updated, because the sensor type is nil";

bool isSettableStatus(const std::string& status) {
    return status == "enabled" || status == "disabled";
}

// Calls a creation's handler at once with one error; returns no handle.
KXBridgeSendAPI::Handle refuseCreation(
    pf::ErrorPtr error, const KXBridgeSendAPI::IdentifierCompletionHandler& handler) {
    // An empty handler is skipped, so a refused creation with no handler only returns the null
    // handle; a handler that is set gets no identifier and exactly one error.
    if (handler) handler(std::nullopt, std::vector<pf::ErrorPtr>{std::move(error)});
    return nullptr;
}

// Counterpart of refuseCreation for calls whose handler takes only errors: it passes the one given
// error, which can carry a custom message or a parse error, and returns the null handle.
KXBridgeSendAPI::Handle refuseWith(pf::ErrorPtr error,
                                   const KXBridgeSendAPI::CompletionHandler& handler) {
    if (handler) handler(std::vector<pf::ErrorPtr>{std::move(error)});
    return nullptr;
}

// A copy of a resource dictionary (an empty one for none) with the resource put under the key.
template <typename Resource>
std::shared_ptr<const KXResourceDictionary<Resource>> putting(
    const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary, const std::string& key,
    std::shared_ptr<const Resource> resource) {
    // Copy-on-write: the cache's dictionary is never edited in place, so anyone holding the old
    // pointer keeps the old contents. For example, {"1": a} with key "2" gives a new {"1": a, "2":
    // b}, and a key already present is overwritten.
    auto changed = dictionary ? std::make_shared<KXResourceDictionary<Resource>>(*dictionary)
                              : std::make_shared<KXResourceDictionary<Resource>>();
    (*changed)[key] = std::move(resource);
    return changed;
}

// A copy of a resource dictionary without the key; none stays none.
template <typename Resource>
std::shared_ptr<const KXResourceDictionary<Resource>> removing(
    const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary,
    const std::string& key) {
    // A missing dictionary is returned as it is rather than turned into an empty one. A present
    // dictionary is always copied, even when the key is absent and nothing changes.
    if (!dictionary) return dictionary;
    auto changed = std::make_shared<KXResourceDictionary<Resource>>(*dictionary);
    changed->erase(key);
    return changed;
}

// The cached schedule with the fields the bridge confirmed copied from the sent one.
void patchSchedule(KXSchedule& cached, const KXSchedule& sent, const pf::Array& successes) {
    // Each success entry's first key is a path, and only its ending is matched. The branches are
    // tried in order, so "starttime" must come before "time" because it also ends with "time". One
    // "time" success copies every timing field together.
    for (const pf::Value& success : successes) {
        auto key = firstKey(success);
        if (!key) continue;
        if (endsWith(*key, "name")) {
            cached.setName(sent.name());
        } else if (endsWith(*key, "description")) {
            cached.setScheduleDescription(sent.scheduleDescription());
        } else if (endsWith(*key, "starttime")) {
            cached.setStarttime(sent.starttime());
        } else if (endsWith(*key, "time")) {
            cached.setLocalTime(sent.localTime());
            cached.setDate(sent.date());
            cached.setRandomTime(sent.randomTime());
            cached.setRecurringDays(sent.recurringDays());
            cached.setTimer(sent.timer());
        } else if (endsWith(*key, "command")) {
            cached.setLightIdentifier(sent.lightIdentifier());
            cached.setGroupIdentifier(sent.groupIdentifier());
            cached.setSceneIdentifier(sent.sceneIdentifier());
            cached.setState(sent.state());
        } else if (endsWith(*key, "status")) {
            cached.setStatus(sent.status());
        } else if (endsWith(*key, "autodelete")) {
            cached.setAutoDelete(sent.autoDelete());
        }
    }
}

// Copies the kind's one value when the patched state is of that kind and the key names it;
// false when the patched state is of another kind.
template <typename State>
bool patchStateOfKind(KXSensorState& patched, const KXSensorState& sent, std::string_view key) {
    // A state of another kind returns false so that the caller's chain tries the next kind. Once
    // the patched state matches, this returns true even when sent is of a different kind or the
    // key does not name this kind's value, and then nothing is copied.
    auto* target = dynamic_cast<State*>(&patched);
    if (!target) return false;
    const auto* source = dynamic_cast<const State*>(&sent);
    if (source && endsWith(key, State::kKey)) target->setKindValue(source->kindValue());
    return true;
}

void patchSensorState(KXSensorState& patched, const KXSensorState& sent,
                      const pf::Array& successes) {
    // Successes without a usable first key are skipped. For each other key, the || chain stops at
    // the first kind that the patched state's class matches, and that kind alone decides whether
    // the key's value is copied.
    for (const pf::Value& success : successes) {
        auto key = firstKey(success);
        if (!key) continue;
        (void)(patchStateOfKind<KXGenericFlagSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXGenericStatusSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXSwitchState>(patched, sent, *key) ||
               patchStateOfKind<KXOpenCloseSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXPresenceSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXGeofenceSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXTemperatureSensorState>(patched, sent, *key) ||
               patchStateOfKind<KXHumiditySensorState>(patched, sent, *key) ||
               patchStateOfKind<KXDaylightSensorState>(patched, sent, *key));
    }
}

void patchSensorConfig(KXSensorConfig& patched, const KXSensorConfig& sent,
                       const pf::Array& successes) {
    // The common fields on, url and battery are checked first for every configuration. Only keys
    // that match none of them reach the per-kind branches, and the first dynamic_cast that
    // succeeds picks the single kind that is tried.
    for (const pf::Value& success : successes) {
        auto key = firstKey(success);
        if (!key) continue;
        if (endsWith(*key, "on")) {
            patched.setOn(sent.on());
        } else if (endsWith(*key, "url")) {
            patched.setUrl(sent.url());
        } else if (endsWith(*key, "battery")) {
            patched.setBattery(sent.battery());
        } else if (auto* presence = dynamic_cast<KXPresenceSensorConfig*>(&patched)) {
            const auto* from = dynamic_cast<const KXPresenceSensorConfig*>(&sent);
            if (from && endsWith(*key, "motionsensitivity")) {
                presence->setMotionSensitivity(from->motionSensitivity());
            }
        } else if (auto* geofence = dynamic_cast<KXGeofenceSensorConfig*>(&patched)) {
            const auto* from = dynamic_cast<const KXGeofenceSensorConfig*>(&sent);
            if (!from) continue;
            if (endsWith(*key, "radius")) {
                geofence->setRadius(from->radius());
            } else if (endsWith(*key, "device")) {
                geofence->setDevice(from->device());
            }
        } else if (auto* daylight = dynamic_cast<KXDaylightSensorConfig*>(&patched)) {
            const auto* from = dynamic_cast<const KXDaylightSensorConfig*>(&sent);
            if (!from) continue;
            // "long" and "lat" are compared against the key's ending, so a longitude success is
            // matched here before the offsets are tried.
            if (endsWith(*key, "long")) {
                daylight->setLongitude(from->longitude());
            } else if (endsWith(*key, "lat")) {
                daylight->setLatitude(from->latitude());
            } else if (endsWith(*key, "sunriseoffset")) {
                daylight->setSunriseOffset(from->sunriseOffset());
            } else if (endsWith(*key, "sunsetoffset")) {
                daylight->setSunsetOffset(from->sunsetOffset());
            }
        }
    }
}

// A configuration of the same class holding the same fields (a configuration's own copy()
// may keep only some of them).
std::shared_ptr<KXSensorConfig> cloneConfig(const KXSensorConfig& config) {
    // newInstance gives an empty configuration of config's own class, and merge fills it from
    // config. The result is separate from the caller's object and keeps the derived class.
    auto clone = config.newInstance();
    clone->merge(config);
    return clone;
}

// A sensor of the same kind to cache or change: neither the object nor its state and
// configuration are shared with the one given (copy() would share both and drop the kind).
std::shared_ptr<KXSensor> sensorToCache(const KXSensor& sensor) {
    // The lookup by class name below can only create classes known to the registry, so
    // registration comes first.
    registerBridgeResourcesCacheClasses();  // once per process
    // When the class name is known, a fresh object of the exact sensor class is created and filled
    // by merge.
    auto clone =
        std::dynamic_pointer_cast<KXSensor>(pf::ClassRegistry::shared().create(sensor.className()));
    if (clone) {
        clone->merge(sensor);
        return clone;
    }
    // Fallback for class names the registry cannot create: the copy gets its own state copy and a
    // cloned configuration, so that later patches to the cached sensor never reach the caller's
    // objects.
    auto copy = sensor.copy();
    if (sensor.state()) copy->setState(sensor.state()->copy());
    if (sensor.config()) copy->setConfig(cloneConfig(*sensor.config()));
    return copy;
}

}  // namespace

// ---- schedules

KXBridgeSendAPI::Handle KXBridgeSendAPI::createSchedule(
    std::shared_ptr<KXSchedule> schedule, IdentifierCompletionHandler completionHandler) {
    // The checks run in a fixed order: bridge support, then the null argument, then serializer
    // validation, then status. An unsupported bridge therefore reports NotSupportedByBridge even
    // for a null schedule.
    auto serializer = getScheduleSerializer();
    if (!serializer || !serializer->canCreate())
        return refuseCreation(sdkError(KXErrorCode::NotSupportedByBridge), completionHandler);
    if (!schedule) return refuseCreation(sdkError(KXErrorCode::MissingArgument), completionHandler);
    if (!serializer->validateAPIWithSchedule(*schedule))
        return refuseCreation(sdkError(KXErrorCode::RejectedBySerializer), completionHandler);
    // A status is checked only when one is set; an unset status goes through. A set status must be
    // exactly "enabled" or "disabled".
    if (schedule->status() && !isSettableStatus(*schedule->status())) {
        return refuseCreation(sdkError(KXErrorCode::InvalidInput, kScheduleStatusMessage),
                              completionHandler);
    }
    auto client = clipWrapper();
    // The owner is overwritten with the connected bridge's username, or cleared when no bridge is
    // known, whatever the caller set.
    schedule->setOwner(client->bridge() ? client->bridge()->username() : std::nullopt);
    // Runs only after the bridge has assigned an identifier. It changes the caller's own schedule
    // object, then caches a separate copy so that later edits by the caller do not change the
    // cache.
    auto change = [schedule](KXBridgeResourcesCache& cache, const std::string& identifier) {
        // The caller's schedule takes what the bridge made of it; the cache keeps a copy.
        schedule->setIdentifier(identifier);
        schedule->setCreated(pf::Date::now());
        // A schedule sent without a name is given the name "Schedule" locally.
        if (!schedule->name()) schedule->setName(std::string("Schedule"));
        cache.setSchedules(putting<KXSchedule>(cache.schedules(), identifier, schedule->copy()));
    };
    // The packet is built from the schedule after the owner was set on it, so the owner is part of
    // what is posted.
    return wrap(client->postScheduleWithBody(
        bodyOf(serializer->createSchedulePacket(*schedule)),
        creationCompletion(SCHEDULES_CACHE_UPDATED_NOTIFICATION, std::move(change),
                           std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateScheduleWithSchedule(
    const KXSchedule& schedule, CompletionHandler completionHandler) {
    auto serializer = getScheduleSerializer();
    if (!serializer || !serializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!serializer->validateAPIWithSchedule(schedule))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // Works on a copy so that changing the owner never touches the caller's const schedule.
    std::shared_ptr<KXSchedule> sent = schedule.copy();
    auto client = clipWrapper();
    std::shared_ptr<const KXSchedule> cached;
    // The cached entry decides the packet shape. A known schedule gets an update packet with the
    // cached owner; an unknown one, including one without an identifier, gets a full creation
    // packet.
    if (auto schedules = getBridgeResourcesCache()->schedules(); schedules && sent->identifier()) {
        auto found = schedules->find(*sent->identifier());
        if (found != schedules->end()) cached = found->second;
    }
    std::optional<pf::Dictionary> packet;
    if (cached) {
        sent->setOwner(cached->owner());
        packet = serializer->updateSchedulePacket(*sent);
    } else {
        // Unknown here: the bridge gets the whole schedule, owned by our user.
        sent->setOwner(client->bridge() ? client->bridge()->username() : std::nullopt);
        packet = serializer->createSchedulePacket(*sent);
    }
    // The lambda holds a const pointer to the sent copy, so the values used for patching are fixed
    // when the request is made.
    std::shared_ptr<const KXSchedule> frozen = sent;
    // A sent schedule without an identifier leaves the cache untouched.
    auto patch = [frozen](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        const auto& identifier = frozen->identifier();
        if (!identifier) return;
        auto schedules = cache.schedules();
        // When there is no dictionary, the iterator is a default one that is never used, because
        // the null test on the next line comes first.
        auto found = schedules ? schedules->find(*identifier) : decltype(schedules->end()){};
        // With no cached entry, the whole sent schedule is stored with a fresh creation time.
        // Otherwise only the fields named by the successes are copied onto a copy of the cached
        // schedule.
        if (!schedules || found == schedules->end() || !found->second) {
            auto stored = frozen->copy();
            stored->setCreated(pf::Date::now());
            cache.setSchedules(putting<KXSchedule>(schedules, *identifier, std::move(stored)));
            return;
        }
        auto patched = found->second->copy();
        patchSchedule(*patched, *frozen, successes);
        cache.setSchedules(putting<KXSchedule>(schedules, *identifier, std::move(patched)));
    };
    return wrap(client->putScheduleWithId(
        sent->identifier(), bodyOf(std::move(packet)),
        updateCompletion(SCHEDULES_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeScheduleWithId(const std::string& scheduleId,
                                                              CompletionHandler completionHandler) {
    auto serializer = getScheduleSerializer();
    if (!serializer || !serializer->canDelete())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    // The identifier is not checked before sending; removal from the cache waits for the bridge's
    // completion, and if the cache holds no schedule dictionary it stays without one.
    auto change = [scheduleId](KXBridgeResourcesCache& cache) {
        cache.setSchedules(removing<KXSchedule>(cache.schedules(), scheduleId));
    };
    return wrap(clipWrapper()->deleteScheduleWithId(
        scheduleId, removalCompletion(SCHEDULES_CACHE_UPDATED_NOTIFICATION, std::move(change),
                                      std::move(completionHandler))));
}

// ---- rules

std::optional<pf::Dictionary> KXBridgeSendAPI::checkedRulePacket(const KXRuleSerializer& serializer,
                                                                 const KXRule& rule, bool creation,
                                                                 pf::ErrorPtr& refusal) const {
    // Checks run in order and stop at the first failure, which is stored in refusal with nullopt
    // returned. Callers must test refusal rather than the result, because a packet the serializer
    // leaves empty without a parse error also comes back as nullopt with refusal empty.
    if (!serializer.validateAPIWithRule(rule)) {
        refusal = sdkError(KXErrorCode::RejectedBySerializer);
        return std::nullopt;
    }
    // A missing list and an empty list are refused alike; a rule needs at least one condition and
    // at least one action.
    if (!rule.conditions() || rule.conditions()->empty()) {
        refusal = sdkError(KXErrorCode::InvalidInput, kNoConditionsMessage);
        return std::nullopt;
    }
    if (!rule.actions() || rule.actions()->empty()) {
        refusal = sdkError(KXErrorCode::InvalidInput, kNoActionsMessage);
        return std::nullopt;
    }
    std::shared_ptr<KXParseError> parseError;
    // The serializer reports problems through parseError. A parse error takes priority over any
    // packet it also returned.
    auto packet = creation ? serializer.createRulePacket(rule, &parseError)
                           : serializer.updateRulePacket(rule, &parseError);
    if (parseError) {
        refusal = std::move(parseError);
        return std::nullopt;
    }
    if (packet) {
        // The status is checked in the built packet, not on the rule. A status that is not a
        // string is refused as well, and a packet without a status passes.
        if (auto found = packet->find("status"); found != packet->end()) {
            const std::string* status = found->second.string();
            if (!status || !isSettableStatus(*status)) {
                refusal = sdkError(KXErrorCode::InvalidInput, kRuleStatusMessage);
                return std::nullopt;
            }
        }
    }
    return packet;
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::createRuleWithRule(
    std::shared_ptr<KXRule> rule, IdentifierCompletionHandler completionHandler) {
    auto serializer = getRuleSerializer();
    if (!serializer || !serializer->canCreate())
        return refuseCreation(sdkError(KXErrorCode::NotSupportedByBridge), completionHandler);
    if (!rule) return refuseCreation(sdkError(KXErrorCode::MissingArgument), completionHandler);
    pf::ErrorPtr refusal;
    // true selects the creation packet.
    auto packet = checkedRulePacket(*serializer, *rule, true, refusal);
    if (refusal) return refuseCreation(std::move(refusal), completionHandler);
    // After the bridge assigns the identifier, it is written into the caller's rule and a copy of
    // the rule is cached under it.
    auto change = [rule](KXBridgeResourcesCache& cache, const std::string& identifier) {
        rule->setIdentifier(identifier);
        cache.setRules(putting<KXRule>(cache.rules(), identifier, rule->copy()));
    };
    return wrap(clipWrapper()->postRuleWithBody(
        bodyOf(std::move(packet)),
        creationCompletion(RULES_CACHE_UPDATED_NOTIFICATION, std::move(change),
                           std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateRuleWithRule(const KXRule& rule,
                                                            CompletionHandler completionHandler) {
    auto serializer = getRuleSerializer();
    if (!serializer || !serializer->canUpdate())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    pf::ErrorPtr refusal;
    // false selects the update packet, so validation and the status check are shared with
    // creation.
    auto packet = checkedRulePacket(*serializer, rule, false, refusal);
    if (refusal) return refuseWith(std::move(refusal), completionHandler);
    std::shared_ptr<const KXRule> sent = rule.copy();
    // The success list is ignored: the whole sent copy replaces the cached rule, but only when a
    // rule with that identifier is already cached. A rule not in the cache is never added here.
    auto patch = [sent](KXBridgeResourcesCache& cache, const pf::Array&) {
        const auto& identifier = sent->identifier();
        auto rules = cache.rules();
        if (!identifier || !rules || !rules->count(*identifier)) return;
        cache.setRules(putting<KXRule>(rules, *identifier, sent));
    };
    // The identifier is taken from the caller's rule, not the copy; the two hold the same value
    // here.
    return wrap(clipWrapper()->putRuleWithId(
        rule.identifier(), bodyOf(std::move(packet)),
        updateCompletion(RULES_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeRuleWithId(const std::string& ruleId,
                                                          CompletionHandler completionHandler) {
    auto serializer = getRuleSerializer();
    if (!serializer || !serializer->canDelete())
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    auto change = [ruleId](KXBridgeResourcesCache& cache) {
        cache.setRules(removing<KXRule>(cache.rules(), ruleId));
    };
    return wrap(clipWrapper()->deleteRuleWithId(
        ruleId, removalCompletion(RULES_CACHE_UPDATED_NOTIFICATION, std::move(change),
                                  std::move(completionHandler))));
}

// ---- sensors

KXBridgeSendAPI::Handle KXBridgeSendAPI::createSensorWithSensor(
    std::shared_ptr<KXSensor> sensor, IdentifierCompletionHandler completionHandler) {
    // The type is needed before the serializer can say whether this kind can be created, so a null
    // sensor and an untyped one both end here with the no-type message.
    if (!sensor || !sensor->type()) {
        return refuseCreation(sdkError(KXErrorCode::MissingArgument, kCreateNoTypeMessage),
                              completionHandler);
    }
    auto serializer = getSensorSerializer();
    if (!serializer || !serializer->canCreate(*sensor->type()))
        return refuseCreation(sdkError(KXErrorCode::NotSupportedByBridge), completionHandler);
    if (!serializer->validateAPIWithSensor(*sensor))
        return refuseCreation(sdkError(KXErrorCode::RejectedBySerializer), completionHandler);
    // The caller's sensor receives the identifier, while the cache gets a separately built sensor
    // of the same class, so later edits on either side stay apart.
    auto change = [sensor](KXBridgeResourcesCache& cache, const std::string& identifier) {
        sensor->setIdentifier(identifier);
        cache.setSensors(putting<KXSensor>(cache.sensors(), identifier, sensorToCache(*sensor)));
    };
    return wrap(clipWrapper()->postSensorWithBody(
        bodyOf(serializer->createSensorPacket(*sensor)),
        creationCompletion(SENSOR_CACHE_UPDATED_NOTIFICATION, std::move(change),
                           std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateSensorWithSensor(
    const KXSensor& sensor, CompletionHandler completionHandler) {
    if (!sensor.type()) {
        return refuseWith(sdkError(KXErrorCode::MissingArgument, kUpdateNoTypeMessage),
                          completionHandler);
    }
    auto serializer = getSensorSerializer();
    if (!serializer || !serializer->canUpdate(*sensor.type()))
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!serializer->validateAPIWithSensor(sensor))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // Only the identifier and name are captured, and they are taken when the call is made. The
    // other fields are sent to the bridge but never written into the cache by this call.
    auto patch = [sensorId = sensor.identifier(), name = sensor.name()](
                     KXBridgeResourcesCache& cache, const pf::Array& successes) {
        // The cache changes only when a success key ends with "name". A sensor without an
        // identifier leaves the cache untouched.
        if (!sensorId || !anyKeyEndsWith(successes, "name")) return;
        // The cached sensor is rebuilt through sensorToCache rather than edited, so objects
        // already handed out from the cache do not change.
        cache.setSensors(replacingResource(cache.sensors(), *sensorId, [&](const KXSensor& cached) {
            auto renamed = sensorToCache(cached);
            renamed->setName(name);
            return renamed;
        }));
    };
    return wrap(clipWrapper()->putSensorWithId(
        sensor.identifier(), bodyOf(serializer->updateSensorPacket(sensor)),
        updateCompletion(SENSOR_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::removeSensorWithId(
    const std::string& sensorId, const std::optional<std::string>& sensorType,
    CompletionHandler completionHandler) {
    // The type is required only for the serializer's capability check; the request itself is
    // addressed by identifier alone.
    if (!sensorType) {
        return refuseWith(sdkError(KXErrorCode::MissingArgument, kDeleteNoTypeMessage),
                          completionHandler);
    }
    auto serializer = getSensorSerializer();
    if (!serializer || !serializer->canDelete(*sensorType))
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    // Removes by identifier from a copied dictionary once the bridge completes.
    auto change = [sensorId](KXBridgeResourcesCache& cache) {
        cache.setSensors(removing<KXSensor>(cache.sensors(), sensorId));
    };
    return wrap(clipWrapper()->deleteSensorWithId(
        sensorId, removalCompletion(SENSOR_CACHE_UPDATED_NOTIFICATION, std::move(change),
                                    std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateSensorStateForId(
    const std::string& sensorId, const std::optional<std::string>& sensorType,
    const KXSensorState& sensorState, CompletionHandler completionHandler) {
    if (!sensorType) {
        return refuseWith(sdkError(KXErrorCode::MissingArgument, kStateNoTypeMessage),
                          completionHandler);
    }
    auto serializer = getSensorSerializer();
    if (!serializer || !serializer->canUpdateState(*sensorType))
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!serializer->validateAPIWithSensorState(sensorState, *sensorType))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // Copied so that the patch later reads the values that were actually sent, even if the caller
    // changes its state object.
    std::shared_ptr<const KXSensorState> sent = sensorState.copy();
    auto patch = [sensorId, sent](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        cache.setSensors(replacingResource(cache.sensors(), sensorId, [&](const KXSensor& cached) {
            // A cached sensor without a state starts from an empty state of the sent state's
            // class, which the confirmed fields then fill.
            auto state = cached.state() ? cached.state()->copy() : sent->newInstance();
            patchSensorState(*state, *sent, successes);
            // A new sensor object carries the patched state, so the cached sensor that was handed
            // out is not modified.
            auto patched = sensorToCache(cached);
            patched->setState(std::move(state));
            return patched;
        }));
    };
    return wrap(clipWrapper()->putSensorStateWithId(
        sensorId, bodyOf(serializer->updateSensorStatePacket(sensorState, *sensorType)),
        updateCompletion(SENSOR_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}

KXBridgeSendAPI::Handle KXBridgeSendAPI::updateSensorConfigForId(
    const std::string& sensorId, const std::optional<std::string>& sensorType,
    const KXSensorConfig& sensorConfig, CompletionHandler completionHandler) {
    if (!sensorType) {
        return refuseWith(sdkError(KXErrorCode::MissingArgument, kConfigNoTypeMessage),
                          completionHandler);
    }
    auto serializer = getSensorSerializer();
    if (!serializer || !serializer->canUpdateConfig(*sensorType))
        return refuse(KXErrorCode::NotSupportedByBridge, completionHandler);
    if (!serializer->validateAPIWithSensorConfig(sensorConfig, *sensorType))
        return refuse(KXErrorCode::RejectedBySerializer, completionHandler);
    // cloneConfig is used instead of copy so that the snapshot keeps every field of the derived
    // class for patching.
    std::shared_ptr<const KXSensorConfig> sent = cloneConfig(sensorConfig);
    auto patch = [sensorId, sent](KXBridgeResourcesCache& cache, const pf::Array& successes) {
        cache.setSensors(replacingResource(cache.sensors(), sensorId, [&](const KXSensor& cached) {
            // A cached sensor without a configuration gets an empty one of the sent class, and
            // only the fields named by the successes are filled in.
            auto config = cached.config() ? cloneConfig(*cached.config()) : sent->newInstance();
            patchSensorConfig(*config, *sent, successes);
            // Same rebuild as for states: the patched configuration goes onto a new sensor object.
            auto patched = sensorToCache(cached);
            patched->setConfig(std::move(config));
            return patched;
        }));
    };
    // The packet is built from the caller's configuration, and the cloned snapshot is used only
    // for the cache patch.
    return wrap(clipWrapper()->putSensorConfigWithId(
        sensorId, bodyOf(serializer->updateSensorConfigPacket(sensorConfig, *sensorType)),
        updateCompletion(SENSOR_CACHE_UPDATED_NOTIFICATION, std::move(patch),
                         std::move(completionHandler))));
}
