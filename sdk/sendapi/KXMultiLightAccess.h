#pragma once

// The changes the send API makes to cached luminaires, which are immutable: each returns a
// changed copy of the luminaire (sharing whatever did not change: sources, records, light
// points), or null when the luminaire holds nothing the change applies to.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXLight.h"

namespace kx_multilight {

using LightChange = std::function<std::shared_ptr<const KXLight>(const KXLight&)>;

// A copy in which every light point of every source whose identifier is one of the ids is
// replaced by change(point).
std::shared_ptr<const KXFactoryLuminaire> replacingLightPoints(const KXFactoryLuminaire& luminaire,
                                                               const std::set<std::string>& ids,
                                                               const LightChange& change);

// A copy without the light, taken from the first source that holds it; that source and the
// luminaire become incomplete.
std::shared_ptr<const KXFactoryLuminaire> removingLightWithId(const KXFactoryLuminaire& luminaire,
                                                              const std::string& lightId);

// A copy in which the multi-light with this identifier and group (the luminaire itself, or
// else its first such light source) carries the name. The group is compared too, so two
// luminaires that share an identifier ("N/A") are told apart.
std::shared_ptr<const KXFactoryLuminaire> renamingMultiLight(
    const KXFactoryLuminaire& luminaire, const std::string& identifier,
    const std::optional<std::string>& groupID, const std::optional<std::string>& name);

}  // namespace kx_multilight
