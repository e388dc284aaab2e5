#pragma once

// The SDK's snapshot of one bridge: its resources by identifier, kind by kind, and its
// configuration. Held by shared_ptr; reached only through KXBridgeResourcesReader and
// replaced only through KXBridgeResourcesWriter. A snapshot that readers share is const:
// a change is made on a copy (copy() shares every dictionary, and the dictionaries share
// their resources) and written, so a reader's snapshot never changes under it. Each
// property is read and replaced indivisibly on any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"
#include "sdk/model/KXSensor.h"

namespace pf {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace pf

// Resources of one kind by identifier. A cache holds each dictionary as an immutable value
// (shared_ptr<const ...>, null when nothing is known of that kind) of immutable resources:
// to add, remove or change one, build a new dictionary (changed resources copied, the
// others shared) and set it on a copy of the cache.
template <typename Resource>
using KXResourceDictionary = std::map<std::string, std::shared_ptr<const Resource>>;
using KXLightDictionary = KXResourceDictionary<KXLight>;
using KXGroupDictionary = KXResourceDictionary<KXGroup>;
using KXSceneDictionary = KXResourceDictionary<KXScene>;
using KXScheduleDictionary = KXResourceDictionary<KXSchedule>;
// Luminaires are keyed as luminairesByIdentifier (KXFactoryLuminaire.h) keys them.
using KXLuminaireDictionary = KXResourceDictionary<KXFactoryLuminaire>;
using KXSensorDictionary = KXResourceDictionary<KXSensor>;
using KXRuleDictionary = KXResourceDictionary<KXRule>;

// A copy of the dictionary in which the resource under the key is replaced by
// change(resource), a shared_ptr to the changed copy; the dictionary itself when the key
// holds none. The other resources are shared.
template <typename Resource, typename Change>
std::shared_ptr<const KXResourceDictionary<Resource>> replacingResource(
    const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary, const std::string& key,
    Change&& change) {
    if (!dictionary) return dictionary;
    auto found = dictionary->find(key);
    if (found == dictionary->end() || !found->second) return dictionary;
    auto replaced = std::make_shared<KXResourceDictionary<Resource>>(*dictionary);
    (*replaced)[key] = change(*found->second);
    return replaced;
}

// The standard user-defaults key under which the cache is stored as a keyed archive.
inline constexpr std::string_view kKXBridgeResourcesCacheDefaultsKey = "kxBridgeResourcesCache";

class KXBridgeResourcesCache : public pf::Object, public pf::Coding {
public:
    // An empty cache: every property absent.
    KXBridgeResourcesCache() = default;
    // Decodes each property from its key; a missing key leaves it absent.
    explicit KXBridgeResourcesCache(pf::KeyedUnarchiver& coder);
    KXBridgeResourcesCache(const KXBridgeResourcesCache&) = delete;
    KXBridgeResourcesCache& operator=(const KXBridgeResourcesCache&) = delete;

    std::string className() const override { return "KXBridgeResourcesCache"; }

    std::shared_ptr<const KXLightDictionary> lights() const { return get(lights_); }
    void setLights(std::shared_ptr<const KXLightDictionary> v) { set(lights_, std::move(v)); }
    std::shared_ptr<const KXLuminaireDictionary> luminaires() const { return get(luminaires_); }
    void setLuminaires(std::shared_ptr<const KXLuminaireDictionary> v) {
        set(luminaires_, std::move(v));
    }
    std::shared_ptr<const KXGroupDictionary> groups() const { return get(groups_); }
    void setGroups(std::shared_ptr<const KXGroupDictionary> v) { set(groups_, std::move(v)); }
    std::shared_ptr<const KXScheduleDictionary> schedules() const { return get(schedules_); }
    void setSchedules(std::shared_ptr<const KXScheduleDictionary> v) {
        set(schedules_, std::move(v));
    }
    std::shared_ptr<const KXSceneDictionary> scenes() const { return get(scenes_); }
    void setScenes(std::shared_ptr<const KXSceneDictionary> v) { set(scenes_, std::move(v)); }
    std::shared_ptr<const KXSensorDictionary> sensors() const { return get(sensors_); }
    void setSensors(std::shared_ptr<const KXSensorDictionary> v) { set(sensors_, std::move(v)); }
    std::shared_ptr<const KXRuleDictionary> rules() const { return get(rules_); }
    void setRules(std::shared_ptr<const KXRuleDictionary> v) { set(rules_, std::move(v)); }
    std::shared_ptr<const KXBridgeConfiguration> bridgeConfiguration() const {
        return get(bridgeConfiguration_);
    }
    void setBridgeConfiguration(std::shared_ptr<const KXBridgeConfiguration> v) {
        set(bridgeConfiguration_, std::move(v));
    }

    // A new cache holding the same dictionaries and configuration (nothing inside is copied),
    // to be changed and written in place of this one.
    [[nodiscard]] std::shared_ptr<KXBridgeResourcesCache> copy() const;

    // Writes the present properties under "lights", "bridgeConfiguration", "groups",
    // "schedules", "sensors", "rules", "scenes" and "luminaires".
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // True when the dictionaries match kind by kind (absent only equals absent; present ones
    // need the same identifiers and equal resources) and so do the configurations.
    bool isEqual(const KXBridgeResourcesCache& other) const;

    // True when every resource of every present dictionary validates without errors. The
    // configuration is not validated; a null entry makes the cache invalid.
    bool isValid() const;

    // Registers this class with pf::ClassRegistry.
    static void registerClass();

private:
    template <typename T>
    T get(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <typename T>
    void set(T& field, T value) {
        std::lock_guard lock(mutex_);
        field.swap(value);  // the old value is released after unlocking
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const KXLightDictionary> lights_;                   // guarded by mutex_
    std::shared_ptr<const KXLuminaireDictionary> luminaires_;           // guarded by mutex_
    std::shared_ptr<const KXGroupDictionary> groups_;                   // guarded by mutex_
    std::shared_ptr<const KXScheduleDictionary> schedules_;             // guarded by mutex_
    std::shared_ptr<const KXSceneDictionary> scenes_;                   // guarded by mutex_
    std::shared_ptr<const KXSensorDictionary> sensors_;                 // guarded by mutex_
    std::shared_ptr<const KXRuleDictionary> rules_;                     // guarded by mutex_
    std::shared_ptr<const KXBridgeConfiguration> bridgeConfiguration_;  // guarded by mutex_
};

// Registers the cache and every model class its archive may hold, once per process; the
// reader and the writer call it before they decode.
void registerBridgeResourcesCacheClasses();
