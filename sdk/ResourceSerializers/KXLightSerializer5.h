#pragma once

// Light serializer version 5: reads the manufacturer name and writes the increment
// keys ("bri_inc", "hue_inc", "sat_inc", "ct_inc", "xy_inc") in light-state bodies.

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
};
