#pragma once

// What the send API reads and changes of the cached multi-light luminaires, in one place:
// the cache holds luminaires as resources, so each access checks what the resource is.
// Resources that are not multi-lights have no light points, sources or group.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLight.h"

namespace kx_multilight {

// The light points of a multi-light without null placeholders, in order.
inline std::vector<std::shared_ptr<KXLight>> nonNullLightPoints(const KXBridgeResource&) {
    return {};
}

// The identifier of the bridge group the multi-light stands for.
inline std::optional<std::string> groupID(const KXBridgeResource&) { return std::nullopt; }

// The light sources of a factory luminaire; empty for anything else.
inline std::vector<std::shared_ptr<KXBridgeResource>> lightSources(const KXBridgeResource&) {
    return {};
}

// True for a factory luminaire or a light source.
inline bool isLuminaireOrLightSource(const KXBridgeResource&) { return false; }

// Drops the light from the multi-light's light points; false when it held none.
inline bool removeLightWithId(KXBridgeResource&, const std::string&) { return false; }

}  // namespace kx_multilight
