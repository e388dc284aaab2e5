#pragma once

// Light serializer version 5: reads the manufacturer name, writes the increment keys
// ("bri_inc", "hue_inc", "sat_inc", "ct_inc", "xy_inc") in light-state bodies, and knows
// seven more luminaire models.

#include "sdk/ResourceSerializers/KXLightSerializer4.h"

class KXLightSerializer5 : public KXLightSerializer4 {
public:
    std::string className() const override { return "KXLightSerializer5"; }
    std::optional<pf::Dictionary> updateLightStatePacket(
        const KXLightState& lightState) const override;
    std::optional<pf::Dictionary> createLightStatePacket(
        const KXLightState& lightState) const override;
    std::shared_ptr<KXLight> parseLight(const pf::Value& json, const std::string& lightId,
                                        KXParseErrorSlot error) const override;
    // Version 4's models and seven more; new records on every call.
    std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase() const override;

protected:
    const LuminaireKnowledgeBase& knowledgeBase() const override;
    static LuminaireKnowledgeBase buildVersion5KnowledgeBase();
};
