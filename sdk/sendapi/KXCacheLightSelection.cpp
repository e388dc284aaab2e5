/*
 * Resolves light and group ids against a bridge resources cache into a LightSelection, which keeps
 * plain lights and luminaire light points in separate sets, then applies a LightChange to that
 * selection. lightsOfGroup and selectLight only read the cache, while replaceLights writes to it.
 * Writes install a fresh dictionary through setLights or setLuminaires rather than editing the
 * cached one.
 */
#include "sdk/sendapi/KXCacheLightSelection.h"

#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "sdk/sendapi/KXMultiLightAccess.h"

namespace kx_cachepatch {

// Returns null both when the id is absent and when its entry holds a null pointer, so callers test
// a single result.
std::shared_ptr<const KXLight> cachedLight(const KXBridgeResourcesCache& cache,
                                           const std::string& lightId) {
    if (auto lights = cache.lights()) {
        auto found = lights->find(lightId);
        if (found != lights->end() && found->second) return found->second;
    }
    return nullptr;
}

void selectLight(const KXBridgeResourcesCache& cache, const std::string& lightId,
                 LightSelection& selection) {
    // A plain light wins over a light point with the same id, and an id found in neither place is
    // dropped.
    if (cachedLight(cache, lightId)) {
        selection.lights.insert(lightId);
    } else if (KXBridgeSendAPI::getMultiLightLightPointForLightId(lightId, cache)) {
        selection.lightPoints.insert(lightId);
    }
}

namespace {

void selectLightPoints(const KXMultiLight& multiLight, LightSelection& selection) {
    for (const auto& point : multiLight.nonNullLightPoints()) {
        if (point->identifier()) selection.lightPoints.insert(*point->identifier());
    }
}

}  // namespace

LightSelection lightsOfGroup(const KXBridgeResourcesCache& cache, const std::string& groupId) {
    LightSelection selection;
    // The id "0" selects every non-null light plus each identified light point of every luminaire,
    // without consulting the groups dictionary.
    if (groupId == "0") {
        if (auto lights = cache.lights()) {
            for (const auto& [id, light] : *lights) {
                if (light) selection.lights.insert(id);
            }
        }
        if (auto luminaires = cache.luminaires()) {
            for (const auto& [id, luminaire] : *luminaires) {
                if (luminaire) selectLightPoints(*luminaire, selection);
            }
        }
        return selection;
    }
    auto groups = cache.groups();
    // The default iterator is only a placeholder, because the next condition tests groups before
    // comparing against it.
    auto group = groups ? groups->find(groupId) : KXGroupDictionary::const_iterator();
    if (groups && group != groups->end() && group->second) {
        if (const auto& ids = group->second->lightIdentifiers()) {
            for (const pf::Value& id : *ids) {
                // A null is an empty slot of a luminaire group.
                if (const std::string* text = id.string()) selectLight(cache, *text, selection);
            }
        }
        return selection;
    }
    // An id that is not a known group falls back to a multi-light lookup, and if that also fails
    // the selection stays empty.
    if (auto multiLight = KXBridgeSendAPI::getMultiLightForGroupId(groupId, cache))
        selectLightPoints(*multiLight, selection);
    return selection;
}

void replaceLights(KXBridgeResourcesCache& cache, const LightSelection& selection,
                   const LightChange& change) {
    auto lights = cache.lights();
    if (lights && !selection.lights.empty()) {
        auto replaced = std::make_shared<KXLightDictionary>(*lights);
        for (const std::string& id : selection.lights) {
            auto found = replaced->find(id);
            if (found != replaced->end() && found->second) found->second = change(*found->second);
        }
        cache.setLights(std::move(replaced));
    }
    auto luminaires = cache.luminaires();
    if (!luminaires || selection.lightPoints.empty()) return;
    // Stays null until some luminaire actually changes, so the dictionary is copied at most once
    // and not reinstalled when nothing matched.
    std::shared_ptr<KXLuminaireDictionary> replaced;
    for (const auto& [id, luminaire] : *luminaires) {
        if (!luminaire) continue;
        auto changed =
            kx_multilight::replacingLightPoints(*luminaire, selection.lightPoints, change);
        if (!changed) continue;
        if (!replaced) replaced = std::make_shared<KXLuminaireDictionary>(*luminaires);
        (*replaced)[id] = std::move(changed);
    }
    if (replaced) cache.setLuminaires(std::move(replaced));
}

}  // namespace kx_cachepatch
