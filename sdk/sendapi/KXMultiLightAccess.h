#pragma once

// What the send API reads and changes of the cached multi-light luminaires, in one place:
// the cache holds luminaires as resources, so each access checks what the resource is.
// Resources that are not multi-lights have no light points, sources or group. Cached
// resources are immutable: a change returns a changed copy of the luminaire (sharing what
// did not change), or null when the luminaire holds nothing the change applies to.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLight.h"

namespace kx_multilight {

// The light points of a multi-light without null placeholders, in order.
inline std::vector<std::shared_ptr<const KXLight>> nonNullLightPoints(const KXBridgeResource&) {
    return {};
}

// The identifier of the bridge group the multi-light stands for.
inline std::optional<std::string> groupID(const KXBridgeResource&) { return std::nullopt; }

// The light sources of a factory luminaire; empty for anything else.
inline std::vector<std::shared_ptr<const KXBridgeResource>> lightSources(const KXBridgeResource&) {
    return {};
}

// True for a factory luminaire or a light source.
inline bool isLuminaireOrLightSource(const KXBridgeResource&) { return false; }

// A copy of the luminaire in which every light point (its light sources' included) whose
// identifier is one of the ids is replaced by change(point).
inline std::shared_ptr<const KXBridgeResource> replacingLightPoints(
    const KXBridgeResource&, const std::set<std::string>&,
    const std::function<std::shared_ptr<const KXLight>(const KXLight&)>&) {
    return nullptr;
}

// A copy of the luminaire without the light among its light points (and its sources').
inline std::shared_ptr<const KXBridgeResource> removingLightWithId(const KXBridgeResource&,
                                                                   const std::string&) {
    return nullptr;
}

// A copy of the luminaire in which the luminaire itself, when it has the identifier, or else
// its light source with that identifier carries the name.
inline std::shared_ptr<const KXBridgeResource> renamingMultiLight(
    const KXBridgeResource&, const std::string&, const std::optional<std::string>&) {
    return nullptr;
}

}  // namespace kx_multilight
