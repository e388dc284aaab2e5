#pragma once

// The protocol of the light serializers: light and light-state request bodies,
// parsing of lights, light states and newly found lights, the search bodies, the
// capability flags and the factory-luminaire operations. Implemented by
// KXLightSerializer1 to KXLightSerializer7; obtained from the version manager.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXLight;
class KXLightState;
class KXGroup;
class KXFactoryLuminaire;
class KXFactoryLuminaireInfo;

class KXLightSerializer {
public:
    // Receives (identifier -> name of each new light, the "lastscan" value, nothing) or
    // (nothing, nothing, the parse error).
    using NewFoundLightsCompletion =
        std::function<void(std::optional<pf::Dictionary> lights, std::optional<pf::Value> lastScan,
                           std::shared_ptr<KXParseError> error)>;
    using LightMap = std::map<std::string, std::shared_ptr<KXLight>>;
    using GroupMap = std::map<std::string, std::shared_ptr<KXGroup>>;
    using FactoryLuminaires = std::vector<std::shared_ptr<KXFactoryLuminaire>>;
    using LuminaireKnowledgeBase = std::map<std::string, std::shared_ptr<KXFactoryLuminaireInfo>>;

    virtual ~KXLightSerializer() = default;

    // Packet builders return the request body, or nothing when this version lacks the
    // request. Fields that are not set are left out.
    virtual std::optional<pf::Dictionary> getLightSearchWithSerialsPacket(
        const pf::Array& serials) const = 0;
    virtual std::optional<pf::Dictionary> updateLightPacket(const KXLight& light) const = 0;
    virtual std::optional<pf::Dictionary> updateLightStatePacket(
        const KXLightState& lightState) const = 0;
    virtual std::optional<pf::Dictionary> createLightStatePacket(
        const KXLightState& lightState) const = 0;
    virtual std::optional<pf::Dictionary> createFindLightWithSerialsPacket(
        const pf::Array& serials) const = 0;

    // Returns the lights that parsed (nothing when the reply is no dictionary) and reports
    // the others in one aggregate parse error.
    virtual std::optional<std::vector<std::shared_ptr<KXLight>>> parseLightList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                                KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXLightState> parseLightState(const pf::Value& json,
                                                          KXParseErrorSlot error) const = 0;
    // Calls the completion exactly once, before returning, on the calling thread.
    virtual void parseNewFoundLightsList(
        const pf::Value& json, const NewFoundLightsCompletion& completionHandler) const = 0;

    virtual bool validateAPIWithLight(const KXLight& light) const = 0;
    virtual bool validateAPIWithLightState(const KXLightState& lightState) const = 0;
    virtual bool canFetchAll() const = 0;
    virtual bool supportsMultiLightLuminaires() const = 0;
    virtual std::optional<FactoryLuminaires> extractFactoryLuminairesFromResources(
        const LightMap& resources, const GroupMap& groups) const = 0;
    virtual std::optional<FactoryLuminaires> extractUserCreatedLuminairesFromResources(
        const LightMap& resources, const GroupMap& groups) const = 0;
    virtual std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
    virtual bool canLightStateCreate() const = 0;
    virtual bool canLightStateRead() const = 0;
    virtual bool canLightStateUpdate() const = 0;
    virtual bool canLightStateDelete() const = 0;
};
