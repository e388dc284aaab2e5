/*
 * Works out which light-state attributes a sent command carries, then copies those attributes onto
 * a cached state. fieldsSentIn turns the sent state into LightStateFields. applySentLightState
 * reads only those flags, so flags built another way go through the same apply step.
 */
#include "sdk/sendapi/KXLightStatePatch.h"

namespace kx_cachepatch {

LightStateFields fieldsSentIn(const KXLightState& sent) {
    LightStateFields fields;
    fields.on = sent.on().has_value();
    // Each optional getter counts when present, so either the absolute value or its increment
    // marks the attribute. For example, a brightness increment of 20 sent alone sets brightness to
    // true.
    fields.brightness = sent.brightness() || sent.brightnessIncrement();
    fields.hue = sent.hue() || sent.hueIncrement();
    fields.saturation = sent.saturation() || sent.saturationIncrement();
    fields.ct = sent.ct() || sent.ctIncrement();
    // xy needs both halves in the same form. An x sent without y leaves the flag false, so neither
    // coordinate is touched.
    fields.xy = (sent.x() && sent.y()) || (sent.xIncrement() && sent.yIncrement());
    fields.alert = true;
    fields.effect = true;
    return fields;
}

void applySentLightState(KXLightState& state, const KXLightState& sent,
                         const LightStateFields& fields) {
    if (fields.on) state.setOn(sent.on());
    if (fields.brightness) {
        // When both an absolute value and an increment are sent, the absolute value wins. The
        // increment path runs only when the value itself is absent.
        if (sent.brightnessIncrement() && !sent.brightness()) {
            state.incrementBrightness(sent.brightnessIncrement(), true);
        } else {
            state.setBrightness(sent.brightness());
        }
    }
    if (fields.hue) {
        if (sent.hueIncrement() && !sent.hue()) {
            state.incrementHue(sent.hueIncrement(), true);
        } else {
            state.setHue(sent.hue());
        }
    }
    if (fields.saturation) {
        if (sent.saturationIncrement() && !sent.saturation()) {
            state.incrementSaturation(sent.saturationIncrement(), true);
        } else {
            state.setSaturation(sent.saturation());
        }
    }
    if (fields.xy) {
        if (sent.xIncrement() && (!sent.x() || !sent.y())) {
            state.incrementX(sent.xIncrement(), true);
        } else {
            state.setX(sent.x());
        }
        if (sent.yIncrement() && !sent.y()) {
            state.incrementY(sent.yIncrement(), true);
        } else {
            state.setY(sent.y());
        }
    }
    if (fields.ct) {
        if (sent.ctIncrement() && !sent.ct()) {
            state.incrementCt(sent.ctIncrement(), true);
        } else {
            state.setCt(sent.ct());
        }
    }
    if (fields.alert) state.setAlert(sent.alert());
    if (fields.effect) state.setEffect(sent.effect());
    // The order decides the final mode. With hue and ct both applied, CT overwrites HS. If xy is
    // applied as well, XY is what remains.
    if (fields.hue || fields.saturation) state.setColormode(KXLightColorMode::HS);
    if (fields.ct) state.setColormode(KXLightColorMode::CT);
    if (fields.xy) state.setColormode(KXLightColorMode::XY);
}

}  // namespace kx_cachepatch
