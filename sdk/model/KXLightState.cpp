/*
 * Implements the light state: setters that can pull a value into the bridge's range, increment
 * helpers that add to the current value, and a validate step that collects every range error, plus
 * merge, copy, comparison, log text and archiving. Values are optional numbers. Clipping happens
 * only when a caller asks for it, so out-of-range values can be held, and validate() reports them
 * as InvalidLightState errors. Archiving writes only set numbers, and decoding a non-number
 * records a ParseError on the coder.
 */
#include "sdk/model/KXLightState.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/KXError.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::decodeEnum;
using kx_model::numberValue;

namespace {

using Number = KXLightState::Number;

// Keeps the given object when the value is inside [low, high], else a new integer bound.
Number clipInteger(Number number, std::int64_t low, std::int64_t high) {
    // Compared as an integer, so only the integer value decides: brightness 300 becomes 254, -5
    // becomes 0, and 100 is kept as given.
    std::int64_t value = number->integerValue();
    if (value < low) return KXNumber(low);
    if (value > high) return KXNumber(high);
    return number;
}

Number clipUnit(Number number) {
    float value = number->floatValue();
    // NaN is passed through unclipped so that validate() reports it.
    if (std::isnan(value)) return number;
    // Example: x 1.5 becomes 1.0, and -0.2 becomes 0.
    if (value < 0.0f) return KXNumber(0);
    if (value > 1.0f) return KXNumber(1.0);
    return number;
}

// The platform's 32-bit signed addition; wraps instead of overflowing.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    // Unsigned addition wraps with defined results: 2147483647 + 1 gives -2147483648, which a
    // clipped brightness then turns into 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// An absent value counts as zero, so incrementing an unset brightness by 10 gives 10.
std::int32_t int32Or0(const Number& number) { return number ? number->intValue() : 0; }
float floatOr0(const Number& number) { return number ? number->floatValue() : 0.0f; }

bool outside(const Number& number, std::int64_t low, std::int64_t high) {
    // An absent value is never an error.
    if (!number) return false;
    std::int64_t value = number->integerValue();
    return value < low || value > high;
}

// NaN counts as outside so that it never reaches a request body.
bool outsideFloat(const Number& number, float low, float high) {
    if (!number) return false;
    float value = number->floatValue();
    return std::isnan(value) || value < low || value > high;
}

void addError(std::vector<pf::ErrorPtr>& errors, std::string_view message) {
    errors.push_back(KXError::withCode(KXErrorCode::InvalidLightState, message));
}

Number decodeNumber(pf::KeyedUnarchiver& coder, std::string_view key) {
    auto value = coder.decodeValueForKey(key);
    // An absent key is not an error; the field simply stays unset.
    if (!value) return std::nullopt;
    auto number = KXNumber::fromValue(*value);
    if (!number) {
        // The coder records the failure, and the empty result still comes back so decoding can go
        // on.
        coder.failWithError(
            KXError::withCode(KXErrorCode::ParseError, "a light state field is not a number"));
    }
    return number;
}

void encodeNumber(pf::KeyedArchiver& coder, const Number& number, std::string_view key) {
    // Unset numbers write no key, so they decode back as unset.
    if (number) coder.encodeValue(number->value(), key);
}

}  // namespace

void KXLightState::setBrightness(Number brightness, bool clipToRange) {
    // Without clipping, the value is stored as given and left for validate() to report.
    if (clipToRange && brightness) brightness = clipInteger(std::move(brightness), 0, 254);
    brightness_ = std::move(brightness);
}

void KXLightState::setHue(Number hue, bool clipToRange) {
    // Hue wraps by one turn of 65536 instead of clamping: -100 becomes 65436, 70000 becomes 4464,
    // and -70000 becomes -4464.
    if (clipToRange && hue) {
        std::int64_t value = hue->integerValue();
        // One wrap only: a value more than a turn away stays out of range for validate().
        if (value < 0) {
            hue = KXNumber(value + 65536);
        } else if (value >= 65536) {
            hue = KXNumber(value - 65536);
        }
    }
    hue_ = std::move(hue);
}

void KXLightState::setSaturation(Number saturation, bool clipToRange) {
    // Saturation clamps to 0..254, like brightness.
    if (clipToRange && saturation) saturation = clipInteger(std::move(saturation), 0, 254);
    saturation_ = std::move(saturation);
}

void KXLightState::setCt(Number ct, bool clipToRange) {
    // Colour temperature keeps to 153..500: 600 becomes 500, and 100 becomes 153.
    if (clipToRange && ct) ct = clipInteger(std::move(ct), 153, 500);
    ct_ = std::move(ct);
}

void KXLightState::setX(Number x, bool clipToRange) {
    if (clipToRange && x) x = clipUnit(std::move(x));
    x_ = std::move(x);
}

void KXLightState::setY(Number y, bool clipToRange) {
    if (clipToRange && y) y = clipUnit(std::move(y));
    y_ = std::move(y);
}

void KXLightState::incrementBrightness(const Number& increment, bool clipToRange) {
    // The sum uses the 32-bit int value of both numbers and then goes through the setter, so
    // setBrightness's clipping applies: 250 + 10 with clipping gives 254.
    setBrightness(KXNumber(add32(int32Or0(brightness_), int32Or0(increment))), clipToRange);
}

void KXLightState::incrementHue(const Number& increment, bool clipToRange) {
    // With clipping, hue sums wrap through setHue: 65000 + 1000 gives 66000, which becomes 464.
    setHue(KXNumber(add32(int32Or0(hue_), int32Or0(increment))), clipToRange);
}

void KXLightState::incrementSaturation(const Number& increment, bool clipToRange) {
    setSaturation(KXNumber(add32(int32Or0(saturation_), int32Or0(increment))), clipToRange);
}

void KXLightState::incrementCt(const Number& increment, bool clipToRange) {
    setCt(KXNumber(add32(int32Or0(ct_), int32Or0(increment))), clipToRange);
}

void KXLightState::incrementX(const Number& increment, bool clipToRange) {
    // Coordinates add as floats: 0.9 + 0.3 gives about 1.2, which is clipped to 1.0 when asked.
    setX(KXNumber(floatOr0(x_) + floatOr0(increment)), clipToRange);
}

void KXLightState::incrementY(const Number& increment, bool clipToRange) {
    setY(KXNumber(floatOr0(y_) + floatOr0(increment)), clipToRange);
}

std::vector<pf::ErrorPtr> KXLightState::validate() const {
    std::vector<pf::ErrorPtr> errors;
    // Every check runs, so all errors are returned at once; an empty list means the state is
    // valid.
    if (outside(brightness_, 0, 254)) {
        addError(errors, "brightness should be a value between 0 and 254");
    }
    // Increments are checked against their own spans, which are symmetric around zero.
    if (outside(brightnessIncrement_, -254, 254)) {
        addError(errors, "brightness increment should be a value between -254 and 254");
    }
    if (outside(hue_, 0, 65535)) addError(errors, "hue should be a value between 0 and 65535");
    if (outside(hueIncrement_, -65535, 65535)) {
        addError(errors, "hue increment should be a value between -65535 and 65535");
    }
    if (outside(saturation_, 0, 254)) {
        addError(errors, "saturation should be a value between 0 and 254");
    }
    if (outside(saturationIncrement_, -254, 254)) {
        addError(errors, "saturation increment should be a value between -254 and 254");
    }
    if (outside(ct_, 153, 500)) addError(errors, "ct should be a value between 153 and 500");
    if (outside(ctIncrement_, -65534, 65534)) {
        addError(errors, "ct increment should be a value between -65534 and 65534");
    }
    // x and y must be set together, and so must their increments.
    if (x_.has_value() != y_.has_value()) addError(errors, "x and y need both to be set");
    // Ranges are checked for at most one pair: the coordinates when both are set, otherwise the
    // increments when both are set. A mismatched increment pair reports only that error.
    if (xIncrement_.has_value() != yIncrement_.has_value()) {
        addError(errors, "x increment and y increment need both to be set");
    } else if (x_ && y_) {
        if (outsideFloat(x_, 0.0f, 1.0f)) {
            addError(errors, "x should be a value between 0.0 and 1.0");
        }
        if (outsideFloat(y_, 0.0f, 1.0f)) {
            addError(errors, "y should be a value between 0.0 and 1.0");
        }
    } else if (xIncrement_ && yIncrement_) {
        if (outsideFloat(xIncrement_, -0.5f, 0.5f)) {
            addError(errors, "x increment should be a value between -0.5 and 0.5");
        }
        if (outsideFloat(yIncrement_, -0.5f, 0.5f)) {
            addError(errors, "y increment should be a value between -0.5 and 0.5");
        }
    }
    // The cast turns a negative mode into a large unsigned value, so it is reported too; alert
    // allows 0..3 and effect 0..2.
    if (static_cast<std::uint32_t>(alert_) >= 4) addError(errors, "alert mode is invalid");
    if (static_cast<std::uint32_t>(effect_) >= 3) addError(errors, "effect mode is invalid");
    if (outside(transitionTime_, 0, 65535)) {
        addError(errors, "transition time should be a value between 0 and 65535");
    }
    return errors;
}

void KXLightState::merge(const KXBridgeResource& other) {
    const auto* state = dynamic_cast<const KXLightState*>(&other);
    if (!state) return;
    // Only set fields are taken, so a partial state updates just what it holds.
    if (state->on_) on_ = state->on_;
    if (state->brightness_) setBrightness(state->brightness_);
    if (state->hue_) setHue(state->hue_);
    if (state->saturation_) setSaturation(state->saturation_);
    if (state->ct_) setCt(state->ct_);
    // Coordinates are taken only as a pair, so a single set coordinate leaves both unchanged.
    if (state->x_ && state->y_) {
        setX(state->x_);
        setY(state->y_);
    }
    if (state->brightnessIncrement_) brightnessIncrement_ = state->brightnessIncrement_;
    if (state->hueIncrement_) hueIncrement_ = state->hueIncrement_;
    if (state->saturationIncrement_) saturationIncrement_ = state->saturationIncrement_;
    if (state->ctIncrement_) ctIncrement_ = state->ctIncrement_;
    if (state->xIncrement_ && state->yIncrement_) {
        xIncrement_ = state->xIncrement_;
        yIncrement_ = state->yIncrement_;
    }
    // Alert and effect are always taken, even when the other state left them at their defaults.
    alert_ = state->alert_;
    effect_ = state->effect_;
    if (state->transitionTime_) transitionTime_ = state->transitionTime_;
    // reachable is taken only when set, like on.
    if (state->reachable_) reachable_ = state->reachable_;
}

bool KXLightState::isEqual(const KXBridgeResource& other) const {
    // There is no base comparison: states compare on their own fields only, every one of them,
    // colormode and increments included.
    const auto* state = dynamic_cast<const KXLightState*>(&other);
    if (!state) return false;
    return on_ == state->on_ && brightness_ == state->brightness_ && hue_ == state->hue_ &&
           saturation_ == state->saturation_ && ct_ == state->ct_ && x_ == state->x_ &&
           y_ == state->y_ && alert_ == state->alert_ && effect_ == state->effect_ &&
           reachable_ == state->reachable_ && transitionTime_ == state->transitionTime_ &&
           colormode_ == state->colormode_ && brightnessIncrement_ == state->brightnessIncrement_ &&
           hueIncrement_ == state->hueIncrement_ &&
           saturationIncrement_ == state->saturationIncrement_ &&
           ctIncrement_ == state->ctIncrement_ && xIncrement_ == state->xIncrement_ &&
           yIncrement_ == state->yIncrement_;
}

std::shared_ptr<KXLightState> KXLightState::copy() const {
    // A fresh object, so changing the copy leaves this state as it was; KXLight::merge relies on
    // this.
    auto copy = std::make_shared<KXLightState>();
    copy->on_ = on_;
    copy->setBrightness(brightness_);
    copy->setHue(hue_);
    copy->setSaturation(saturation_);
    copy->setCt(ct_);
    copy->setX(x_);
    copy->setY(y_);
    // Increments and enums are copied as they are.
    copy->brightnessIncrement_ = brightnessIncrement_;
    copy->hueIncrement_ = hueIncrement_;
    copy->saturationIncrement_ = saturationIncrement_;
    copy->ctIncrement_ = ctIncrement_;
    copy->xIncrement_ = xIncrement_;
    copy->yIncrement_ = yIncrement_;
    copy->alert_ = alert_;
    copy->effect_ = effect_;
    copy->colormode_ = colormode_;
    copy->transitionTime_ = transitionTime_;
    copy->reachable_ = reachable_;
    return copy;
}

std::string KXLightState::description() const {
    // Absent numbers show as null and the enums as integers, so every key appears in the text.
    pf::Dictionary fields{
        {"on", numberValue(on_)},
        {"brightness", numberValue(brightness_)},
        {"hue", numberValue(hue_)},
        {"saturation", numberValue(saturation_)},
        {"ct", numberValue(ct_)},
        {"x", numberValue(x_)},
        {"y", numberValue(y_)},
        {"brightnessIncrement", numberValue(brightnessIncrement_)},
        {"hueIncrement", numberValue(hueIncrement_)},
        {"saturationIncrement", numberValue(saturationIncrement_)},
        {"ctIncrement", numberValue(ctIncrement_)},
        {"xIncrement", numberValue(xIncrement_)},
        {"yIncrement", numberValue(yIncrement_)},
        {"alert", pf::Value(static_cast<std::int32_t>(alert_))},
        {"effect", pf::Value(static_cast<std::int32_t>(effect_))},
        {"transitionTime", numberValue(transitionTime_)},
        {"colormode", pf::Value(static_cast<std::int32_t>(colormode_))},
        {"reachable", numberValue(reachable_)},
    };
    return pf::Value(std::move(fields)).description();
}

KXLightState::KXLightState(pf::KeyedUnarchiver& coder) {
    on_ = decodeNumber(coder, "on");
    // Decoded through the setters. A field that fails to decode is left absent, and decoding goes
    // on with the next key.
    setBrightness(decodeNumber(coder, "brightness"));
    setHue(decodeNumber(coder, "hue"));
    setSaturation(decodeNumber(coder, "saturation"));
    setCt(decodeNumber(coder, "ct"));
    setX(decodeNumber(coder, "x"));
    setY(decodeNumber(coder, "y"));
    // Increments are stored directly, with no clipping.
    brightnessIncrement_ = decodeNumber(coder, "brightnessIncrement");
    hueIncrement_ = decodeNumber(coder, "hueIncrement");
    saturationIncrement_ = decodeNumber(coder, "saturationIncrement");
    ctIncrement_ = decodeNumber(coder, "ctIncrement");
    xIncrement_ = decodeNumber(coder, "xIncrement");
    yIncrement_ = decodeNumber(coder, "yIncrement");
    alert_ = decodeEnum<KXLightAlertMode>(coder, "alert");
    effect_ = decodeEnum<KXLightEffectMode>(coder, "effect");
    transitionTime_ = decodeNumber(coder, "transitionTime");
    reachable_ = decodeNumber(coder, "reachable");
    colormode_ = decodeEnum<KXLightColorMode>(coder, "colormode");
}

void KXLightState::encodeWithCoder(pf::KeyedArchiver& coder) const {
    encodeNumber(coder, on_, "on");
    encodeNumber(coder, brightness_, "brightness");
    encodeNumber(coder, hue_, "hue");
    encodeNumber(coder, saturation_, "saturation");
    encodeNumber(coder, ct_, "ct");
    encodeNumber(coder, x_, "x");
    encodeNumber(coder, y_, "y");
    encodeNumber(coder, brightnessIncrement_, "brightnessIncrement");
    encodeNumber(coder, hueIncrement_, "hueIncrement");
    encodeNumber(coder, saturationIncrement_, "saturationIncrement");
    encodeNumber(coder, ctIncrement_, "ctIncrement");
    encodeNumber(coder, xIncrement_, "xIncrement");
    encodeNumber(coder, yIncrement_, "yIncrement");
    // Alert and effect are always written, as integers.
    coder.encodeInt32(static_cast<std::int32_t>(alert_), "alert");
    coder.encodeInt32(static_cast<std::int32_t>(effect_), "effect");
    encodeNumber(coder, transitionTime_, "transitionTime");
    encodeNumber(coder, reachable_, "reachable");
    // Colormode is always written too, last of all.
    coder.encodeInt32(static_cast<std::int32_t>(colormode_), "colormode");
}

void KXLightState::registerClass() {
    // Registered with KXBridgeResource as its parent name.
    kx_model::registerArchivableClass<KXLightState>("KXLightState", "KXBridgeResource");
}
