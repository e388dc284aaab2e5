/*
 * Builds the first version's request bodies and parses bridge replies into lights and light
 * states. Each body is assembled key by key from the model, so a field the model lacks never
 * reaches the wire. Parsing goes the other way: it looks up a fixed, sorted key set once per
 * object and turns each present member into a model value. parseLightList calls parseLight through
 * the virtual table, and parseLight calls parseLightState, so a later version that overrides
 * either one changes the whole chain. Errors go into the caller's error slot, and the failing item
 * yields null.
 */
#include "sdk/ResourceSerializers/KXLightSerializer1.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/Format.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXLight.h"

using kx_serializer::numberMember;
using kx_serializer::store;
using kx_serializer::stringMember;

namespace {

// Writes the number only when the optional holds one, so an unset brightness leaves "bri" out
// instead of sending zero.
void putNumber(pf::Dictionary& body, const char* key, const KXLightState::Number& number) {
    if (number) body.insert_or_assign(key, number->value());
}

// Maps the bridge's alert text to the enum. A non-text value, or a word outside the three known
// ones, reads as Unknown and is never an error.
KXLightAlertMode alertFromText(const pf::Value& value) {
    const std::string* text = value.string();
    if (!text) return KXLightAlertMode::Unknown;
    if (*text == "none") return KXLightAlertMode::None;
    if (*text == "select") return KXLightAlertMode::Select;
    if (*text == "lselect") return KXLightAlertMode::LSelect;
    return KXLightAlertMode::Unknown;
}

// Same rule as the alert mapping: only "none" and "colorloop" are recognised, and anything else
// reads as Unknown.
KXLightEffectMode effectFromText(const pf::Value& value) {
    const std::string* text = value.string();
    if (!text) return KXLightEffectMode::Unknown;
    if (*text == "none") return KXLightEffectMode::None;
    if (*text == "colorloop") return KXLightEffectMode::Colorloop;
    return KXLightEffectMode::Unknown;
}

// Maps the colour mode from its text: "hs", "ct" and "xy" each map to their mode, and every other
// value maps to Unknown.
KXLightColorMode colorModeFromText(const pf::Value& value) {
    const std::string* text = value.string();
    if (!text) return KXLightColorMode::Unknown;
    if (*text == "hs") return KXLightColorMode::HS;
    if (*text == "ct") return KXLightColorMode::CT;
    if (*text == "xy") return KXLightColorMode::XY;
    return KXLightColorMode::Unknown;
}

}  // namespace

pf::Dictionary KXLightSerializer1::lightStateBody(const KXLightState& state) {
    pf::Dictionary body;
    putNumber(body, "on", state.on());
    putNumber(body, "bri", state.brightness());
    putNumber(body, "hue", state.hue());
    putNumber(body, "sat", state.saturation());
    putNumber(body, "ct", state.ct());
    if (state.x() && state.y()) {
        body.insert_or_assign("xy", pf::Value(pf::Array{state.x()->value(), state.y()->value()}));
    }
    // Unknown and any unlisted mode fall to default and add no key, so an alert parsed as Unknown
    // is not echoed back in a body.
    switch (state.alert()) {
        case KXLightAlertMode::None:
            body.insert_or_assign("alert", "none");
            break;
        case KXLightAlertMode::Select:
            body.insert_or_assign("alert", "select");
            break;
        case KXLightAlertMode::LSelect:
            body.insert_or_assign("alert", "lselect");
            break;
        default:
            break;
    }
    // Same rule for the effect: only None and Colorloop produce a key.
    switch (state.effect()) {
        case KXLightEffectMode::None:
            body.insert_or_assign("effect", "none");
            break;
        case KXLightEffectMode::Colorloop:
            body.insert_or_assign("effect", "colorloop");
            break;
        default:
            break;
    }
    putNumber(body, "transitiontime", state.transitionTime());
    return body;
}

std::optional<pf::Dictionary> KXLightSerializer1::getLightSearchWithSerialsPacket(
    const pf::Array& serials) const {
    // The serial array is sent unchanged under "deviceid"; an empty array gives {"deviceid": []},
    // not nothing.
    return pf::Dictionary{{"deviceid", pf::Value(serials)}};
}

std::optional<pf::Dictionary> KXLightSerializer1::updateLightPacket(const KXLight& light) const {
    pf::Dictionary body;
    // An unnamed light yields an empty dictionary, which is still a body and not nothing.
    if (light.name()) body.emplace("name", *light.name());
    return body;
}

std::optional<pf::Dictionary> KXLightSerializer1::updateLightStatePacket(
    const KXLightState& lightState) const {
    // Update and create share one body in this version; version 5 appends increments to both.
    return lightStateBody(lightState);
}

std::optional<pf::Dictionary> KXLightSerializer1::createLightStatePacket(
    const KXLightState& lightState) const {
    return lightStateBody(lightState);
}

std::optional<pf::Dictionary> KXLightSerializer1::createFindLightWithSerialsPacket(
    const pf::Array&) const {
    return std::nullopt;
}

std::optional<std::vector<std::shared_ptr<KXLight>>> KXLightSerializer1::parseLightList(
    const pf::Value& json, KXParseErrorSlot error) const {
    // The item lambda calls parseLight through this, so an override in a later version parses each
    // list item. A non-dictionary reply gets the first message, and items that fail are reported
    // together under the second.
    return kx_serializer::parseIdKeyedList<KXLight>(
        json, error,
        [this](const pf::Value& item, const std::string& id, KXParseErrorSlot slot) {
            return parseLight(item, id, slot);
        },
        "Error parsing lights: JSON cannot be parsed to dictionary",
        "Error parsing lights: not all light resources could be retrieved because one or more "
        "parsing errors occurred");
}

std::shared_ptr<KXLight> KXLightSerializer1::parseLight(const pf::Value& json,
                                                        const std::string& lightId,
                                                        KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    // A non-dictionary item records an error tagged with the light id and yields null. Versions
    // that extend parseLight depend on a non-null result meaning json was a dictionary.
    if (!object) {
        store(error, kx_serializer::parseErrorWithResourceID(
                         lightId, pf::format("Error parsing light (id=%@): JSON cannot be "
                                             "parsed to dictionary",
                                             lightId)));
        return nullptr;
    }
    // The members a light reads, in one pass over the object.
    static constexpr std::array<std::string_view, 5> kKeys = {"modelid", "name", "state",
                                                              "swversion", "type"};
    // Keeps kKeys sorted at compile time. The enum below must list the same keys in the same
    // order, because found is indexed by it.
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { ModelId, Name, State, Swversion, Type };
    // Left uninitialised: members has to write every slot, with null for an absent key, before any
    // slot is read.
    const pf::Value* found[kKeys.size()];
    kx_serializer::members(*object, kKeys, found);
    const pf::Value* name = found[Name];
    // A light without "name" is refused outright, and the object's JSON text is attached to the
    // error.
    if (!name) {
        // The parse value is the item's text as JSONString gives it: empty when unwritable.
        store(error,
              kx_serializer::parseErrorWithResourceIDAndText(
                  lightId, JSONString(*object),
                  pf::format("Error parsing light (id=%@): JSON is missing key 'name'", lightId)));
        return nullptr;
    }
    auto light = std::make_shared<KXLight>();
    light->setIdentifier(lightId);
    // A name that is not text is left out, as groups, scenes and schedules do.
    light->setName(name->stringValue());
    // "type" is applied only when present. Model and version go through stringOf, which is handed
    // the possibly null pointer directly.
    if (found[Type]) light->setTypeByString(*found[Type]);
    light->setModelNumber(kx_serializer::stringOf(found[ModelId]));
    light->setVersionNumber(kx_serializer::stringOf(found[Swversion]));
    if (found[State]) {
        // A failed state parse reports through the same error slot. A light with no "state" key at
        // all is still returned, just without a state.
        auto state = parseLightState(*found[State], error);
        if (!state) return nullptr;
        light->setLightState(std::move(state));
    }
    return light;
}

std::shared_ptr<KXLightState> KXLightSerializer1::parseLightState(const pf::Value& json,
                                                                  KXParseErrorSlot error) const {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        // This error carries no resource id, because a state has none of its own.
        store(error, kx_serializer::parseError(
                         "Error parsing light state: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    // The state's members in one pass over the object.
    static constexpr std::array<std::string_view, 11> kKeys = {
        "alert",     "bri", "colormode",      "ct", "effect", "hue", "on",
        "reachable", "sat", "transitiontime", "xy"};
    static_assert(std::is_sorted(kKeys.begin(), kKeys.end()));
    enum { Alert, Bri, Colormode, Ct, Effect, Hue, On, Reachable, Sat, TransitionTime, Xy };
    const pf::Value* found[kKeys.size()];
    kx_serializer::members(*object, kKeys, found);
    // An absent key gives nullopt, and a present value goes through KXNumber::fromValue. Example:
    // {"bri": 254} sets brightness 254, while the missing "hue" leaves hue unset, so a body built
    // from this state later omits "hue".
    auto number = [&found](int index) -> std::optional<KXNumber> {
        return found[index] ? KXNumber::fromValue(*found[index]) : std::nullopt;
    };
    auto state = std::make_shared<KXLightState>();
    state->setHue(number(Hue));
    state->setBrightness(number(Bri));
    state->setSaturation(number(Sat));
    state->setCt(number(Ct));
    if (found[Xy]) {
        const pf::Array* xy = found[Xy]->array();
        // Only a two-element array is read; [0.3] or [0.3, 0.3, 0.1] leaves x and y unset.
        if (xy && xy->size() == 2) {
            auto x = KXNumber::fromValue((*xy)[0]);
            auto y = KXNumber::fromValue((*xy)[1]);
            // Both or neither, so a half-typed pair cannot leave x without y.
            if (x && y) {
                state->setX(x);
                state->setY(y);
            }
        }
    }
    state->setOn(number(On));
    state->setReachable(number(Reachable));
    // These three change only when their key is present. A present value that is not a known word
    // sets Unknown instead of leaving the default.
    if (found[Effect]) state->setEffect(effectFromText(*found[Effect]));
    if (found[Alert]) state->setAlert(alertFromText(*found[Alert]));
    if (found[Colormode]) state->setColormode(colorModeFromText(*found[Colormode]));
    state->setTransitionTime(number(TransitionTime));
    return state;
}

void KXLightSerializer1::parseNewFoundLightsList(
    const pf::Value& json, const NewFoundLightsCompletion& completionHandler) const {
    // The shared helper does the work; only the message for a non-dictionary reply is specific to
    // lights.
    kx_serializer::parseNewFoundList(
        json, completionHandler,
        "Error parsing new found lights: JSON cannot be parsed to dictionary");
}
