#pragma once

// Which cached lights a light or group command reaches, and the copy-on-write replacement of
// those lights in a cache copy; shared by the bridge and the portal send APIs. Pure functions
// over one cache; the caller owns the copy it changes.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/model/KXLight.h"

namespace kx_cachepatch {

// Lights of the cache that an operation changes: entries of `lights`, and light points of
// the cached luminaires, by identifier.
struct LightSelection {
    std::set<std::string> lights;
    std::set<std::string> lightPoints;
};

// Returns the cached light with that identifier, or null.
std::shared_ptr<const KXLight> cachedLight(const KXBridgeResourcesCache& cache,
                                           const std::string& lightId);
// Adds the cached light, else the luminaire light point, with that identifier.
void selectLight(const KXBridgeResourcesCache& cache, const std::string& lightId,
                 LightSelection& selection);
// The lights a group action reaches, as the cache knows them: group "0" every light and
// light point; a cached group its lights (or light points); else the light points of the
// luminaire or light source standing for the group.
LightSelection lightsOfGroup(const KXBridgeResourcesCache& cache, const std::string& groupId);

using LightChange = std::function<std::shared_ptr<const KXLight>(const KXLight&)>;

// Replaces each selected light, and each selected light point in the luminaires that hold
// it, by its changed copy. Dictionaries and luminaires that hold none are kept as they are.
void replaceLights(KXBridgeResourcesCache& cache, const LightSelection& selection,
                   const LightChange& change);

}  // namespace kx_cachepatch
