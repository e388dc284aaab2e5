/*
 * Builds changed copies of an immutable luminaire for three edits: replacing light points,
 * removing a light and renaming a multi-light. Each function walks the luminaire's sources and
 * copies only the source it changes. withSource then swaps that source into a copy of the
 * luminaire, and the untouched source entries stay shared. Each function returns null when nothing
 * matched, so the caller keeps the original luminaire.
 */
#include "sdk/sendapi/KXMultiLightAccess.h"

#include <cstddef>

namespace kx_multilight {

namespace {

// The luminaire's copy with one source replaced.
std::shared_ptr<KXFactoryLuminaire> withSource(const KXFactoryLuminaire& luminaire,
                                               std::size_t index,
                                               std::shared_ptr<KXLightSource> source) {
    // Copies the luminaire and its source list, then replaces only the entry at index. The index
    // always comes from the caller's loop over this same list, so it is in range.
    auto copy = luminaire.copy();
    auto sources = *luminaire.lightSources();
    sources[index] = std::move(source);
    copy->setLightSources(std::move(sources));
    return copy;
}

}  // namespace

std::shared_ptr<const KXFactoryLuminaire> replacingLightPoints(const KXFactoryLuminaire& luminaire,
                                                               const std::set<std::string>& ids,
                                                               const LightChange& change) {
    // A luminaire without a source list gives the same null result as one where nothing matched.
    if (!luminaire.lightSources()) return nullptr;
    std::shared_ptr<KXFactoryLuminaire> changed;
    const auto& sources = *luminaire.lightSources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i]) continue;
        // points is a local list, so entries can be replaced without touching the source that is
        // still shared.
        auto points = sources[i]->lightPoints();
        bool touched = false;
        for (auto& point : points) {
            // Points that are null or have no identifier are kept as they are.
            if (point && point->identifier() && ids.count(*point->identifier())) {
                point = change(*point);
                touched = true;
            }
        }
        if (!touched) continue;
        auto source = sources[i]->copy();
        source->setLightPoints(std::move(points));
        // The first touched source creates the luminaire copy, and later touched sources patch
        // that same copy's list. A luminaire with two touched sources is therefore copied once,
        // not twice.
        if (!changed) {
            changed = withSource(luminaire, i, std::move(source));
        } else {
            auto list = *changed->lightSources();
            list[i] = std::move(source);
            changed->setLightSources(std::move(list));
        }
    }
    return changed;
}

std::shared_ptr<const KXFactoryLuminaire> removingLightWithId(const KXFactoryLuminaire& luminaire,
                                                              const std::string& lightId) {
    if (!luminaire.lightSources()) return nullptr;
    const auto& sources = *luminaire.lightSources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Only the first source that holds the light is changed, because the loop returns as soon
        // as it finds one.
        if (!sources[i] || !sources[i]->getLightWithId(lightId)) continue;
        auto source = sources[i]->copy();
        source->removeLightWithId(lightId);
        auto changed = withSource(luminaire, i, std::move(source));
        // The luminaire copy is flagged incomplete because one of its lights is now gone.
        changed->setIsComplete(false);
        return changed;
    }
    return nullptr;
}

std::shared_ptr<const KXFactoryLuminaire> renamingMultiLight(
    const KXFactoryLuminaire& luminaire, const std::string& identifier,
    const std::optional<std::string>& groupID, const std::optional<std::string>& name) {
    // The identifier and the optional group must both be equal, so an unset groupID matches only
    // another unset groupID.
    auto matches = [&](const KXMultiLight& multiLight) {
        return multiLight.identifier() == identifier && multiLight.groupID() == groupID;
    };
    // The luminaire itself is checked before its sources. When both match, only the luminaire is
    // renamed.
    if (matches(luminaire)) {
        auto changed = luminaire.copy();
        changed->setName(name);
        return changed;
    }
    if (!luminaire.lightSources()) return nullptr;
    const auto& sources = *luminaire.lightSources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i] || !matches(*sources[i])) continue;
        auto source = sources[i]->copy();
        source->setName(name);
        return withSource(luminaire, i, std::move(source));
    }
    return nullptr;
}

}  // namespace kx_multilight
