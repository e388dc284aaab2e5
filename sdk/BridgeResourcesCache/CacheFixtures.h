/*
 * Builds bridge resources and a whole resource cache whose values depend only on the index and
 * counts passed in, so equal calls give equal caches. makeCache fills one dictionary per kind from
 * makeLight, makeGroup, makeScene and makeSchedule and adds makeConfiguration. Groups and scenes
 * name lights by the same decimal identifiers the light dictionary is keyed by. changing and
 * changeConfiguration derive changed caches without touching the shared const resources: they copy
 * a resource or the configuration, change the copy and set it back.
 */
#pragma once

// Builders of realistic resource caches for the tests and the benchmark of this folder.
// Equal arguments give equal caches, so a second process can rebuild what the first wrote.

#include <memory>
#include <string>

#include "platform/Date.h"
#include "platform/Value.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXWhitelistEntry.h"

namespace cachefixtures {

inline std::shared_ptr<KXLight> makeLight(int index) {
    auto light = std::make_shared<KXLight>();
    light->setIdentifier(std::to_string(index));
    light->setName("Dining pendant " + std::to_string(index));
    light->setType(KXLightType::ExtendedColor);
    light->setModelNumber("CVC204");
    light->setManufacturerName("Corvane");
    light->setVersionNumber("5.105.0.21169");
    // This group is 10 + index % 90, always two digits from 10 to 99; index 95 gives 15.
    light->setUniqueId("0a:11:22:01:10:5c:" + std::to_string(10 + index % 90) + ":1f-0b");
    auto state = std::make_shared<KXLightState>();
    state->setOnBool(index % 2 == 0);
    // Brightness cycles through 1 to 254; index 253 gives 254 and index 254 gives 1.
    state->setBrightness(KXNumber(index % 254 + 1));
    // Index 3 gives hue 3000; index 66 gives 66000 % 65535 = 465.
    state->setHue(KXNumber(index * 1000 % 65535));
    state->setSaturation(KXNumber(200));
    state->setX(KXNumber(0.4573));
    state->setY(KXNumber(0.41));
    state->setCt(KXNumber(366));
    light->setLightState(state);
    return light;
}

inline std::shared_ptr<KXGroup> makeGroup(int index, int lightCount) {
    auto group = std::make_shared<KXGroup>();
    group->setIdentifier(std::to_string(index));
    group->setName("Room " + std::to_string(index));
    group->setType(KXGroupType::LightGroup);
    pf::Array ids;
    // Each group names 1 + index % 4 lights, counting up from its own index and wrapping within
    // 1..lightCount; index 5 with 3 lights gives two identifiers, 3 and 1. When the count exceeds
    // lightCount, identifiers repeat.
    for (int i = 0; i < 1 + index % 4; ++i)
        ids.push_back(std::to_string((index + i) % lightCount + 1));
    group->setLightIdentifiers(std::move(ids));
    return group;
}

inline std::shared_ptr<KXScene> makeScene(int index, int lightCount) {
    auto scene = std::make_shared<KXScene>();
    // Scenes alone are keyed not by the index but by this identifier, e.g. scene-7-on-0, which
    // makeCache reads back as the key.
    scene->setIdentifier("scene-" + std::to_string(index) + "-on-0");
    scene->setName("Relax " + std::to_string(index));
    scene->setTransitionTime(KXNumber(4));
    scene->setActive(index % 3 == 0 ? KXSceneActiveState::Active : KXSceneActiveState::Inactive);
    pf::Array ids;
    // Scenes name 1 + index % 6 lights, with the same wrap as groups.
    for (int i = 0; i < 1 + index % 6; ++i)
        ids.push_back(std::to_string((index + i) % lightCount + 1));
    scene->setLightIdentifiers(std::move(ids));
    return scene;
}

inline std::shared_ptr<KXSchedule> makeSchedule(int index) {
    auto schedule = std::make_shared<KXSchedule>();
    schedule->setIdentifier(std::to_string(index));
    schedule->setName("Wake up " + std::to_string(index));
    schedule->setScheduleDescription("Gradually brighten the bedroom");
    schedule->setDate(pf::Date(500000000.0 + index * 60));
    schedule->setRecurringDays(0x7f);
    // Group identifiers here run 0..15, while makeCache keys its groups from 1.
    schedule->setGroupIdentifier(std::to_string(index % 16));
    schedule->setOwner("0123456789abcdef0123456789abcdef");
    schedule->setStatus("enabled");
    schedule->setAutoDelete(KXNumber(false));
    auto state = std::make_shared<KXLightState>();
    state->setOnBool(true);
    state->setBrightness(KXNumber(254));
    schedule->setState(state);
    return schedule;
}

inline std::shared_ptr<KXBridgeConfiguration> makeConfiguration() {
    auto configuration = std::make_shared<KXBridgeConfiguration>();
    configuration->setName("Qora bridge");
    configuration->setBridgeId("0A1122FFFE2A3B4C");
    configuration->setIpaddress("192.168.1.20");
    configuration->setMac("0a:11:22:2a:3b:4c");
    configuration->setUsername("0123456789abcdef0123456789abcdef");
    configuration->setApiversion("1.16.0");
    configuration->setSwversion("01036659");
    configuration->setNetmask("255.255.255.0");
    configuration->setGateway("192.168.1.1");
    configuration->setDhcp(KXNumber(true));
    configuration->setPortalServices(KXNumber(true));
    auto entry = std::make_shared<KXWhitelistEntry>();
    entry->setUsername("0123456789abcdef0123456789abcdef");
    entry->setAppName("qora_gen_1_ios_app");
    entry->setDeviceName("iPhone");
    configuration->setWhitelistEntries(KXBridgeConfiguration::WhitelistEntries{entry});
    return configuration;
}

// A copy of the dictionary whose resource under the key is a copy that change(resource&)
// has changed: cached resources are const.
template <typename Resource, typename Change>
std::shared_ptr<const KXResourceDictionary<Resource>> changing(
    const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary, const std::string& key,
    Change change) {
    // When the key is missing or holds null, replacingResource returns the dictionary itself and
    // change is never called.
    return replacingResource(dictionary, key, [&](const Resource& resource) {
        auto changed = resource.copy();
        change(*changed);
        return changed;
    });
}

// The cache's configuration replaced by a changed copy.
template <typename Change>
void changeConfiguration(KXBridgeResourcesCache& cache, Change change) {
    // Precondition: the cache holds a configuration, as makeCache sets one.
    auto configuration = cache.bridgeConfiguration()->copy();
    change(*configuration);
    cache.setBridgeConfiguration(std::move(configuration));
}

// A cache with that many lights, groups, scenes and schedules and a configuration.
inline std::shared_ptr<KXBridgeResourcesCache> makeCache(int lights, int groups, int scenes,
                                                         int schedules) {
    auto cache = std::make_shared<KXBridgeResourcesCache>();
    auto lightDictionary = std::make_shared<KXLightDictionary>();
    for (int i = 1; i <= lights; ++i) (*lightDictionary)[std::to_string(i)] = makeLight(i);
    // A light count of 0 is passed as 1 so the modulo in makeGroup and makeScene never divides by
    // zero; their identifiers then all name light 1, which is not in the light dictionary.
    auto groupDictionary = std::make_shared<KXGroupDictionary>();
    for (int i = 1; i <= groups; ++i) {
        (*groupDictionary)[std::to_string(i)] = makeGroup(i, lights > 0 ? lights : 1);
    }
    auto sceneDictionary = std::make_shared<KXSceneDictionary>();
    for (int i = 1; i <= scenes; ++i) {
        auto scene = makeScene(i, lights > 0 ? lights : 1);
        (*sceneDictionary)[*scene->identifier()] = scene;
    }
    auto scheduleDictionary = std::make_shared<KXScheduleDictionary>();
    for (int i = 1; i <= schedules; ++i) {
        (*scheduleDictionary)[std::to_string(i)] = makeSchedule(i);
    }
    // Each dictionary is built in full before it is set, since the cache holds it as const.
    cache->setLights(std::move(lightDictionary));
    cache->setGroups(std::move(groupDictionary));
    cache->setScenes(std::move(sceneDictionary));
    cache->setSchedules(std::move(scheduleDictionary));
    cache->setBridgeConfiguration(makeConfiguration());
    return cache;
}

}  // namespace cachefixtures
