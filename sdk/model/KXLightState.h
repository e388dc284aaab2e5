#pragma once

// The state of one light, or the state to send to a light or a group: on/off,
// brightness, hue, saturation, colour temperature, xy, their increments, alert,
// effect, colour mode, transition time and reachability. Every number may be
// absent; an absent field is neither sent, merged nor validated. Held by
// shared_ptr; changed on one thread at a time, no locking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXNumber.h"

enum class KXLightAlertMode : std::int32_t {
    Unknown = 0,  // not set
    None = 1,     // "none"
    Select = 2,   // "select"
    LSelect = 3,  // "lselect"
};

enum class KXLightEffectMode : std::int32_t {
    Unknown = 0,    // not set
    None = 1,       // "none"
    Colorloop = 2,  // "colorloop"
};

enum class KXLightColorMode : std::int32_t {
    Unknown = 0,
    CT = 2,  // "ct"
    HS = 3,  // "hs"
    XY = 4,  // "xy"
};

class KXLightState : public KXBridgeResource {
public:
    using Number = std::optional<KXNumber>;

    KXLightState() = default;
    // Decodes every field from its key; identifier and name are not archived.
    explicit KXLightState(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXLightState"; }

    const Number& on() const { return on_; }
    void setOn(Number on) { on_ = std::move(on); }
    // Stores a number holding the boolean.
    void setOnBool(bool on) { on_ = KXNumber(on); }

    // The six range fields. The one-argument setters store the number as given; the
    // clipping setters with clipToRange replace an out-of-range value by the range's
    // bound (hue wraps once around 65536; a NaN x or y is stored as given).
    const Number& brightness() const { return brightness_; }
    void setBrightness(Number brightness) { setBrightness(std::move(brightness), false); }
    void setBrightness(Number brightness, bool clipToRange);
    const Number& hue() const { return hue_; }
    void setHue(Number hue) { setHue(std::move(hue), false); }
    void setHue(Number hue, bool clipToRange);
    const Number& saturation() const { return saturation_; }
    void setSaturation(Number saturation) { setSaturation(std::move(saturation), false); }
    void setSaturation(Number saturation, bool clipToRange);
    const Number& ct() const { return ct_; }
    void setCt(Number ct) { setCt(std::move(ct), false); }
    void setCt(Number ct, bool clipToRange);
    const Number& x() const { return x_; }
    void setX(Number x) { setX(std::move(x), false); }
    void setX(Number x, bool clipToRange);
    const Number& y() const { return y_; }
    void setY(Number y) { setY(std::move(y), false); }
    void setY(Number y, bool clipToRange);

    const Number& brightnessIncrement() const { return brightnessIncrement_; }
    void setBrightnessIncrement(Number value) { brightnessIncrement_ = std::move(value); }
    const Number& hueIncrement() const { return hueIncrement_; }
    void setHueIncrement(Number value) { hueIncrement_ = std::move(value); }
    const Number& saturationIncrement() const { return saturationIncrement_; }
    void setSaturationIncrement(Number value) { saturationIncrement_ = std::move(value); }
    const Number& ctIncrement() const { return ctIncrement_; }
    void setCtIncrement(Number value) { ctIncrement_ = std::move(value); }
    const Number& xIncrement() const { return xIncrement_; }
    void setXIncrement(Number value) { xIncrement_ = std::move(value); }
    const Number& yIncrement() const { return yIncrement_; }
    void setYIncrement(Number value) { yIncrement_ = std::move(value); }

    KXLightAlertMode alert() const { return alert_; }
    void setAlert(KXLightAlertMode alert) { alert_ = alert; }
    KXLightEffectMode effect() const { return effect_; }
    void setEffect(KXLightEffectMode effect) { effect_ = effect; }
    KXLightColorMode colormode() const { return colormode_; }
    void setColormode(KXLightColorMode colormode) { colormode_ = colormode; }
    const Number& transitionTime() const { return transitionTime_; }
    void setTransitionTime(Number value) { transitionTime_ = std::move(value); }
    const Number& reachable() const { return reachable_; }
    void setReachable(Number value) { reachable_ = std::move(value); }

    // Add the increment (0 when absent) to the absolute field (0 when absent) in 32-bit
    // signed arithmetic, wrapping, and store the sum through the clipping setter. The
    // x and y forms add 32-bit floats.
    void incrementBrightness(const Number& increment, bool clipToRange);
    void incrementHue(const Number& increment, bool clipToRange);
    void incrementSaturation(const Number& increment, bool clipToRange);
    void incrementCt(const Number& increment, bool clipToRange);
    void incrementX(const Number& increment, bool clipToRange);
    void incrementY(const Number& increment, bool clipToRange);

    // Runs the seventeen range and pairing checks; one code 91 error per failed check.
    std::vector<pf::ErrorPtr> validate() const override;
    // Takes over the fields the other state has set (x/y and their increments only in
    // pairs); alert and effect always; colormode never. Ignores other classes.
    void merge(const KXBridgeResource& other) override;
    // True when the other is a KXLightState with equal fields (numbers by value);
    // identifier and name are not compared.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Returns a new state with the same eighteen fields (identifier and name not copied).
    std::shared_ptr<KXLightState> copy() const;
    // Text of a dictionary of the fields, for logs.
    std::string description() const;

    static void registerClass();

private:
    Number on_;
    Number brightness_;
    Number brightnessIncrement_;
    Number hue_;
    Number hueIncrement_;
    Number saturation_;
    Number saturationIncrement_;
    Number ct_;
    Number ctIncrement_;
    Number x_;
    Number xIncrement_;
    Number y_;
    Number yIncrement_;
    KXLightAlertMode alert_ = KXLightAlertMode::Unknown;
    KXLightEffectMode effect_ = KXLightEffectMode::Unknown;
    KXLightColorMode colormode_ = KXLightColorMode::Unknown;
    Number transitionTime_;
    Number reachable_;
};
