// Feeds arbitrary bytes to the heartbeat's reply handling without a network: the first byte
// picks the bridge version the cache names (or the unauthorized-user test), the rest is a
// reply. A full-state reply goes through the parse and the cache it gives; nothing may crash,
// applying the same state twice changes nothing the second time, no luminaire light point or
// light-source group stays among the lights and groups, and a reply made fit for an error's
// parse value holds no "whitelist".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Json.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/HeartbeatProcessing/KXHeartbeatProcessingLocal.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXLightSource.h"

namespace {

using Local = KXHeartbeatProcessingLocal;

struct Version {
    const char* sw;
    const char* api;
};
// No version, the oldest, one before multi-light luminaires, one with them.
constexpr Version kVersions[] = {
    {nullptr, nullptr}, {"01003542", "1.0.0"}, {"01020844", "1.6.0"}, {"01031131", "1.10.0"}};

bool holdsWhitelist(const pf::Value& value) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        for (const auto& [key, member] : *dictionary) {
            if (key == "whitelist" || holdsWhitelist(member)) return true;
        }
    } else if (const pf::Array* array = value.array()) {
        for (const auto& element : *array) {
            if (holdsWhitelist(element)) return true;
        }
    }
    return false;
}

void checkLuminaireSplit(const KXBridgeResourcesCache& cache) {
    if (!cache.luminaires()) return;
    for (const auto& [key, luminaire] : *cache.luminaires()) {
        if (!luminaire) continue;
        if (cache.groups() && luminaire->groupID() && cache.groups()->count(*luminaire->groupID()))
            std::abort();
        for (const auto& source :
             luminaire->lightSources().value_or(KXFactoryLuminaire::LightSources())) {
            if (!source) continue;
            if (cache.groups() && source->groupID() && cache.groups()->count(*source->groupID()))
                std::abort();
            for (const auto& point : source->nonNullLightPoints()) {
                if (cache.lights() && point->identifier() &&
                    cache.lights()->count(*point->identifier()))
                    std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t pick = data[0] % (std::size(kVersions) + 1);
    if (pick == std::size(kVersions)) {
        (void)Local::isUnauthorizedUserErrorResponse(text);
        return 0;
    }
    if (auto stripped = pf::json::read(Local::replyWithoutWhitelist(text))) {
        if (holdsWhitelist(*stripped)) std::abort();
    }
    std::optional<pf::Value> json = pf::json::read(text);
    if (!json || !json->isDictionary()) return 0;

    KXBridgeConfiguration configuration;
    if (kVersions[pick].sw) {
        configuration.setSwversion(std::string(kVersions[pick].sw));
        configuration.setApiversion(std::string(kVersions[pick].api));
    }
    Local::FullState state = Local::parseFullState(*json, text, configuration);
    if (state.fatalError) return 0;
    const KXBridgeResourcesCache empty;
    Local::AppliedState first = Local::applyFullState(state, empty);
    if (!first.cache) std::abort();
    checkLuminaireSplit(*first.cache);
    Local::AppliedState second = Local::applyFullState(state, *first.cache);
    if (second.lightsChanged || second.sensorsChanged || second.rulesChanged ||
        second.groupsChanged || second.schedulesChanged || second.scenesChanged ||
        second.configurationChanged)
        std::abort();
    return 0;
}
