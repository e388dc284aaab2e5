#pragma once

// The first light serializer: light-state bodies (absolute values), the rename
// body, the search body, and parsing of lights, light states and newly found
// lights. Later versions derive from it and override what changes. Stateless;
// any thread.

#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXLightSerializer1 : public KXSerializer, public KXLightSerializer {
public:
    std::string className() const override { return "KXLightSerializer1"; }

    std::optional<pf::Dictionary> getLightSearchWithSerialsPacket(
        const pf::Array& serials) const override;
    // {"name": name} when the light has a name, else {}.
    std::optional<pf::Dictionary> updateLightPacket(const KXLight& light) const override;
    // The light-state body: every set field under its bridge key; never "reachable" or
    // "colormode"; "xy" only when both x and y are set.
    std::optional<pf::Dictionary> updateLightStatePacket(
        const KXLightState& lightState) const override;
    std::optional<pf::Dictionary> createLightStatePacket(
        const KXLightState& lightState) const override;
    // Nothing: version 1 cannot search by serial.
    std::optional<pf::Dictionary> createFindLightWithSerialsPacket(
        const pf::Array& serials) const override;

    std::optional<std::vector<std::shared_ptr<KXLight>>> parseLightList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    // Reads "name" (required), "type", "modelid", "swversion" and "state"; a light whose
    // state does not parse is dropped.
    std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                        KXParseErrorSlot error) const override;
    std::shared_ptr<KXLightState> parseLightState(const pf::Value& json,
                                                  KXParseErrorSlot error) const override;
    void parseNewFoundLightsList(const pf::Value& json,
                                 const NewFoundLightsCompletion& completionHandler) const override;

    bool validateAPIWithLight(const KXLight&) const override { return true; }
    bool validateAPIWithLightState(const KXLightState&) const override { return true; }
    bool canFetchAll() const override { return false; }
    bool supportsMultiLightLuminaires() const override { return false; }
    std::optional<FactoryLuminaires> extractFactoryLuminairesFromResources(
        const LightMap&, const GroupMap&) const override {
        return std::nullopt;
    }
    std::optional<FactoryLuminaires> extractUserCreatedLuminairesFromResources(
        const LightMap&, const GroupMap&) const override {
        return std::nullopt;
    }
    std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase() const override {
        return std::nullopt;
    }
    bool canCreate() const override { return false; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return false; }
    bool canLightStateCreate() const override { return false; }
    bool canLightStateRead() const override { return true; }
    bool canLightStateUpdate() const override { return true; }
    bool canLightStateDelete() const override { return false; }

protected:
    // The body of versions 1 to 4, which later versions extend.
    static pf::Dictionary lightStateBody(const KXLightState& lightState);
};
