#pragma once

// The patch a successful light or group command makes to a cached light state, from the state
// that was sent; shared by the bridge and the portal send APIs, which differ only in how they
// pick the attributes (the bridge by the keys its reply confirms, the portal by what was sent).
// Pure functions.

#include "sdk/model/KXLightState.h"

namespace kx_cachepatch {

// The attributes a patch applies.
struct LightStateFields {
    bool on = false;
    bool brightness = false;
    bool hue = false;
    bool saturation = false;
    bool xy = false;
    bool ct = false;
    bool alert = false;
    bool effect = false;
};

// The attributes the sent state carries: on, brightness, hue, saturation and ct when set or
// given as an increment; x and y when both are set or both are increments; alert and effect
// always (their not-set value included).
LightStateFields fieldsSentIn(const KXLightState& sent);

// Applies the chosen attributes of `sent` to `state`. An attribute given only as an increment
// increments the cached value, clipped to its range; otherwise the sent value (possibly none)
// is copied. x is incremented when an x increment is sent without both x and y, y when a y
// increment is sent without y. Then the colour mode: hue-saturation when hue or saturation
// was applied, then colour temperature, then xy, the last one standing.
void applySentLightState(KXLightState& state, const KXLightState& sent,
                         const LightStateFields& fields);

}  // namespace kx_cachepatch
