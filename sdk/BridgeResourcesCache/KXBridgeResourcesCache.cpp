/*
 * Converts the cache to and from a keyed archive, copies it, compares it and validates it, with
 * one templated helper per task applied to each resource dictionary in turn. Decoding and encoding
 * use the same eight keys, and an absent dictionary is neither written nor read back, so absence
 * survives a round trip. copy takes the mutex once for all eight fields, whereas isEqual and
 * isValid read each property through its own locked getter. Registration of the model classes and
 * the cache runs once per process.
 */
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelClasses.h"
#include "sdk/model/ModelObjects.h"

namespace {

template <typename Resource>
std::shared_ptr<const KXResourceDictionary<Resource>> decodeDictionary(pf::KeyedUnarchiver& coder,
                                                                       std::string_view className,
                                                                       std::string_view key) {
    auto decoded = coder.decodeDictionaryOfObjectsOfClass<Resource>(className, key);
    // A missing key leaves the property null rather than an empty dictionary.
    if (!decoded) return nullptr;
    return std::make_shared<const KXResourceDictionary<Resource>>(decoded->begin(), decoded->end());
}

template <typename Resource>
void encodeDictionary(pf::KeyedArchiver& coder,
                      const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary,
                      std::string_view key) {
    if (dictionary) coder.encodeDictionaryOfObjects(*dictionary, key);
}

template <typename Resource>
bool dictionariesEqual(const std::shared_ptr<const KXResourceDictionary<Resource>>& mine,
                       const std::shared_ptr<const KXResourceDictionary<Resource>>& theirs) {
    if (!mine || !theirs) return !mine && !theirs;
    // The same dictionary object, as copy() leaves it shared, is equal without visiting any entry.
    if (mine == theirs) return true;
    if (mine->size() != theirs->size()) return false;
    // Both maps are sorted by key and have equal size, so walking them side by side pairs entries
    // by position and b never passes its end; a key mismatch at any position means the key sets
    // differ.
    for (auto a = mine->begin(), b = theirs->begin(); a != mine->end(); ++a, ++b) {
        if (a->first != b->first) return false;
        // A null resource equals only a null resource under the same key.
        if (!a->second || !b->second) {
            if (a->second || b->second) return false;
            continue;
        }
        if (!a->second->isEqual(*b->second)) return false;
    }
    return true;
}

template <typename Resource>
bool dictionaryValid(const std::shared_ptr<const KXResourceDictionary<Resource>>& dictionary) {
    // An absent dictionary counts as valid; an empty one has no entries to fail.
    if (!dictionary) return true;
    for (const auto& [identifier, resource] : *dictionary) {
        // A null entry could be neither archived nor used by any caller.
        if (!resource || !resource->validate().empty()) return false;
    }
    return true;
}

}  // namespace

// Fields are assigned directly without the mutex, since no other thread can reach the object while
// it is constructed.
KXBridgeResourcesCache::KXBridgeResourcesCache(pf::KeyedUnarchiver& coder) {
    lights_ = decodeDictionary<KXLight>(coder, "KXLight", "lights");
    bridgeConfiguration_ = coder.decodeObjectOfClass<KXBridgeConfiguration>("KXBridgeConfiguration",
                                                                            "bridgeConfiguration");
    groups_ = decodeDictionary<KXGroup>(coder, "KXGroup", "groups");
    schedules_ = decodeDictionary<KXSchedule>(coder, "KXSchedule", "schedules");
    sensors_ = decodeDictionary<KXSensor>(coder, "KXSensor", "sensors");
    rules_ = decodeDictionary<KXRule>(coder, "KXRule", "rules");
    scenes_ = decodeDictionary<KXScene>(coder, "KXScene", "scenes");
    luminaires_ = decodeDictionary<KXFactoryLuminaire>(coder, "KXFactoryLuminaire", "luminaires");
}

void KXBridgeResourcesCache::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // Each property is read once, so the archive holds one value of each.
    encodeDictionary(coder, lights(), "lights");
    coder.encodeObject(bridgeConfiguration(), "bridgeConfiguration");
    encodeDictionary(coder, groups(), "groups");
    encodeDictionary(coder, schedules(), "schedules");
    encodeDictionary(coder, sensors(), "sensors");
    encodeDictionary(coder, rules(), "rules");
    encodeDictionary(coder, scenes(), "scenes");
    encodeDictionary(coder, luminaires(), "luminaires");
}

std::shared_ptr<KXBridgeResourcesCache> KXBridgeResourcesCache::copy() const {
    auto copy = std::make_shared<KXBridgeResourcesCache>();
    // One lock covers all eight reads, so the copy takes its fields from a single moment; calling
    // the getters would lock eight times and could mix in values written between them.
    std::lock_guard lock(mutex_);
    copy->lights_ = lights_;
    copy->luminaires_ = luminaires_;
    copy->groups_ = groups_;
    copy->schedules_ = schedules_;
    copy->scenes_ = scenes_;
    copy->sensors_ = sensors_;
    copy->rules_ = rules_;
    copy->bridgeConfiguration_ = bridgeConfiguration_;
    return copy;
}

bool KXBridgeResourcesCache::isEqual(const KXBridgeResourcesCache& other) const {
    if (this == &other) return true;
    if (!dictionariesEqual(lights(), other.lights())) return false;
    if (!dictionariesEqual(groups(), other.groups())) return false;
    if (!dictionariesEqual(schedules(), other.schedules())) return false;
    if (!dictionariesEqual(sensors(), other.sensors())) return false;
    if (!dictionariesEqual(rules(), other.rules())) return false;
    if (!dictionariesEqual(scenes(), other.scenes())) return false;
    if (!dictionariesEqual(luminaires(), other.luminaires())) return false;
    auto mine = bridgeConfiguration();
    auto theirs = other.bridgeConfiguration();
    // With every dictionary equal, the configurations decide; null matches only null.
    if (!mine || !theirs) return !mine && !theirs;
    return mine->isEqual(*theirs);
}

bool KXBridgeResourcesCache::isValid() const {
    // The && chain stops at the first dictionary holding an invalid or null resource.
    return dictionaryValid(lights()) && dictionaryValid(scenes()) && dictionaryValid(groups()) &&
           dictionaryValid(schedules()) && dictionaryValid(sensors()) && dictionaryValid(rules()) &&
           dictionaryValid(luminaires());
}

void KXBridgeResourcesCache::registerClass() {
    kx_model::registerArchivableClass<KXBridgeResourcesCache>("KXBridgeResourcesCache", "");
}

void registerBridgeResourcesCacheClasses() {
    static std::once_flag once;
    // Concurrent or repeated calls run this once; the model classes register before the cache
    // whose archive holds them.
    std::call_once(once, [] {
        // Resource classes that join the model later register there too.
        registerModelClasses();
        KXBridgeResourcesCache::registerClass();
    });
}
